// A 640 x 480 RGB32 frame through the stock video renderer (IMemInputPin::Receive of an untimed
// sample while running: the picture kept and drawn into the renderer's window) against memcpy of
// the same bytes, in the same run. The last line gives the ratio (frame time / memcpy time).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RatioReport.h"
#include "VideoTestSupport.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

videotest::Shape frameShape() {
    videotest::Shape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    return shape;
}

void renderFrame(benchmark::State& state) {
    videotest::RendererGraph g(frameShape(), 0);
    g.source->streams = false;
    auto input = query<IMemInputPin>(findPin(g.renderer.get(), u"Input").get(), IID_IMemInputPin);
    if (g.connected != S_OK || !input || FAILED(g.control->Run())) {
        state.SkipWithError("no renderer graph");
        return;
    }
    IMemAllocator* allocator = g.source->output().allocator();
    const LONG length = static_cast<LONG>(videotest::strideOf(frameShape()) * kHeight);
    for (auto _ : state) {
        IMediaSample* sample = nullptr;
        if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) {
            state.SkipWithError("no buffer");
            break;
        }
        sample->SetActualDataLength(length);
        if (input->Receive(sample) != S_OK) state.SkipWithError("not rendered");
        sample->Release();
    }
    g.control->Stop();
}

void copyFrame(benchmark::State& state) {
    const size_t length = videotest::strideOf(frameShape()) * kHeight;
    std::vector<unsigned char> from(length, 7), to(length);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), length);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(renderFrame)->Name("render/640x480")->Repetitions(5)->UseRealTime();
BENCHMARK(copyFrame)->Name("memcpy/640x480")->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "video renderer frame/memcpy 640x480", "render/640x480",
                                 "memcpy/640x480", benchsupport::Unit::Microseconds, "target <= 4");
    });
}
