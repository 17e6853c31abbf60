// Copying the streams of an AVI movie into a new AVI file without compressors, as a graph-mode
// save with no compressor names does: the file source, the AVI splitter, the AVI multiplexer and
// the File Writer, built by the capture graph builder and run to EC_COMPLETE, against the ffmpeg
// program copying the same streams ("-c copy") in the same run (target: ratio <= 1.3). The
// movie (640 x 480 MJPEG at 30 frames a second for 10 s, 44.1 kHz stereo PCM) is made by ffmpeg
// when the benchmark starts.
#include <benchmark/benchmark.h>
#include <host/dshow.h>
#include <host/objbase.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "RatioReport.h"

namespace {

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/bench-avi-mux-XXXXXX";
        if (!mkdtemp(pattern)) return;
        path = pattern;
        const std::string command =
            "/usr/bin/ffmpeg -nostdin -y -loglevel error -f lavfi -i "
            "testsrc2=size=640x480:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
            "-ac 2 -t 10 -c:v mjpeg -q:v 5 -c:a pcm_s16le '" +
            source() + "'";
        if (std::system(command.c_str()) != 0) path.clear();
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string source() const { return path + "/source.avi"; }
    std::string target() const { return path + "/target.avi"; }
};

const Folder& folder() {
    static Folder f;
    return f;
}

std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// One copy through the graph; false when any step failed.
bool graphCopy() {
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder* builder = nullptr;
    IBaseFilter* source = nullptr;
    IBaseFilter* mux = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    bool ok =
        SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph))) &&
        SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder, reinterpret_cast<void**>(&builder))) &&
        SUCCEEDED(graph->AddSourceFilter(wide(folder().source()).c_str(), u"source", &source)) &&
        SUCCEEDED(builder->SetFiltergraph(graph)) &&
        SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide(folder().target()).c_str(),
                                             &mux, nullptr)) &&
        SUCCEEDED(builder->RenderStream(nullptr, source, nullptr, mux)) &&
        SUCCEEDED(builder->RenderStream(nullptr, source, nullptr, mux)) &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)));
    LONG code = 0;
    ok = ok && SUCCEEDED(control->Run()) && SUCCEEDED(events->WaitForCompletion(INFINITE, &code)) &&
         code == EC_COMPLETE;
    if (control) control->Stop();
    release(events);
    release(control);
    release(mux);
    release(source);
    release(builder);
    release(graph);
    return ok;
}

void graphRemux(benchmark::State& state) {
    if (folder().path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    for (auto _ : state) {
        if (!graphCopy()) {
            state.SkipWithError("the graph did not copy the movie");
            return;
        }
        unlink(folder().target().c_str());
    }
}

void ffmpegRemux(benchmark::State& state) {
    if (folder().path.empty()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    const std::string command = "/usr/bin/ffmpeg -nostdin -y -loglevel error -i '" +
                                folder().source() + "' -map 0 -c copy '" + folder().target() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg did not copy the movie");
            return;
        }
        unlink(folder().target().c_str());
    }
}

BENCHMARK(graphRemux)
    ->Name("graph_remux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(ffmpegRemux)
    ->Name("ffmpeg_remux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    CoInitialize(nullptr);
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "graph remux / ffmpeg -c copy (time)", "graph_remux",
                                 "ffmpeg_remux", benchsupport::Unit::Milliseconds, "target <= 1.3",
                                 "10 s of 640 x 480 MJPEG and PCM");
    });
    CoUninitialize();
    return result;
}
