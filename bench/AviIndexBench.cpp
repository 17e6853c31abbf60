// Opening a 100,000-frame AVI file and reading its whole index: the AVI layer (open, get the
// stream, ask every frame's size and key-frame position) against libavformat doing the same
// (open the input, which loads the index, and walk every index entry), on the same file in the
// same run. The last line gives the ratio (libavformat time / layer time; the target is at
// least 1.00: the layer no slower).
#include <benchmark/benchmark.h>
#include <host/avifile.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>
#include <vector>

#include "RatioReport.h"

namespace {

constexpr LONG kFrames = 100000;

struct TestFile {
    std::string folder;
    std::string path;
    TestFile() {
        char pattern[] = "/tmp/bench-avi-index-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        path = folder + "/index.avi";
        // Small 8-bit frames, a key frame every 12, as a long compressed movie's index looks.
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return;
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        si.rcFrame = RECT{0, 0, 8, 8};
        PAVISTREAM s = nullptr;
        AVIFileCreateStreamA(file, &s, &si);
        std::vector<uint8_t> format(40 + 1024);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 8;
        h.biHeight = 8;
        h.biPlanes = 1;
        h.biBitCount = 8;
        h.biSizeImage = 64;
        h.biClrUsed = 256;
        std::copy(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 40,
                  format.begin());
        AVIStreamSetFormat(s, 0, format.data(), static_cast<LONG>(format.size()));
        std::vector<uint8_t> frame(64, 7);
        for (LONG i = 0; i < kFrames; ++i)
            AVIStreamWrite(s, i, 1, frame.data(), 64, i % 12 == 0 ? AVIIF_KEYFRAME : 0, nullptr,
                           nullptr);
        AVIStreamRelease(s);
        AVIFileRelease(file);
    }
    ~TestFile() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const TestFile& testFile() {
    static TestFile file;
    return file;
}

void layerIndex(benchmark::State& state) {
    const std::string& path = testFile().path;
    for (auto _ : state) {
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) {
            state.SkipWithError("open failed");
            return;
        }
        PAVISTREAM s = nullptr;
        AVIFileGetStream(file, &s, streamtypeVIDEO, 0);
        const LONG length = AVIStreamLength(s);
        int64_t total = 0;
        for (LONG i = 0; i < length; ++i) {
            LONG bytes = 0;
            AVIStreamRead(s, i, 1, nullptr, 0, &bytes, nullptr);
            total += bytes + AVIStreamFindSample(s, i, FIND_KEY | FIND_PREV);
        }
        benchmark::DoNotOptimize(total);
        if (length != kFrames) state.SkipWithError("wrong length");
        AVIStreamRelease(s);
        AVIFileRelease(file);
    }
}

void libavformatIndex(benchmark::State& state) {
    const std::string& path = testFile().path;
    for (auto _ : state) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        AVStream* st = context->streams[0];
        const int count = avformat_index_get_entries_count(st);
        int64_t total = 0;
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            total += e->size + e->pos + (e->flags & AVINDEX_KEYFRAME);
        }
        benchmark::DoNotOptimize(total);
        if (count != kFrames) state.SkipWithError("wrong index length");
        avformat_close_input(&context);
    }
}

BENCHMARK(layerIndex)->Name("layer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(libavformatIndex)->Name("libavformat")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    AVIFileInit();
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "libavformat/layer", "libavformat", "layer",
                                 benchsupport::Unit::Milliseconds, "target >= 1.00");
    });
    AVIFileExit();
    return result;
}
