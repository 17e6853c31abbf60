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
#include <string>
#include <vector>

#include "RatioReport.h"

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

}  // namespace

int main(int argc, char** argv) {
    AVIFileInit();
    testFile();
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "read/frame_reader", "read", "frame_reader",
                                 benchsupport::Unit::Milliseconds, "target >= 0.70");
    });
    AVIFileExit();
    return result;
}
