// Reading every packet of a file through the demultiplexer (its own I/O context over a host
// file), and through the demultiplexer filter in a graph (the file source, the filter, a null
// renderer on each stream, no clock: every packet copied into a sample and delivered on its pin's
// thread), against libavformat opening the same file by name and reading it, in the same run, for
// an MP4 (H.264 + AAC) and an MPEG transport stream of 20 seconds. The last lines give the
// ratios (our time / libavformat time; the targets are at most 1.10 for the demultiplexer and
// 1.30 for the whole filter graph).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>

#include <host/dshow.h>

#include "RatioReport.h"
#include "demux/AvDemuxer.h"
#include "filters/AvDemuxFilter.h"

namespace {

// Each entry is both the file extension, from which ffmpeg picks the container, and the suffix of
// the benchmark names. Registration and report both loop over this list, so a container added here
// reaches both.
const char* const kContainers[] = {"mp4", "ts"};

// Owns a temporary folder holding one generated movie per container. An empty folder string marks
// failure, and main checks it before running anything.
struct TestFiles {
    std::string folder;
    explicit TestFiles() {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/bench-demux-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        for (const char* extension : kContainers) {
            // At 25 frames a second for 20 seconds the video has 500 frames, and -g 25 puts key
            // frames at most one second apart. -nostdin keeps ffmpeg from reading the terminal.
            std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
                "sine=sample_rate=48000 -t 20 -c:v libx264 -preset ultrafast -g 25 -c:a aac " +
                path(extension);
            if (system(command.c_str()) != 0) folder.clear();
        }
    }
    ~TestFiles() {
        // The error_code overload reports failure through its argument, so a failed removal does
        // not throw out of the destructor.
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::string path(const char* extension) const { return folder + "/movie." + extension; }
};

// The movies are made on the first call and removed when the static is destroyed at exit. Main
// makes that first call, so encoding never falls inside a timed loop.
const TestFiles& files() {
    static TestFiles made;
    return made;
}

void demuxer(benchmark::State& state, const char* extension) {
    const std::string path = files().path(extension);
    for (auto _ : state) {
        // Declared before the demuxer so that it is destroyed after it: the demuxer is opened on a
        // pointer to this object. Both are rebuilt each pass, so opening is part of the time, as
        // it is in the libavformat baseline.
        host::demux::FileByteSource source(path);
        host::demux::AvDemuxer demuxer;
        if (demuxer.open(&source) != S_OK) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t bytes = 0;
        host::demux::DemuxPacket packet;
        while (demuxer.readPacket(packet) == S_OK) bytes += packet.size();
        // Keeps the sum observable, so the compiler cannot drop the counting.
        benchmark::DoNotOptimize(bytes);
    }
}

// Returns null when the object lacks the interface; otherwise the caller owns a reference and must
// release it.
template <typename T>
T* queried(IUnknown* object, REFIID iid) {
    T* out = nullptr;
    object->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

// Finds the pin numbered skip, from zero, among those of the wanted direction, and returns it with
// a reference the caller releases, or null if there are too few.
IPin* pinOf(IBaseFilter* filter, PIN_DIRECTION wanted, int skip) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        // skip drops only on a direction match, since && stops early. With pins in, out, out and
        // skip 1 for outputs, the input leaves it at 1, the first output lowers it to 0 and the
        // second is taken.
        if (direction == wanted && skip-- == 0)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Builds source -> demultiplexer -> null renderers and plays it to completion; false on failure.
bool playThroughFilter(const std::u16string& path) {
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))))
        return false;
    bool ok = false;
    IBaseFilter* source = nullptr;
    IBaseFilter* demux = nullptr;
    if (SUCCEEDED(graph->AddSourceFilter(path.c_str(), u"source", &source)) &&
        SUCCEEDED(CoCreateInstance(CLSID_KrAvDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&demux))) &&
        SUCCEEDED(graph->AddFilter(demux, u"demux"))) {
        IPin* out = pinOf(source, PINDIR_OUTPUT, 0);
        IPin* in = pinOf(demux, PINDIR_INPUT, 0);
        // ConnectDirect joins exactly these two pins, without inserting other filters. It comes
        // before the output pins are looked up, because a demultiplexer learns its streams from
        // its connected input.
        ok = out && in && SUCCEEDED(graph->ConnectDirect(out, in, nullptr));
        if (out) out->Release();
        if (in) in->Release();
        // Stops at the first index with no output pin, leaving ok true. With one video and one
        // audio pin, 0 and 1 get renderers and 2 ends the loop.
        for (int i = 0; ok; ++i) {
            IPin* stream = pinOf(demux, PINDIR_OUTPUT, i);
            if (!stream) break;
            IBaseFilter* renderer = nullptr;
            ok =
                SUCCEEDED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IBaseFilter, reinterpret_cast<void**>(&renderer))) &&
                SUCCEEDED(graph->AddFilter(renderer, nullptr));
            IPin* rendererIn = ok ? pinOf(renderer, PINDIR_INPUT, 0) : nullptr;
            ok = ok && rendererIn && SUCCEEDED(graph->ConnectDirect(stream, rendererIn, nullptr));
            if (rendererIn) rendererIn->Release();
            // The graph holds its own reference to an added filter, so the local one can go at
            // once.
            if (renderer) renderer->Release();
            stream->Release();
        }
    }
    if (ok) {
        IMediaFilter* filter = queried<IMediaFilter>(graph, IID_IMediaFilter);
        IMediaControl* control = queried<IMediaControl>(graph, IID_IMediaControl);
        IMediaEvent* events = queried<IMediaEvent>(graph, IID_IMediaEvent);
        LONG code = 0;
        // Removing the clock must precede Run; with one, renderers would pace the samples to the
        // movie's 20 seconds. Success needs the wait to end within 60 seconds and with
        // EC_COMPLETE, so an aborted playback counts as failure.
        ok = filter && control && events && SUCCEEDED(filter->SetSyncSource(nullptr)) &&
             SUCCEEDED(control->Run()) && events->WaitForCompletion(60000, &code) == S_OK &&
             code == EC_COMPLETE;
        if (control) control->Stop();
        if (events) events->Release();
        if (control) control->Release();
        if (filter) filter->Release();
    }
    // Reached whichever step failed: the pointers start null, so only what was obtained is
    // released.
    if (demux) demux->Release();
    if (source) source->Release();
    graph->Release();
    return ok;
}

// Building and tearing down the graph are timed along with playback.
void filterGraph(benchmark::State& state, const char* extension) {
    const std::string path = files().path(extension);
    // Widens byte by byte, which is correct only because the path is plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        if (!playThroughFilter(wide)) {
            state.SkipWithError("the graph did not play");
            return;
        }
    }
}

void libavformat(benchmark::State& state, const char* extension) {
    const std::string path = files().path(extension);
    // One packet serves every pass. The failure branch leaves the loop with break, not return, so
    // that av_packet_free still runs.
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0 ||
            avformat_find_stream_info(context, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        int64_t bytes = 0;
        while (av_read_frame(context, packet) >= 0) {
            bytes += packet->size;
            // av_read_frame hands over a new reference each time, so the old one must be dropped
            // before the next read.
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(bytes);
        avformat_close_input(&context);
    }
    av_packet_free(&packet);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (files().folder.empty()) {
        fprintf(stderr, "ffmpeg could not make the test files\n");
        return 1;
    }
    for (const char* extension : kContainers) {
        const std::string name(extension);
        // These names are the keys the report looks up below, so the two must change together.
        benchmark::RegisterBenchmark(("demuxer_" + name).c_str(), demuxer, extension)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Real time matters most here: the filters work on their own threads, which the calling
        // thread's CPU time would miss.
        benchmark::RegisterBenchmark(("filter_" + name).c_str(), filterGraph, extension)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("libavformat_" + name).c_str(), libavformat, extension)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Six benchmarks give four ratios, as each container's libavformat time is the divisor for
    // both the demuxer and the filter graph.
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        for (const char* extension : kContainers) {
            const std::string name(extension);
            benchsupport::printRatio(times, "demuxer/libavformat reading every packet of " + name,
                                     "demuxer_" + name, "libavformat_" + name,
                                     benchsupport::Unit::Milliseconds, "target <= 1.10");
            benchsupport::printRatio(times,
                                     "filter graph/libavformat delivering every packet of " + name,
                                     "filter_" + name, "libavformat_" + name,
                                     benchsupport::Unit::Milliseconds, "target <= 1.30");
        }
    });
}
