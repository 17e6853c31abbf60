// The graph-mode save against ffmpeg doing the same job, in one run: a 640 x 480, 30 second
// movie saved through the MJPEG compressor into a new AVI file by K_MMSaveFile in graph mode,
// against the ffmpeg program transcoding the same file to MJPEG at the same quantiser in AVI on
// one thread (target: ratio <= 1.3). The files' sizes are reported with the times. The movie
// (MPEG-4 Part 2 and PCM sound in AVI) is made by ffmpeg when the benchmark starts.
#include <benchmark/benchmark.h>
#include <host/hostctl.h>
#include <krvid10n.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FfmpegMovie.h"
#include "RatioReport.h"

namespace {

constexpr int kSeconds = 30;

const benchsupport::FfmpegMovie& testFile() {
    static const benchsupport::FfmpegMovie file(
        "bench-graph-save", "vga.avi",
        "-f lavfi -i testsrc2=size=640x480:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t " +
            std::to_string(kSeconds) + " -c:v mpeg4 -q:v 4 -g 15 -c:a pcm_s16le");
    return file;
}

// The installed video compressor whose name speaks of JPEG; empty when there is none.
std::string mjpegCompressor() {
    static std::string found;
    static bool looked = false;
    if (looked) return found;
    looked = true;
    K_MMEnumCompressors(
        COMPRESSOR_VIDEO,
        [](const char* name, uintptr_t) -> int32_t {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (lower.find("jpeg") == std::string::npos) return 1;
            found = name;
            return 0;
        },
        0);
    return found;
}

// The MJPEG compressor's default quality (8500 of 10000) is quantiser 7 on the 2 ... 31 scale.
// The ffmpeg program's own default is rate-controlled to a lower quality: half the bytes, which
// are quicker to code. The same job is the same quantiser; the default is measured for scale.
constexpr int kCompressorQuantiser = 7;

std::uintmax_t fileSize(const std::string& path) {
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
}

// ffmpeg transcoding the movie on one thread, at `quantiser` (0: its default quality).
void ffmpegTranscode(benchmark::State& state, int quantiser, const char* name) {
    const std::string& path = testFile().path;
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    const std::string out = testFile().folder + "/" + name;
    const std::string quality = quantiser > 0 ? " -q:v " + std::to_string(quantiser) : "";
    const std::string command = "/usr/bin/ffmpeg -nostdin -y -loglevel error -threads 1 -i '" +
                                path + "' -c:v mjpeg" + quality + " -threads 1 -c:a pcm_s16le '" +
                                out + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg could not transcode the movie");
            break;
        }
    }
    state.counters["MB"] = static_cast<double>(fileSize(out)) / 1e6;
}

void BM_FfmpegTranscode(benchmark::State& state) {
    ffmpegTranscode(state, kCompressorQuantiser, "ffmpeg.avi");
}

void BM_FfmpegTranscodeDefaultQuality(benchmark::State& state) {
    ffmpegTranscode(state, 0, "ffmpeg-default.avi");
}

void BM_GraphSave(benchmark::State& state) {
    const std::string& path = testFile().path;
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    const std::string compressor = mjpegCompressor();
    if (compressor.empty()) {
        state.SkipWithError("no MJPEG compressor is installed");
        return;
    }
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    const std::string out = testFile().folder + "/graph.avi";
    for (auto _ : state) {
        state.PauseTiming();
        MovieHandle handle;
        K_MMInit(&handle);
        const int loaded = K_MMLoad(path.c_str(), &handle, 0);
        state.ResumeTiming();
        if (loaded != RC_OK) {
            state.SkipWithError("the movie did not open in graph mode");
            break;
        }
        const int saved =
            K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, compressor.c_str(), nullptr);
        state.PauseTiming();
        K_MMFree(&handle);
        state.ResumeTiming();
        if (saved != RC_OK) {
            state.SkipWithError("the graph-mode save failed");
            break;
        }
    }
    state.counters["MB"] = static_cast<double>(fileSize(out)) / 1e6;
}

}  // namespace

BENCHMARK(BM_FfmpegTranscode)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_FfmpegTranscodeDefaultQuality)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_GraphSave)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "graph-save/ffmpeg", "BM_GraphSave", "BM_FfmpegTranscode",
                                 benchsupport::Unit::Seconds, "target <= 1.30",
                                 "640 x 480, 30 s, through MJPEG at the same quantiser, one "
                                 "thread for ffmpeg");
        benchsupport::printRatio(times, "graph-save/ffmpeg-default-quality", "BM_GraphSave",
                                 "BM_FfmpegTranscodeDefaultQuality", benchsupport::Unit::Seconds,
                                 "", "ffmpeg at its own default quality, for scale");
    });
}
