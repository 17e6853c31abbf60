// The memory source's read paths against memcpy of the same bytes: a whole 32 MiB stream in
// 64 KiB blocks through Request/WaitForNext (four reads in flight, as a parser pulls) and
// through SyncRead, each timed against copying the same blocks with memcpy into buffers of the
// same number and size. The ratios are memcpy's time over the reader's: 1 is as fast as a bare
// copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RatioReport.h"
#include "memsource/MemorySourceFilter.h"
#include "memsource/MemoryStream.h"
#include "memsource/StreamSubtypes.h"

namespace {

constexpr LONG kBlock = 64 * 1024;
constexpr LONG kInFlight = 4;
constexpr size_t kStreamBytes = 32u << 20;
constexpr LONGLONG kUnitsPerByte = 10000000;

const std::vector<BYTE>& sourceBytes() {
    static const std::vector<BYTE> bytes = [] {
        std::vector<BYTE> b(kStreamBytes);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i * 131 + (i >> 12));
        return b;
    }();
    return bytes;
}

// A memory source over a copy of the bytes, and its reader interface.
struct Source {
    Source() {
        const auto& bytes = sourceBytes();
        std::shared_ptr<kmm::MemoryStream> stream;
        kmm::MemoryStream::create(bytes.data(), static_cast<LONGLONG>(bytes.size()),
                                  kmm::MemoryStream::kUnpaced, &stream);
        if (!stream || FAILED(kmm::MemorySourceFilter::create(stream, &filter))) return;
        filter->filterInterface()->AddRef();
        MediaTypeRecord type;
        kmm::makeStreamType(MEDIASUBTYPE_Avi, &type);
        filter->setOfferedType(&type);
        static_cast<IPin*>(filter->outputPin())
            ->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    }
    ~Source() {
        if (reader) reader->Release();
        if (filter) filter->filterInterface()->Release();
    }
    kmm::MemorySourceFilter* filter = nullptr;
    IAsyncReader* reader = nullptr;
};

// One pass over the stream of each kind; each returns its seconds, or a negative value when a
// read failed.
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Buffers {
    std::vector<std::vector<BYTE>> blocks =
        std::vector<std::vector<BYTE>>(kInFlight, std::vector<BYTE>(kBlock));
    BYTE* at(size_t i) { return blocks[i % kInFlight].data(); }
};

double memcpyPass(Buffers& buffers) {
    const auto& bytes = sourceBytes();
    const auto began = Clock::now();
    for (size_t at = 0, i = 0; at < bytes.size(); at += kBlock, ++i) {
        BYTE* target = buffers.at(i);
        std::memcpy(target, bytes.data() + at, kBlock);
        benchmark::DoNotOptimize(target);
    }
    benchmark::ClobberMemory();
    return seconds(began);
}

double syncReadPass(Source& source, Buffers& buffers) {
    bool failed = false;
    const auto began = Clock::now();
    for (LONGLONG at = 0, i = 0; at < static_cast<LONGLONG>(kStreamBytes); at += kBlock, ++i)
        failed = failed || source.reader->SyncRead(at, kBlock, buffers.at(i)) != S_OK;
    benchmark::ClobberMemory();
    const double spent = seconds(began);
    return failed ? -1 : spent;
}

// Four reads in flight, each sample queued again as soon as it comes back, as a parser pulls.
double requestPass(Source& source, IMemAllocator* allocator) {
    const auto total = static_cast<LONGLONG>(kStreamBytes);
    bool failed = false;
    const auto began = Clock::now();
    LONGLONG next = 0;
    int outstanding = 0;
    while (next < total || outstanding > 0) {
        while (!failed && next < total && outstanding < kInFlight) {
            IMediaSample* sample = nullptr;
            allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            REFERENCE_TIME start = next * kUnitsPerByte;
            REFERENCE_TIME stop = (next + kBlock) * kUnitsPerByte;
            sample->SetTime(&start, &stop);
            if (source.reader->Request(sample, 0) != S_OK) {
                sample->Release();
                failed = true;
                break;
            }
            next += kBlock;
            ++outstanding;
        }
        if (outstanding == 0) break;
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        HRESULT hr = source.reader->WaitForNext(INFINITE, &sample, &user);
        --outstanding;
        if (!sample) return -1;
        failed = failed || hr != S_OK || sample->GetActualDataLength() != kBlock;
        sample->Release();
    }
    const double spent = seconds(began);
    return failed ? -1 : spent;
}

struct Rounds {
    std::vector<double> memcpyTimes, requestTimes, syncTimes;
    std::vector<double> requestRatios, syncRatios;
};
Rounds& rounds() {
    static Rounds r;
    return r;
}

// The three passes in a rotating order within each round, so that a change in the machine's
// load falls on all of them; the figures are the medians of the rounds' ratios.
void interleavedPasses(benchmark::State& state) {
    Source source;
    ALLOCATOR_PROPERTIES wanted{kInFlight, kBlock, 1, 0};
    IMemAllocator* allocator = nullptr;
    if (!source.reader || source.reader->RequestAllocator(nullptr, &wanted, &allocator) != S_OK ||
        allocator->Commit() != S_OK) {
        state.SkipWithError("no reader or allocator");
        return;
    }
    Buffers buffers;
    Rounds& r = rounds();
    int round = 0;
    bool failed = false;
    for (auto _ : state) {
        double copy = 0, request = 0, sync = 0;
        for (int step = 0; step < 3; ++step) {
            switch ((step + round) % 3) {
                case 0:
                    copy = memcpyPass(buffers);
                    break;
                case 1:
                    request = requestPass(source, allocator);
                    break;
                default:
                    sync = syncReadPass(source, buffers);
                    break;
            }
        }
        ++round;
        if (request < 0 || sync < 0) {
            failed = true;
            break;
        }
        r.memcpyTimes.push_back(copy);
        r.requestTimes.push_back(request);
        r.syncTimes.push_back(sync);
        r.requestRatios.push_back(copy / request);
        r.syncRatios.push_back(copy / sync);
    }
    allocator->Decommit();
    allocator->Release();
    if (failed) state.SkipWithError("a read failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kStreamBytes);
}
BENCHMARK(interleavedPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

std::string detailOf(const std::vector<double>& top, const std::vector<double>& bottom,
                     const char* bottomName, const char* target) {
    char text[256];
    snprintf(text, sizeof text,
             "median of %zu rounds; memcpy %.3g ms, %s %.3g ms per 32 MiB (medians); %s",
             top.size(), benchsupport::median(top) * 1e3, bottomName,
             benchsupport::median(bottom) * 1e3, target);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes&) {
        const Rounds& r = rounds();
        if (r.requestRatios.empty()) return;
        benchsupport::printRatio(
            "memcpy/Request-WaitForNext streaming 64 KiB blocks",
            benchsupport::median(r.requestRatios),
            detailOf(r.memcpyTimes, r.requestTimes, "Request/WaitForNext", "target >= 0.50"));
        benchsupport::printRatio(
            "memcpy/SyncRead of 64 KiB blocks", benchsupport::median(r.syncRatios),
            detailOf(r.memcpyTimes, r.syncTimes, "SyncRead", "target >= 0.80"));
    });
}
