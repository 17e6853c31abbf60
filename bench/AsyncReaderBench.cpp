// Reading a 32 MiB file through File Source (Async)'s IAsyncReader, four 64 KiB requests in
// flight, against pread of the same chunks into one buffer, in the same run. The last line gives
// the ratio (reader time / pread time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <host/dshow.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RatioReport.h"

namespace {

// 32 MiB is 33,554,432 bytes, an exact 512 chunks of 65,536, so neither benchmark has a partial
// chunk at the end.
constexpr LONG kChunk = 65536;
constexpr LONGLONG kFileSize = 32LL << 20;
// IAsyncReader takes byte positions as sample times, scaled by 10,000,000: the second chunk starts
// at 65,536 * 10,000,000 = 655,360,000,000.
constexpr REFERENCE_TIME kUnits = 10000000;

// The static initialiser writes the file on the first call and later calls return the same path,
// so both benchmarks read one file and main can remove it by asking again.
const std::string& benchFile() {
    static const std::string path = [] {
        char name[] = "/tmp/krhost-asyncbench-XXXXXX";
        int fd = mkstemp(name);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        for (LONGLONG written = 0; written < kFileSize; written += 1 << 20) {
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        }
        close(fd);
        return std::string(name);
    }();
    return path;
}

void asyncReader(benchmark::State& state) {
    IBaseFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter)))) {
        state.SkipWithError("no file source");
        return;
    }
    IFileSourceFilter* source = nullptr;
    filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
    const std::string& path = benchFile();
    // Widening char by char is enough because the path is plain ASCII.
    std::u16string name(path.begin(), path.end());
    IPin* pin = nullptr;
    IAsyncReader* reader = nullptr;
    IMemAllocator* allocator = nullptr;
    // Four buffers of one chunk each, to match the limit of four requests in flight below.
    ALLOCATOR_PROPERTIES props = {4, kChunk, 1, 0};
    // Each step uses the pointer obtained by the one before, so the order is fixed and the first
    // failure stops the chain.
    if (FAILED(source->Load(name.c_str(), nullptr)) || FAILED(filter->FindPin(u"Output", &pin)) ||
        FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) ||
        FAILED(reader->RequestAllocator(nullptr, &props, &allocator)) ||
        FAILED(allocator->Commit())) {
        state.SkipWithError("reader refused");
    } else {
        for (auto _ : state) {
            LONGLONG next = 0;
            int outstanding = 0;
            // Tops the queue up to four requests, then waits for one completion. Once the last
            // chunk is requested, the second condition keeps the loop going until the remaining
            // requests are collected.
            while (next < kFileSize || outstanding > 0) {
                while (next < kFileSize && outstanding < 4) {
                    IMediaSample* sample = nullptr;
                    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
                    REFERENCE_TIME start = next * kUnits, stop = (next + kChunk) * kUnits;
                    sample->SetTime(&start, &stop);
                    reader->Request(sample, 0);
                    next += kChunk;
                    ++outstanding;
                }
                // Completions may come in any order; the loop only counts them.
                IMediaSample* done = nullptr;
                DWORD_PTR user = 0;
                reader->WaitForNext(INFINITE, &done, &user);
                BYTE* data = nullptr;
                done->GetPointer(&data);
                benchmark::DoNotOptimize(data[0]);
                // Returns the buffer to the allocator. This thread is the one that frees buffers,
                // so without it a later GetBuffer would wait forever.
                done->Release();
                --outstanding;
            }
        }
        allocator->Decommit();
    }
    // Null when the chain above stopped early.
    if (allocator) allocator->Release();
    if (reader) reader->Release();
    if (pin) pin->Release();
    source->Release();
    filter->Release();
}

// pread takes an explicit offset and leaves the file position alone, so every iteration starts at
// 0 without a seek.
void plainPread(benchmark::State& state) {
    int fd = open(benchFile().c_str(), O_RDONLY);
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        for (LONGLONG position = 0; position < kFileSize; position += kChunk) {
            if (pread(fd, buffer.data(), kChunk, position) != kChunk) state.SkipWithError("short");
            benchmark::DoNotOptimize(buffer[0]);
        }
    }
    close(fd);
}

BENCHMARK(asyncReader)->Name("asyncreader/32MiB")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(plainPread)->Name("pread/32MiB")->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "asyncreader/pread 32MiB", "asyncreader/32MiB",
                                 "pread/32MiB", benchsupport::Unit::Milliseconds, "target <= 1.2");
    });
    // Runs after both benchmarks are done with the file. If neither ran, this call creates the
    // file first and then removes it.
    std::remove(benchFile().c_str());
    return result;
}
