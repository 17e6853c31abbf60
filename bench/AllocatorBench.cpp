// A media sample round trip through the memory allocator (GetBuffer, a write into the buffer,
// the sample's last Release) against malloc and free of a block of the same size with the same
// write, in the same run. The last lines give the ratios (allocator time / malloc time).
#include <benchmark/benchmark.h>
#include <dshowbase/MemoryAllocator.h>
#include <stdlib.h>

#include "RatioReport.h"

namespace {

IMemAllocator* committedAllocator(LONG size) {
    IMemAllocator* allocator = nullptr;
    if (FAILED(MemoryAllocator::create(nullptr, IID_IMemAllocator,
                                       reinterpret_cast<void**>(&allocator)))) {
        return nullptr;
    }
    ALLOCATOR_PROPERTIES request = {4, size, 1, 0}, actual;
    if (FAILED(allocator->SetProperties(&request, &actual)) || FAILED(allocator->Commit())) {
        allocator->Release();
        return nullptr;
    }
    return allocator;
}

void sampleRoundTrip(benchmark::State& state) {
    LONG size = static_cast<LONG>(state.range(0));
    IMemAllocator* allocator = committedAllocator(size);
    if (!allocator) {
        state.SkipWithError("no allocator");
        return;
    }
    for (auto _ : state) {
        IMediaSample* sample = nullptr;
        allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        buffer[0] = 1;
        benchmark::DoNotOptimize(buffer);
        sample->Release();
    }
    allocator->Decommit();
    allocator->Release();
}

void mallocFree(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        auto* buffer = static_cast<unsigned char*>(malloc(size));
        buffer[0] = 1;
        benchmark::DoNotOptimize(buffer);
        free(buffer);
    }
}

BENCHMARK(sampleRoundTrip)->Name("sample/4096")->Arg(4096)->Repetitions(5);
BENCHMARK(mallocFree)->Name("malloc/4096")->Arg(4096)->Repetitions(5);
BENCHMARK(sampleRoundTrip)->Name("sample/65536")->Arg(65536)->Repetitions(5);
BENCHMARK(mallocFree)->Name("malloc/65536")->Arg(65536)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        for (const char* size : {"4096", "65536"}) {
            benchsupport::printRatio(times, std::string("sample/malloc ") + size,
                                     std::string("sample/") + size, std::string("malloc/") + size,
                                     benchsupport::Unit::Microseconds, "target <= 2");
        }
    });
}
