// Reading every frame of a 200 MB uncompressed AVI file in order through a frame reader
// (AVIStreamGetFrame, 640 x 480 24-bit packed DIBs) against reading the same file's bytes with
// read() in 1 MiB pieces, in the same run, with the file in the page cache for both. The last
// line gives the frame reader's speed as a share of read()'s (read time / frame reader time;
// the target is at least 0.70).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <host/avifile.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
constexpr LONG kFrames = 217;  // 200 MB of frames

struct TestFile {
    std::string folder;
    std::string path;
    TestFile() {
        char pattern[] = "/tmp/bench-avi-frames-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        path = folder + "/frames.avi";
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return;
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        si.rcFrame = RECT{0, 0, kWidth, kHeight};
        PAVISTREAM s = nullptr;
        AVIFileCreateStreamA(file, &s, &si);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = static_cast<DWORD>(kFrameBytes);
        AVIStreamSetFormat(s, 0, &h, sizeof h);
        // Every byte different from zero, so that the file holds real data throughout.
        std::vector<uint8_t> frame(kFrameBytes);
        for (LONG i = 0; i < kFrames; ++i) {
            for (size_t b = 0; b < kFrameBytes; ++b)
                frame[b] = static_cast<uint8_t>(1 + (b + i) % 251);
            AVIStreamWrite(s, i, 1, frame.data(), static_cast<LONG>(kFrameBytes), AVIIF_KEYFRAME,
                           nullptr, nullptr);
        }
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

void frameReader(benchmark::State& state) {
    const std::string& path = testFile().path;
    for (auto _ : state) {
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) {
            state.SkipWithError("open failed");
            return;
        }
        PAVISTREAM s = nullptr;
        AVIFileGetStream(file, &s, streamtypeVIDEO, 0);
        PGETFRAME reader = AVIStreamGetFrameOpen(s, nullptr);
        uint64_t sum = 0;
        for (LONG i = 0; i < kFrames; ++i) {
            const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(reader, i));
            if (!dib) {
                state.SkipWithError("frame failed");
                break;
            }
            sum += dib[40 + kFrameBytes - 1];
        }
        benchmark::DoNotOptimize(sum);
        AVIStreamGetFrameClose(reader);
        AVIStreamRelease(s);
        AVIFileRelease(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kFrameBytes);
}

void readBytes(benchmark::State& state) {
    const std::string& path = testFile().path;
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        uint64_t sum = 0;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) sum += buffer[n - 1];
        benchmark::DoNotOptimize(sum);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kFrameBytes);
}

BENCHMARK(frameReader)->Name("frame_reader")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readBytes)->Name("read")->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the fastest time per benchmark (over repetitions) to compare at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            std::string name = run.run_name.function_name;
            auto it = best_.find(name);
            if (it == best_.end() || seconds < it->second) best_[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio() const {
        auto reader = best_.find("frame_reader");
        auto reference = best_.find("read");
        if (reader == best_.end() || reference == best_.end()) return;
        printf(
            "ratio read/frame_reader: %.2f (frame reader %.1f ms, read %.1f ms; target >= 0.70)\n",
            reference->second / reader->second, reader->second * 1e3, reference->second * 1e3);
    }

  private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    AVIFileInit();
    testFile();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    AVIFileExit();
    benchmark::Shutdown();
    return 0;
}
