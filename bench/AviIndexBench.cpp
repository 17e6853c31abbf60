// Opening a 1,000,000-frame AVI file and reading its whole index: the AVI layer (open, get the
// stream, ask every frame's size and key-frame position) against libavformat doing the same
// (open the input, which loads the index, and walk every index entry), on the same file in the
// same run, for a stream with a key frame every 12 frames and one of key frames only. The last
// lines give the ratios (libavformat time / layer time; the target for opening is at least 5.00)
// and the memory an open file's index keeps per entry (bytes allocated while the file is open;
// the target is at most 16 bytes) beside libavformat's.
#include <benchmark/benchmark.h>
#include <host/avifile.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "RatioReport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr LONG kFrames = 1000000;

struct TestFile {
    std::string folder;
    std::string path;
    explicit TestFile(int keyEvery) {
        char pattern[] = "/tmp/bench-avi-index-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        path = folder + "/index.avi";
        // Small 8-bit frames, as a long compressed movie's index looks.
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
            AVIStreamWrite(s, i, 1, frame.data(), 64, i % keyEvery == 0 ? AVIIF_KEYFRAME : 0,
                           nullptr, nullptr);
        AVIStreamRelease(s);
        AVIFileRelease(file);
    }
    ~TestFile() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const TestFile& testFile(int keyEvery) {
    static TestFile someKeys(12);
    static TestFile allKeys(1);
    return keyEvery == 1 ? allKeys : someKeys;
}

// Bytes the process has allocated and not freed.
int64_t allocatedBytes() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// An open file with its index walked, as the layer and as libavformat keep it.
struct LayerOpen {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    LONG length = 0;
    int64_t total = 0;
    explicit LayerOpen(const std::string& path) {
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) return;
        if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) return;
        length = AVIStreamLength(stream);
        for (LONG i = 0; i < length; ++i) {
            LONG bytes = 0;
            AVIStreamRead(stream, i, 1, nullptr, 0, &bytes, nullptr);
            total += bytes + AVIStreamFindSample(stream, i, FIND_KEY | FIND_PREV);
        }
    }
    ~LayerOpen() {
        if (stream) AVIStreamRelease(stream);
        if (file) AVIFileRelease(file);
    }
};

struct LibavformatOpen {
    AVFormatContext* context = nullptr;
    int count = 0;
    int64_t total = 0;
    explicit LibavformatOpen(const std::string& path) {
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return;
        AVStream* st = context->streams[0];
        count = avformat_index_get_entries_count(st);
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            total += e->size + e->pos + (e->flags & AVINDEX_KEYFRAME);
        }
    }
    ~LibavformatOpen() {
        if (context) avformat_close_input(&context);
    }
};

void layerIndex(benchmark::State& state) {
    const std::string& path = testFile(static_cast<int>(state.range(0))).path;
    for (auto _ : state) {
        LayerOpen open(path);
        benchmark::DoNotOptimize(open.total);
        if (open.length != kFrames) {
            state.SkipWithError("wrong length");
            return;
        }
    }
}

void libavformatIndex(benchmark::State& state) {
    const std::string& path = testFile(static_cast<int>(state.range(0))).path;
    for (auto _ : state) {
        LibavformatOpen open(path);
        benchmark::DoNotOptimize(open.total);
        if (open.count != kFrames) {
            state.SkipWithError("wrong index length");
            return;
        }
    }
}

// Memory an open file holds per index entry.
template <typename Open>
double bytesPerEntry(const std::string& path) {
    const int64_t before = allocatedBytes();
    Open open(path);
    return static_cast<double>(allocatedBytes() - before) / kFrames;
}

// Opening alone: the index is loaded, nothing asked of it yet.
void layerOpen(benchmark::State& state) {
    const std::string& path = testFile(static_cast<int>(state.range(0))).path;
    for (auto _ : state) {
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK ||
            AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK ||
            AVIStreamLength(stream) != kFrames) {
            state.SkipWithError("open failed");
            return;
        }
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
}

// The argument is the key-frame interval: 12, and 1 for a stream of key frames only. Each case
// has a name of its own, by which its best time is kept.
void registerAll() {
    for (int keyEvery : {12, 1}) {
        const std::string suffix = "Every" + std::to_string(keyEvery);
        benchmark::RegisterBenchmark(("layerOpen" + suffix).c_str(), layerOpen)
            ->Arg(keyEvery)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("layer" + suffix).c_str(), layerIndex)
            ->Arg(keyEvery)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("libavformat" + suffix).c_str(), libavformatIndex)
            ->Arg(keyEvery)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    AVIFileInit();
    registerAll();
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        for (int keyEvery : {12, 1}) {
            const std::string suffix = "Every" + std::to_string(keyEvery);
            const std::string keys = "a key frame every " + std::to_string(keyEvery);
            benchsupport::printRatio(times, "libavformat/layer opening the index",
                                     "libavformat" + suffix, "layerOpen" + suffix,
                                     benchsupport::Unit::Milliseconds, "target >= 5.00", keys);
            benchsupport::printRatio(times, "libavformat/layer opening and asking every entry",
                                     "libavformat" + suffix, "layer" + suffix,
                                     benchsupport::Unit::Milliseconds, "", keys);
            const std::string& path = testFile(keyEvery).path;
            const double layer = bytesPerEntry<LayerOpen>(path);
            const double reference = bytesPerEntry<LibavformatOpen>(path);
            char detail[160];
            snprintf(detail, sizeof detail,
                     "layer %.1f, libavformat %.1f bytes per entry; %s; target <= 16 bytes", layer,
                     reference, keys.c_str());
            benchsupport::printRatio("layer/libavformat index memory", layer / reference, detail);
        }
    });
    AVIFileExit();
    return result;
}
