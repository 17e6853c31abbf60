// Movies from bitmap lists: 1,000 640 x 480 24-bit bitmaps converted by K_MMConvertFromBitmapList
// (each bitmap fetched from the list and its DIB bits written, the file made durable) against
// writing the same bytes to a file with write() and fsync(); and through the "Motion JPEG"
// compressor against libavcodec encoding the same frames from memory with the same settings (the
// codec entry's default quantiser, 4:2:2 JPEG, slice threads, libswscale's colour conversion). The
// last lines give the conversions' speed as a share of the references' (reference time /
// conversion time; targets at least 0.60 and 0.90), from the fastest rounds and as the median
// of paired rounds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MjpegReference.h"
#include "RatioReport.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 25, kFrames = 1000;
constexpr size_t kRowBytes = size_t{kWidth} * 3;
constexpr size_t kFrameBytes = kRowBytes * kHeight;

struct Pictures {
    std::string folder;
    KrBitmapList* list = nullptr;

    Pictures() {
        char pattern[] = "/tmp/bench-convert-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        if (KrBitmapListCreate(&list) != KR_OK) return;
        KrBitmap b;
        KrBitmapInit(&b, 0, 0, 0);
        // Moving gradients with a moving square: smooth areas and edges, as real footage has.
        for (int f = 0; f < kFrames; ++f) {
            if (KrBitmapInit(&b, kWidth, kHeight, 24) != KR_OK) return;
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = KrBitmapRow(&b, y);
                const int sq = (f * 3) % 400;
                for (int x = 0; x < kWidth; ++x) {
                    const bool square = x > 100 + sq && x < 260 + sq && y > 120 && y < 280;
                    row[x * 3] = static_cast<uint8_t>(square ? 240 : x / 3 + f);
                    row[x * 3 + 1] = static_cast<uint8_t>(square ? 30 : y / 2 + f * 2);
                    row[x * 3 + 2] = static_cast<uint8_t>(square ? 90 : (x + y) / 5);
                }
            }
            if (KrBitmapListAppend(list, &b) != KR_OK) return;
        }
        KrBitmapFree(&b);
    }
    ~Pictures() {
        if (list) KrBitmapListDestroy(list);
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    // The DIB rows of picture f, bottom-up as the movie stores them.
    static std::vector<uint8_t> bitsOf(const KrBitmapList* list, int f) {
        KrBitmap b;
        KrBitmapInit(&b, 0, 0, 0);
        std::vector<uint8_t> bits(kFrameBytes);
        if (KrBitmapListGetItem(list, f, &b) == KR_OK)
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(&bits[static_cast<size_t>(kHeight - 1 - y) * kRowBytes],
                            KrBitmapRow(&b, y), kRowBytes);
        KrBitmapFree(&b);
        return bits;
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

bool picturesReady() {
    Pictures& p = pictures();
    int32_t count = 0;
    return p.list && KrBitmapListCount(p.list, &count) == KR_OK && count == kFrames;
}

// One conversion of the whole list; false when it failed.
bool convertOnce(const char* compressor) {
    Pictures& p = pictures();
    const std::string target = p.folder + "/converted.avi";
    const bool ok =
        K_MMConvertFromBitmapList(nullptr, target.c_str(), kFps, 0, p.list, compressor) == RC_OK;
    std::filesystem::remove(target);
    return ok;
}

// The same frame bytes written one frame at a time, taken from the list as the conversion
// takes them, and made durable as the AVI writer makes its file.
bool writeOnce() {
    Pictures& p = pictures();
    const std::string target = p.folder + "/raw.bin";
    int fd = ::open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (int f = 0; f < kFrames; ++f) {
        KrBitmap b;
        KrBitmapInit(&b, 0, 0, 0);
        KrBitmapListGetItem(p.list, f, &b);
        ok = ::write(fd, b.bits, kFrameBytes) == static_cast<ssize_t>(kFrameBytes) && ok;
        KrBitmapFree(&b);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    std::filesystem::remove(target);
    return ok;
}

// libavcodec encoding every picture, each fetched from the list as the conversion fetches it.
bool encodeOnce() {
    Pictures& p = pictures();
    benchsupport::MjpegReference encoder(kWidth, kHeight, kFps);
    if (!encoder.ok()) return false;
    for (int f = 0; f < kFrames; ++f) {
        KrBitmap b;
        KrBitmapInit(&b, 0, 0, 0);
        KrBitmapListGetItem(p.list, f, &b);
        encoder.encode(KrBitmapRow(&b, 0),
                       static_cast<int>(KrBitmapRow(&b, 1) - KrBitmapRow(&b, 0)));
        KrBitmapFree(&b);
    }
    benchmark::DoNotOptimize(encoder.bytes());
    return encoder.bytes() > 0;
}

void measure(benchmark::State& state, bool (*job)()) {
    if (!picturesReady()) {
        state.SkipWithError("pictures missing");
        return;
    }
    for (auto _ : state) {
        if (!job()) {
            state.SkipWithError("failed");
            break;
        }
    }
}

bool convertUncompressedOnce() {
    return convertOnce(nullptr);
}
bool convertMjpegOnce() {
    return convertOnce("Motion JPEG");
}

void convertUncompressed(benchmark::State& state) {
    measure(state, convertUncompressedOnce);
}
void writeSameBytes(benchmark::State& state) {
    measure(state, writeOnce);
}
void convertMjpeg(benchmark::State& state) {
    measure(state, convertMjpegOnce);
}
void libavcodecMjpeg(benchmark::State& state) {
    measure(state, encodeOnce);
}

BENCHMARK(convertUncompressed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(writeSameBytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(convertMjpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(libavcodecMjpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

double secondsOf(bool (*job)()) {
    auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// On a shared machine the load changes from one second to the next: each round times the
// reference and the conversion one right after the other, and the median of the rounds'
// ratios is the figure.
void printPairedRatio(const std::string& label, bool (*reference)(), bool (*conversion)(),
                      const std::string& target) {
    if (!picturesReady()) return;
    constexpr int kRounds = 5;
    std::vector<double> ratios;
    std::string rounds;
    for (int r = 0; r < kRounds; ++r) {
        const double ref = secondsOf(reference);
        const double conv = secondsOf(conversion);
        ratios.push_back(ref / conv);
        char one[64];
        std::snprintf(one, sizeof one, "%s%.0f/%.0f ms", r ? ", " : "", ref * 1e3, conv * 1e3);
        rounds += one;
    }
    benchsupport::printRatio(label, benchsupport::median(ratios),
                             "median of " + std::to_string(kRounds) + " paired rounds: " + rounds +
                                 "; " + std::to_string(kFrames) + " bitmaps of 640x480x24; " +
                                 target);
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        const std::string frames = std::to_string(kFrames) + " bitmaps of 640x480x24";
        benchsupport::printRatio(times, "write/convert uncompressed (speed, best rounds)",
                                 "writeSameBytes", "convertUncompressed",
                                 benchsupport::Unit::Milliseconds, "target >= 0.60", frames);
        benchsupport::printRatio(times, "libavcodec/convert MJPEG (speed, best rounds)",
                                 "libavcodecMjpeg", "convertMjpeg",
                                 benchsupport::Unit::Milliseconds, "target >= 0.90", frames);
        printPairedRatio("write/convert uncompressed (speed)", writeOnce, convertUncompressedOnce,
                         "target >= 0.60");
        printPairedRatio("libavcodec/convert MJPEG (speed)", encodeOnce, convertMjpegOnce,
                         "target >= 0.90");
    });
}
