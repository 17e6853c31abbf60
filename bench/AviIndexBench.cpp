// Opening a 1,000,000-frame AVI file and reading its whole index: the AVI layer (open, get the
// stream, ask every frame's size and key-frame position) against libavformat doing the same
// (open the input, which loads the index, and walk every index entry), on the same file in the
// same run, for a stream with a key frame every 12 frames and one of key frames only. The last
// lines give the ratio (libavformat time / layer time; the target is at least 5.00) and the
// memory an open file's index keeps per entry (resident growth while the file is open; the
// target is at most 16 bytes), each beside libavformat's.
#include <benchmark/benchmark.h>
#include <host/avifile.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <map>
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

// The argument is the key-frame interval: 12, and 1 for a stream of key frames only.
BENCHMARK(layerOpen)
    ->Name("layerOpen")
    ->Arg(12)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(layerIndex)->Name("layer")->Arg(12)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(libavformatIndex)
    ->Name("libavformat")
    ->Arg(12)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps the fastest time per benchmark (over repetitions) to compare at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            std::string name = run.run_name.str();
            auto it = best_.find(name);
            if (it == best_.end() || seconds < it->second) best_[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio() const {
        for (const char* arg : {"12", "1"}) {
            auto reference = best_.find(std::string("libavformat/") + arg + "/real_time");
            if (reference == best_.end()) continue;
            for (const char* layerName : {"layerOpen", "layer"}) {
                auto layer = best_.find(std::string(layerName) + "/" + arg + "/real_time");
                if (layer == best_.end()) continue;
                printf(
                    "key frame every %s: ratio libavformat/%s: %.2f (%s %.2f ms, libavformat "
                    "%.2f ms; target for opening >= 5.00)\n",
                    arg, layerName, reference->second / layer->second, layerName,
                    layer->second * 1e3, reference->second * 1e3);
            }
        }
    }

  private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    av_log_set_level(AV_LOG_ERROR);
    AVIFileInit();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    for (int keyEvery : {12, 1}) {
        const std::string& path = testFile(keyEvery).path;
        printf(
            "key frame every %d: index bytes allocated per entry: layer %.1f, libavformat %.1f "
            "(target "
            "<= 16)\n",
            keyEvery, bytesPerEntry<LayerOpen>(path), bytesPerEntry<LibavformatOpen>(path));
    }
    AVIFileExit();
    benchmark::Shutdown();
    return 0;
}
