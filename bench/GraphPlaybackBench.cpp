// Graph-mode movies against libavformat and libavcodec doing the same job directly, in one run:
//  - opening: K_MMLoad in graph mode and K_MMPlay until the first picture is shown, against
//    libavformat opening the file and libavcodec decoding its first frame (target: ratio <= 2);
//  - playing: the processor time of playing a 640 x 480 MPEG-4 Part 2 file to its end through the
//    filter graph, against libavcodec decoding the same packets alone at their presentation times
//    (target: ratio <= 1.2), and, for scale, against the same decode in a tight loop.
// The file is made by ffmpeg when the benchmark starts.
#include <benchmark/benchmark.h>
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krvid10n.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FfmpegMovie.h"
#include "RatioReport.h"

namespace {

constexpr int kSeconds = 4;

const benchsupport::FfmpegMovie& testFile() {
    static const benchsupport::FfmpegMovie file("bench-graph-playback", "vga.mp4",
                                                "-f lavfi -i testsrc2=size=640x480:rate=30 -t " +
                                                    std::to_string(kSeconds) +
                                                    " -c:v mpeg4 -q:v 4 -g 15");
    return file;
}

double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// libavformat opening the file and libavcodec decoding its first video frame; false on failure.
bool openAndDecodeFirst(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    bool decoded = false;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec =
            index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (context &&
            avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0 &&
            avcodec_open2(context, codec, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            while (!decoded && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0)
                    decoded = avcodec_receive_frame(context, frame) >= 0;
                av_packet_unref(packet);
            }
            av_frame_free(&frame);
            av_packet_free(&packet);
        }
        avcodec_free_context(&context);
    }
    avformat_close_input(&format);
    return decoded;
}

// Whether the graph's video renderer shows a picture: asking for the size of the current image
// succeeds once one has been shown.
bool pictureShown(MovieHandle& handle) {
    IBasicVideo* basic = nullptr;
    auto* graph = static_cast<IGraphBuilder*>(handle.graphBuilder);
    if (!graph || FAILED(graph->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&basic))))
        return false;
    LONG size = 0;
    bool shown = SUCCEEDED(basic->GetCurrentImage(&size, nullptr)) && size > 0;
    basic->Release();
    return shown;
}

void BM_AvOpenFirstFrame(benchmark::State& state) {
    const std::string& path = testFile().path;
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    for (auto _ : state)
        if (!openAndDecodeFirst(path)) state.SkipWithError("libavcodec decoded no frame");
}

void BM_GraphOpenFirstPicture(benchmark::State& state) {
    const std::string& path = testFile().path;
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    for (auto _ : state) {
        MovieHandle handle;
        K_MMInit(&handle);
        if (K_MMLoad(path.c_str(), &handle, 0) != RC_OK || K_MMPlay(&handle, nullptr) != RC_OK) {
            state.SkipWithError("the movie did not open in graph mode");
            K_MMFree(&handle);
            break;
        }
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pictureShown(handle) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        bool shown = pictureShown(handle);
        state.PauseTiming();
        K_MMFree(&handle);
        state.ResumeTiming();
        if (!shown) {
            state.SkipWithError("no picture was shown");
            break;
        }
    }
}

// libavcodec decoding every video packet of the file (read beforehand), timed in processor
// time two ways: in a tight loop, and paced as a player paces it, each packet decoded at its
// presentation time. A player decodes one picture per frame time and sleeps between them; the
// caches go cold in between, so the paced decode costs more than the tight loop (about twice on
// a loaded machine), and only the paced one shows what the graph itself adds.
struct ReferenceDecode {
    double tightSeconds = -1;
    double pacedSeconds = -1;
    int frames = 0;
};

ReferenceDecode decodeCpuSeconds(const std::string& path) {
    ReferenceDecode result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return result;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec =
            index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
        std::vector<AVPacket*> packets;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        const AVRational timeBase = index >= 0 ? format->streams[index]->time_base : AVRational{1, 1};
        // One pass: `paced` sleeps until each packet's presentation time, counted from the first.
        auto decodeAll = [&](bool paced, int* frames) -> double {
            AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
            double seconds = -1;
            if (context &&
                avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0 &&
                avcodec_open2(context, codec, nullptr) >= 0) {
                AVFrame* frame = av_frame_alloc();
                *frames = 0;
                const auto start = std::chrono::steady_clock::now();
                const int64_t firstPts = packets.empty() || packets[0]->pts == AV_NOPTS_VALUE
                                             ? 0
                                             : packets[0]->pts;
                double before = processCpuSeconds();
                for (AVPacket* p : packets) {
                    if (paced && p->pts != AV_NOPTS_VALUE) {
                        const int64_t us = av_rescale_q(p->pts - firstPts, timeBase, {1, 1000000});
                        std::this_thread::sleep_until(start + std::chrono::microseconds(us));
                    }
                    if (avcodec_send_packet(context, p) < 0) continue;
                    while (avcodec_receive_frame(context, frame) >= 0) ++*frames;
                }
                avcodec_send_packet(context, nullptr);
                while (avcodec_receive_frame(context, frame) >= 0) ++*frames;
                seconds = processCpuSeconds() - before;
                av_frame_free(&frame);
            }
            avcodec_free_context(&context);
            return seconds;
        };
        int pacedFrames = 0;
        result.tightSeconds = decodeAll(false, &result.frames);
        result.pacedSeconds = decodeAll(true, &pacedFrames);
        if (pacedFrames != result.frames) result.pacedSeconds = -1;
        for (AVPacket* p : packets) av_packet_free(&p);
    }
    avformat_close_input(&format);
    return result;
}

std::atomic<int> completions{0};

int countCompletion(MovieHandle*, int32_t code, uintptr_t) {
    if (code == MMN_COMPLETE) completions.fetch_add(1);
    return 0;
}

// Serves this thread's messages (the graph's events come to its event window) until the movie
// completes or `limit` passes, sleeping until a message comes as a program's message loop does:
// polling here would be counted as the playback's processor time.
bool pumpUntilComplete(std::chrono::steady_clock::time_point limit) {
    constexpr DWORD kAnyMessage =
        QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_SENDMESSAGE | QS_PAINT | QS_TIMER | QS_INPUT;
    while (completions.load() == 0 && std::chrono::steady_clock::now() < limit) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (completions.load() != 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, kAnyMessage);
    }
    return completions.load() != 0;
}

void BM_PlaybackCpu(benchmark::State& state) {
    const std::string& path = testFile().path;
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    for (auto _ : state) {
        const ReferenceDecode reference = decodeCpuSeconds(path);
        const int frames = reference.frames;
        if (reference.tightSeconds <= 0 || reference.pacedSeconds <= 0 || frames == 0) {
            state.SkipWithError("libavcodec decoded nothing");
            break;
        }
        MovieHandle handle;
        K_MMInit(&handle);
        K_MMSetEventCallback(countCompletion, 0);
        completions = 0;
        if (K_MMLoad(path.c_str(), &handle, 0) != RC_OK) {
            state.SkipWithError("the movie did not open in graph mode");
            break;
        }
        double before = processCpuSeconds();
        K_MMPlay(&handle, nullptr);
        bool complete = pumpUntilComplete(std::chrono::steady_clock::now() +
                                          std::chrono::seconds(4 * kSeconds));
        double playing = processCpuSeconds() - before;
        K_MMFree(&handle);
        K_MMSetEventCallback(nullptr, 0);
        if (!complete) {
            state.SkipWithError("the movie did not play to its end");
            break;
        }
        state.counters["frames"] = frames;
        const std::string note = "processor time; " + std::to_string(frames) + " frames";
        benchsupport::printRatio("graph-playback/libavcodec-paced", "graph-mode playback", playing,
                                 "libavcodec decoding the same packets at their times",
                                 reference.pacedSeconds, benchsupport::Unit::Milliseconds,
                                 "target <= 1.20", note);
        benchsupport::printRatio("graph-playback/libavcodec-tight", "graph-mode playback", playing,
                                 "libavcodec decoding the same packets in a tight loop",
                                 reference.tightSeconds, benchsupport::Unit::Milliseconds, "",
                                 note);
    }
}

}  // namespace

BENCHMARK(BM_AvOpenFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GraphOpenFirstPicture)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PlaybackCpu)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "graph-open/libavformat", "BM_GraphOpenFirstPicture",
                                 "BM_AvOpenFirstFrame", benchsupport::Unit::Milliseconds,
                                 "target <= 2.00");
    });
}
