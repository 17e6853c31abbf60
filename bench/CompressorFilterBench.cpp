// MJPEG compression of 640 x 480 24-bit pictures through the video compressor filter (bound by
// the device enumerator's "Motion JPEG" moniker, pictures pushed from a source into a sink in a
// filter graph) against libavcodec encoding the same pictures from memory with the same settings,
// in the same run. The last line gives the filter's speed as a share of libavcodec's
// (libavcodec time / filter time; the target is at least 0.90).
#include <benchmark/benchmark.h>

#include "CompressTestFilters.h"
#include "MjpegReference.h"
#include "RatioReport.h"

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 25, kFrames = 100;
constexpr size_t kRowBytes = size_t{kWidth} * 3;
constexpr size_t kFrameBytes = kRowBytes * kHeight;

// Moving gradients with a moving square, bottom-up BGR rows.
const std::vector<std::vector<uint8_t>>& frames() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> out;
        for (int f = 0; f < kFrames; ++f) {
            std::vector<uint8_t> bits(kFrameBytes);
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = &bits[static_cast<size_t>(y) * kRowBytes];
                for (int x = 0; x < kWidth; ++x) {
                    const bool square = x > 100 + f * 3 && x < 260 + f * 3 && y > 120 && y < 280;
                    row[x * 3] = static_cast<uint8_t>(square ? 240 : x / 3 + f);
                    row[x * 3 + 1] = static_cast<uint8_t>(square ? 30 : y / 2 + f * 2);
                    row[x * 3 + 2] = static_cast<uint8_t>(square ? 90 : (x + y) / 5);
                }
            }
            out.push_back(std::move(bits));
        }
        return out;
    }();
    return all;
}

void compressorFilter(benchmark::State& state) {
    const auto& pictures = frames();
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = kWidth;
    vih.bmiHeader.biHeight = kHeight;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(kFrameBytes);
    vih.AvgTimePerFrame = 10000000 / kFps;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof vih;
    type.pbFormat = reinterpret_cast<BYTE*>(&vih);
    for (auto _ : state) {
        Ref<IBaseFilter> filter =
            compresstest::findCompressor("Motion JPEG", CLSID_VideoCompressorCategory);
        if (!filter) {
            state.SkipWithError("no Motion JPEG compressor");
            break;
        }
        compresstest::Chain chain(filter.get());
        if (chain.connectInput(&type, static_cast<LONG>(kFrameBytes)) != S_OK ||
            chain.connectOutput() != S_OK || chain.pause() != S_OK) {
            state.SkipWithError("chain failed");
            break;
        }
        for (int f = 0; f < kFrames; ++f)
            chain.source().push(pictures[f].data(), kFrameBytes, f * vih.AvgTimePerFrame,
                                (f + 1) * vih.AvgTimePerFrame);
        chain.source().end();
        chain.stop();
        if (chain.sink().samples().size() != size_t(kFrames)) {
            state.SkipWithError("frames lost");
            break;
        }
        chain.sink().clear();
    }
}

void libavcodec(benchmark::State& state) {
    const auto& pictures = frames();
    for (auto _ : state) {
        benchsupport::MjpegReference encoder(kWidth, kHeight, kFps);
        if (!encoder.ok()) {
            state.SkipWithError("encoder failed");
            break;
        }
        for (int f = 0; f < kFrames; ++f)
            encoder.encode(pictures[f].data() + (kHeight - 1) * kRowBytes,
                           -static_cast<int>(kRowBytes));
        benchmark::DoNotOptimize(encoder.bytes());
    }
}

BENCHMARK(compressorFilter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "libavcodec/compressor filter (speed)", "libavcodec",
                                 "compressorFilter", benchsupport::Unit::Milliseconds,
                                 "target >= 0.90", std::to_string(kFrames) + " frames of 640x480");
    });
}
