// Reading every packet of a file through the demultiplexer (its own I/O context over a host
// file) against libavformat opening the same file by name and reading it, in the same run, for
// an MP4 (H.264 + AAC) and an MPEG transport stream of 20 seconds. The last lines give the
// ratios (demultiplexer time / libavformat time; the target is at most 1.10).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>

#include "RatioReport.h"
#include "demux/AvDemuxer.h"

namespace {

const char* const kContainers[] = {"mp4", "ts"};

struct TestFiles {
    std::string folder;
    explicit TestFiles() {
        char pattern[] = "/tmp/bench-demux-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        for (const char* extension : kContainers) {
            std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
                "sine=sample_rate=48000 -t 20 -c:v libx264 -preset ultrafast -g 25 -c:a aac " +
                path(extension);
            if (system(command.c_str()) != 0) folder.clear();
        }
    }
    ~TestFiles() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::string path(const char* extension) const { return folder + "/movie." + extension; }
};

const TestFiles& files() {
    static TestFiles made;
    return made;
}

void demuxer(benchmark::State& state, const char* extension) {
    const std::string path = files().path(extension);
    for (auto _ : state) {
        host::demux::FileByteSource source(path);
        host::demux::AvDemuxer demuxer;
        if (demuxer.open(&source) != S_OK) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t bytes = 0;
        host::demux::DemuxPacket packet;
        while (demuxer.readPacket(packet) == S_OK) bytes += packet.size();
        benchmark::DoNotOptimize(bytes);
    }
}

void libavformat(benchmark::State& state, const char* extension) {
    const std::string path = files().path(extension);
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0 ||
            avformat_find_stream_info(context, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        int64_t bytes = 0;
        while (av_read_frame(context, packet) >= 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(bytes);
        avformat_close_input(&context);
    }
    av_packet_free(&packet);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (files().folder.empty()) {
        fprintf(stderr, "ffmpeg could not make the test files\n");
        return 1;
    }
    for (const char* extension : kContainers) {
        const std::string name(extension);
        benchmark::RegisterBenchmark(("demuxer_" + name).c_str(), demuxer, extension)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("libavformat_" + name).c_str(), libavformat, extension)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        for (const char* extension : kContainers) {
            const std::string name(extension);
            benchsupport::printRatio(times, "demuxer/libavformat reading every packet of " + name,
                                     "demuxer_" + name, "libavformat_" + name,
                                     benchsupport::Unit::Milliseconds, "target <= 1.10");
        }
    });
}
