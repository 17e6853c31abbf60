// Resizing a 1920 x 1080 24-bit picture to 640 x 480: the imaging kernel against libswscale's
// area and bicubic scalers on the same picture in the same run. The last lines give the ratios
// (kernel time / libswscale time; below 1 means the kernel is faster).
#include <benchmark/benchmark.h>
#include <krkrn10n.h>
#include <stdio.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <random>
#include <string>
#include <vector>

#include "RatioReport.h"

namespace {

constexpr int kSourceWidth = 1920, kSourceHeight = 1080;
constexpr int kTargetWidth = 640, kTargetHeight = 480;

// A picture with smooth areas and detail, so neither scaler meets a trivial case.
const KrBitmap& sourcePicture() {
    static KrBitmap picture = [] {
        KrBitmap b;
        KrBitmapInit(&b, kSourceWidth, kSourceHeight, 24);
        std::mt19937 random(1);
        for (int y = 0; y < kSourceHeight; ++y) {
            uint8_t* row = KrBitmapRow(&b, y);
            for (int x = 0; x < kSourceWidth; ++x) {
                row[3 * x] = static_cast<uint8_t>(x * 255 / kSourceWidth);
                row[3 * x + 1] = static_cast<uint8_t>((x ^ y) & 0xFF);
                row[3 * x + 2] = static_cast<uint8_t>(random());
            }
        }
        return b;
    }();
    return picture;
}

void kernelResize(benchmark::State& state) {
    const KrBitmap& source = sourcePicture();
    KrBitmap work;
    KrBitmapInit(&work, 0, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        if (KrBitmapCopy(&work, &source) != KR_OK) state.SkipWithError("copy failed");
        state.ResumeTiming();
        if (KrBitmapResize(&work, kTargetWidth, kTargetHeight) != KR_OK)
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(work.bits);
    }
    KrBitmapFree(&work);
}

void swscaleResize(benchmark::State& state, int flags) {
    const KrBitmap& source = sourcePicture();
    SwsContext* context =
        sws_getContext(kSourceWidth, kSourceHeight, AV_PIX_FMT_BGR24, kTargetWidth, kTargetHeight,
                       AV_PIX_FMT_BGR24, flags, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    int outStride = (kTargetWidth * 3 + 31) / 32 * 32;
    std::vector<uint8_t> out(static_cast<size_t>(outStride) * kTargetHeight);
    const uint8_t* srcPlanes[4] = {KrBitmapRow(&source, 0), nullptr, nullptr, nullptr};
    // The kernel's rows are bottom-up; a negative stride reads them top first, as it does.
    int srcStrides[4] = {-source.bytesPerLine, 0, 0, 0};
    uint8_t* dstPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStrides[4] = {outStride, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, srcPlanes, srcStrides, 0, kSourceHeight, dstPlanes, dstStrides);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
}

BENCHMARK(kernelResize)->Name("kernel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(swscaleResize, area, SWS_AREA)
    ->Name("swscale_area")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(swscaleResize, bicubic, SWS_BICUBIC)
    ->Name("swscale_bicubic")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        for (const char* reference : {"swscale_area", "swscale_bicubic"})
            benchsupport::printRatio(
                times, std::string("kernel/") + reference, "kernel", reference,
                benchsupport::Unit::Milliseconds,
                std::string(reference) == "swscale_area" ? "target <= 0.45" : "");
    });
}
