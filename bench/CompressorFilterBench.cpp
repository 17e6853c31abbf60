// MJPEG compression of 640 x 480 24-bit pictures through the video compressor filter (bound by
// the device enumerator's "Motion JPEG" moniker, pictures pushed from a source into a sink in a
// filter graph) against libavcodec encoding the same pictures from memory with the same settings,
// in the same run. The last line gives the filter's speed as a share of libavcodec's
// (libavcodec time / filter time; the target is at least 0.90).
#include <benchmark/benchmark.h>

#include "CompressTestFilters.h"
#include "MjpegReference.h"
#include "MovingPicture.h"
#include "RatioReport.h"

#include <string>
#include <vector>

namespace {

// Encodes one set of pictures by two routes and compares the times. frames() builds the pictures
// once, before either timed loop starts, and both benchmarks read them. Each iteration sets up its
// own encoder, a filter in a chain on one side and an MjpegReference on the other, so setup counts
// in both figures. main() divides the two best times.
constexpr int kWidth = 640, kHeight = 480, kFps = 25, kFrames = 100;
constexpr size_t kRowBytes = size_t{kWidth} * 3;
constexpr size_t kFrameBytes = kRowBytes * kHeight;

const std::vector<std::vector<uint8_t>>& frames() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> out;
        for (int f = 0; f < kFrames; ++f)
            out.push_back(benchsupport::movingPicture(kWidth, kHeight, f));
        return out;
    }();
    return all;
}

void compressorFilter(benchmark::State& state) {
    const auto& pictures = frames();
    // The format describes bottom-up pictures, since biHeight is positive. It lives on the stack
    // and type merely points at it, so vih has to outlast the chains built below.
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = kWidth;
    vih.bmiHeader.biHeight = kHeight;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(kFrameBytes);
    // Times are in units of 100 ns: 10,000,000 / 25 = 400,000 a frame, so frame 3 runs from
    // 1,200,000 to 1,600,000.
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
        // The steps run from left to right and stop at the first that does not return S_OK.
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
        // The count is taken after the end of the stream and the stop. A run that lost pictures
        // did less work, so its time must not stand as a result.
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
        // Starting at the last row in memory, byte 479 x 1,920 = 919,680, with a stride of -1,920
        // reads the bottom-up picture from its top row down. The reference thus encodes the same
        // upright image as the filter.
        for (int f = 0; f < kFrames; ++f)
            encoder.encode(pictures[f].data() + (kHeight - 1) * kRowBytes,
                           -static_cast<int>(kRowBytes));
        benchmark::DoNotOptimize(encoder.bytes());
    }
}

// Real time also counts work done on other threads, which the main thread's CPU time would miss.
BENCHMARK(compressorFilter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        // The reference is on top of the fraction: 90 ms for libavcodec against 100 ms for the
        // filter gives 0.90.
        benchsupport::printRatio(times, "libavcodec/compressor filter (speed)", "libavcodec",
                                 "compressorFilter", benchsupport::Unit::Milliseconds,
                                 "target >= 0.90", std::to_string(kFrames) + " frames of 640x480");
    });
}
