// Decoding a 640 x 480 MPEG-4 Part 2 AVI file (made by ffmpeg when the benchmark starts, a key
// frame every 12 frames) through a frame reader against libavcodec and libavformat doing the same
// job directly, in the same run:
//  - every frame in order: the frame reader (AVIStreamGetFrame into 24-bit DIBs) against
//    libavcodec decoding the file's packets, read beforehand, and libswscale converting each
//    picture to the same 24-bit rows (target: ratio at least 0.9);
//  - 100 frames at random places: the frame reader against libavformat seeking to each (to the
//    key frame before it) and libavcodec decoding up to it, converted likewise (target: not
//    slower, ratio at least 1.0).
// The last lines give reference time / frame reader time for each.
#include <benchmark/benchmark.h>
#include <host/avifile.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FfmpegMovie.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kFrames = 250;
constexpr int kRandomReads = 100;
// Bytes in a 24-bit DIB row, rounded up to a multiple of four: (1920 + 3) / 4 * 4 = 1920 here,
// while a width of 641 would give 1924. Both sides of the comparison locate their rows with it.
constexpr size_t kStride = (size_t{kWidth} * 3 + 3) / 4 * 4;

// The file is made on the first call and kept until the process ends. main makes that first call
// before any benchmark runs, so the time ffmpeg takes is in no measurement.
const benchsupport::FfmpegMovie& testFile() {
    static const benchsupport::FfmpegMovie file(
        "bench-video-decode", "mpeg4.avi",
        "-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " + std::to_string(kFrames) +
            " -c:v mpeg4 -q:v 4 -g 12");
    return file;
}

// A fixed seed gives both random-access benchmarks the same places in the same order, from 0 to
// 249. A frame may occur more than once.
const std::vector<int>& randomFrames() {
    static const std::vector<int> frames = [] {
        std::mt19937 random(2024);
        std::vector<int> out;
        for (int i = 0; i < kRandomReads; ++i) out.push_back(static_cast<int>(random() % kFrames));
        return out;
    }();
    return frames;
}

// ---- the frame reader

struct Reader {
    // The constructor stops at the first failure and leaves the later members null. Callers
    // therefore need to test only frames, and the destructor closes whatever was opened, in
    // reverse order.
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME frames = nullptr;
    explicit Reader(const std::string& path) {
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) return;
        if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) return;
        frames = AVIStreamGetFrameOpen(stream, nullptr);
    }
    ~Reader() {
        if (frames) AVIStreamGetFrameClose(frames);
        if (stream) AVIStreamRelease(stream);
        if (file) AVIFileRelease(file);
    }
};

// Reads one byte from the middle of the picture, so that the result of each decode is used. The
// offset is the 40-byte header plus 240 rows of 1920 bytes, 460840, which counts on a 24-bit DIB
// without a colour table.
bool readerFrame(Reader& r, int i, uint64_t& sum) {
    const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(r.frames, i));
    if (!dib) return false;
    sum += dib[40 + kStride * kHeight / 2];
    return true;
}

void frameReaderSequential(benchmark::State& state) {
    for (auto _ : state) {
        // Opening the file is part of the timed work. The libavcodec side also opens it in every
        // iteration, through Direct, so both carry that cost.
        Reader r(testFile().path);
        if (!r.frames) return state.SkipWithError("no frame reader");
        uint64_t sum = 0;
        for (int i = 0; i < kFrames; ++i)
            if (!readerFrame(r, i, sum)) return state.SkipWithError("frame failed");
        benchmark::DoNotOptimize(sum);
    }
    // Counts frames rather than passes, so the console shows a rate in frames per second.
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void frameReaderRandom(benchmark::State& state) {
    for (auto _ : state) {
        // A new reader for each pass keeps pictures decoded in one pass from helping the next.
        Reader r(testFile().path);
        if (!r.frames) return state.SkipWithError("no frame reader");
        uint64_t sum = 0;
        for (int i : randomFrames())
            if (!readerFrame(r, i, sum)) return state.SkipWithError("frame failed");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRandomReads);
}

// ---- the FFmpeg libraries directly

// A decoder for the file's video stream and a converter to bottom-up 24-bit rows, as a DIB has.
struct Direct {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scale = nullptr;
    // Allocated before the constructor body runs, so the destructor has them to free even when the
    // constructor returns early.
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int stream = -1;
    std::vector<uint8_t> rows = std::vector<uint8_t>(kStride * kHeight);

    explicit Direct(const std::string& path) {
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(format, nullptr) < 0) return;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return;
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        // The frame reader's decoders use slice threads only; so does this one.
        codec->thread_type = FF_THREAD_SLICE;
        // Zero lets libavcodec choose the number of threads from the processors it finds.
        codec->thread_count = 0;
        // Freeing the context also sets codec to null, which is how ok() learns that the decoder
        // did not open.
        if (avcodec_open2(codec, decoder, nullptr) < 0) avcodec_free_context(&codec);
    }
    // These calls all accept null, so an object whose constructor returned early is released the
    // same way as a complete one.
    ~Direct() {
        sws_freeContext(scale);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    bool ok() const { return codec != nullptr; }

    void convert(uint64_t& sum) {
        // The cached call returns the same context while size and format stay the same, so it is
        // built once per Direct. The result must be stored back, because a change of parameters
        // frees the old context.
        scale = sws_getCachedContext(scale, picture->width, picture->height,
                                     static_cast<AVPixelFormat>(picture->format), kWidth, kHeight,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // Writing starts at the last row, byte 1920 * 479 = 919680, and moves backwards, which
        // puts the picture's top row at the end as in a bottom-up DIB.
        uint8_t* dst[4] = {rows.data() + kStride * (kHeight - 1), nullptr, nullptr, nullptr};
        int dstStride[4] = {-static_cast<int>(kStride), 0, 0, 0};
        sws_scale(scale, picture->data, picture->linesize, 0, picture->height, dst, dstStride);
        // Byte 460800 is the start of row 240, the same place readerFrame samples after its
        // 40-byte header.
        sum += rows[kStride * kHeight / 2];
    }
};

// Borrows a Direct for its demuxer and returns the video packets in file order. The result is
// empty when the file or its decoder cannot be opened.
std::vector<AVPacket*> readPackets(const std::string& path) {
    std::vector<AVPacket*> packets;
    Direct d(path);
    if (!d.ok()) return packets;
    while (av_read_frame(d.format, d.packet) >= 0) {
        // The clone holds its own reference to the data, so it outlasts both the unref below and
        // the closing of d.
        if (d.packet->stream_index == d.stream) packets.push_back(av_packet_clone(d.packet));
        av_packet_unref(d.packet);
    }
    return packets;
}

void libavcodecSequential(benchmark::State& state) {
    // Static, and filled before the loop, so demuxing is done once and stays out of the timed
    // part.
    static const std::vector<AVPacket*> packets = readPackets(testFile().path);
    if (packets.empty()) return state.SkipWithError("no packets");
    for (auto _ : state) {
        Direct d(testFile().path);
        if (!d.ok()) return state.SkipWithError("no decoder");
        uint64_t sum = 0;
        int pictures = 0;
        // Takes pictures until the decoder reports that it needs more input or has finished; both
        // are negative results. Emptying it after each packet leaves it ready to accept the next
        // one.
        auto receive = [&] {
            while (avcodec_receive_frame(d.codec, d.picture) >= 0) {
                d.convert(sum);
                ++pictures;
            }
        };
        for (AVPacket* p : packets) {
            avcodec_send_packet(d.codec, p);
            receive();
        }
        // A null packet tells the decoder that the input has ended, so it hands out pictures it
        // still holds. It takes no further packets after that, which is one reason each iteration
        // builds a new Direct.
        avcodec_send_packet(d.codec, nullptr);
        receive();
        // A decoder that dropped pictures would look faster than it is, so anything but all 250
        // fails the run.
        if (pictures != kFrames) return state.SkipWithError("pictures missing");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void libavformatSeekRandom(benchmark::State& state) {
    for (auto _ : state) {
        Direct d(testFile().path);
        if (!d.ok()) return state.SkipWithError("no decoder");
        uint64_t sum = 0;
        for (int wanted : randomFrames()) {
            // The AVI demuxer counts video timestamps in frames.
            av_seek_frame(d.format, d.stream, wanted, AVSEEK_FLAG_BACKWARD);
            // Drops pictures and reference frames left from the previous position; without this
            // they could mix with those decoded after the seek.
            avcodec_flush_buffers(d.codec);
            bool found = false;
            // With a key frame every 12 frames, a request for frame 30 seeks to frame 24 and
            // decodes 24 to 30, seven pictures. The loop also ends when the file runs out, which
            // leaves found false.
            while (!found && av_read_frame(d.format, d.packet) >= 0) {
                if (d.packet->stream_index == d.stream) avcodec_send_packet(d.codec, d.packet);
                av_packet_unref(d.packet);
                while (!found && avcodec_receive_frame(d.codec, d.picture) >= 0) {
                    // Pictures on the way to the wanted one are decoded because later ones depend
                    // on them, but only the wanted one is converted.
                    if (d.picture->best_effort_timestamp == wanted) {
                        d.convert(sum);
                        found = true;
                    }
                }
            }
            if (!found) return state.SkipWithError("frame not reached");
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRandomReads);
}

// Decoding can run on several threads, so elapsed time is used to judge how long a run has taken.
// The names given to these four benchmarks are the keys main looks up.
BENCHMARK(frameReaderSequential)
    ->Name("frame_reader_sequential")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(libavcodecSequential)
    ->Name("libavcodec_sequential")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(frameReaderRandom)
    ->Name("frame_reader_random")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(libavformatSeekRandom)
    ->Name("libavformat_seek_random")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps the fastest time per benchmark (over repetitions) to compare at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Repetitions also produce summary rows such as mean and median; those and failed runs
            // must not enter the minimum.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // The accumulated times are seconds over all iterations of the run, so dividing gives
            // seconds per pass.
            const double n = static_cast<double>(run.iterations);
            // The function name leaves out the suffix that UseRealTime adds to the displayed name,
            // so it matches the plain names used in main.
            std::string name = run.run_name.function_name;
            keepLeast(best_, name, run.real_accumulated_time / n);
            keepLeast(bestCpu_, name, run.cpu_accumulated_time / n);
        }
        // The base class prints the usual table; without this call only the ratios would appear.
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time decides; the processor time beside it is steadier on a shared machine.
    void printRatio(const char* reader, const char* reference, const char* target) const {
        auto r = best_.find(reader);
        auto f = best_.find(reference);
        auto rc = bestCpu_.find(reader);
        auto fc = bestCpu_.find(reference);
        // A benchmark that was filtered out on the command line or failed has no entry, and its
        // ratio is left out.
        if (r == best_.end() || f == best_.end() || rc == bestCpu_.end() || fc == bestCpu_.end())
            return;
        // Reference time is divided by reader time, so above 1 means the frame reader is faster:
        // 450 ms against 500 ms prints 0.90.
        std::printf(
            "ratio %s/%s: %.2f (frame reader %.1f ms, reference %.1f ms; target %s); "
            "processor time ratio %.2f\n",
            reference, reader, f->second / r->second, r->second * 1e3, f->second * 1e3, target,
            fc->second / rc->second);
    }

  private:
    static void keepLeast(std::map<std::string, double>& m, const std::string& name, double v) {
        auto it = m.find(name);
        if (it == m.end() || v < it->second) m[name] = v;
    }
    // Least seconds per pass, by benchmark name. Real and processor minima are kept apart and may
    // come from different repetitions.
    std::map<std::string, double> best_;
    std::map<std::string, double> bestCpu_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the options it knows from argv, so anything left over is a
    // mistake and ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Comes before any Reader opens a file; AVIFileExit below follows the last of them.
    AVIFileInit();
    if (testFile().path.empty()) {
        std::fprintf(stderr, "cannot make the test file with /usr/bin/ffmpeg\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need both members of each pair, so they are printed only after all the benchmarks
    // have run.
    reporter.printRatio("frame_reader_sequential", "libavcodec_sequential", ">= 0.9");
    reporter.printRatio("frame_reader_random", "libavformat_seek_random", ">= 1.0");
    AVIFileExit();
    benchmark::Shutdown();
    return 0;
}
