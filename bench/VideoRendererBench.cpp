// A 640 x 480 frame through the stock video renderer (IMemInputPin::Receive of an untimed
// sample while running: the picture kept and drawn into the renderer's window), in the same run:
//  - RGB32 against memcpy of the same bytes;
//  - I420 against RGB32: the window's surface keeps the planes and converts only when read;
//  - I420 read back after every frame (what a shown window costs: each picture converted)
//    against RGB32.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RatioReport.h"
#include "VideoTestSupport.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

videotest::Shape frameShape(bool yuv) {
    videotest::Shape shape = yuv ? videotest::yuvShape(&MEDIASUBTYPE_I420) : videotest::Shape();
    shape.width = kWidth;
    shape.height = kHeight;
    return shape;
}

// `read`: a pixel of the window is read after each frame, which converts a YUV picture.
void renderFrames(benchmark::State& state, bool yuv, bool read) {
    const videotest::Shape shape = frameShape(yuv);
    videotest::RendererGraph g(shape, 0);
    g.source->streams = false;
    auto input = query<IMemInputPin>(findPin(g.renderer.get(), u"Input").get(), IID_IMemInputPin);
    if (g.connected != S_OK || !input || FAILED(g.control->Run())) {
        state.SkipWithError("no renderer graph");
        return;
    }
    HDC dc = GetDC(g.hwnd);
    IMemAllocator* allocator = g.source->output().allocator();
    const LONG length = static_cast<LONG>(videotest::imageSizeOf(shape));
    int frame = 0;
    for (auto _ : state) {
        IMediaSample* sample = nullptr;
        if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) {
            state.SkipWithError("no buffer");
            break;
        }
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        bits[frame++ % length] ^= 1;  // pictures differ, as a movie's do
        sample->SetActualDataLength(length);
        if (input->Receive(sample) != S_OK) state.SkipWithError("not rendered");
        sample->Release();
        if (read) benchmark::DoNotOptimize(GetPixel(dc, kWidth / 2, kHeight / 2));
    }
    ReleaseDC(g.hwnd, dc);
    g.control->Stop();
}

void renderRgb(benchmark::State& state) {
    renderFrames(state, false, false);
}
void renderI420(benchmark::State& state) {
    renderFrames(state, true, false);
}
void renderI420Shown(benchmark::State& state) {
    renderFrames(state, true, true);
}

void copyFrame(benchmark::State& state) {
    const size_t length = videotest::imageSizeOf(frameShape(false));
    std::vector<unsigned char> from(length, 7), to(length);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), length);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(renderRgb)->Name("render/640x480")->Repetitions(5)->UseRealTime();
BENCHMARK(renderI420)->Name("render-i420/640x480")->Repetitions(5)->UseRealTime();
BENCHMARK(renderI420Shown)->Name("render-i420-read/640x480")->Repetitions(5)->UseRealTime();
BENCHMARK(copyFrame)->Name("memcpy/640x480")->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "video renderer frame/memcpy 640x480", "render/640x480",
                                 "memcpy/640x480", benchsupport::Unit::Microseconds, "target <= 4");
        benchsupport::printRatio(times, "video renderer I420 frame/RGB32 frame 640x480",
                                 "render-i420/640x480", "render/640x480",
                                 benchsupport::Unit::Microseconds, "for scale");
        benchsupport::printRatio(times, "video renderer I420 frame read back/RGB32 frame 640x480",
                                 "render-i420-read/640x480", "render/640x480",
                                 benchsupport::Unit::Microseconds, "for scale");
    });
}
