// What the filter graph manager adds to a state change: Pause then Stop of a graph of three
// connected filters (two transforms and a renderer) through IMediaControl, against the same six
// calls made on the filters directly in the same order, in the same run. The graph also orders
// the filters, counts its renderers, chooses the clock and seeks its sources; the ratio is that
// bookkeeping's cost.
#include <benchmark/benchmark.h>
#include <host/objbase.h>

#include "GraphTestFilters.h"
#include "RatioReport.h"

namespace {

struct Chain {
    Chain() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        addTestClasses();
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph));
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        first = TestTransform::create("first");
        second = TestTransform::create("second");
        renderer = TestRenderer::create();
        graph->AddFilter(first->base(), u"First");
        graph->AddFilter(second->base(), u"Second");
        graph->AddFilter(renderer->base(), u"Renderer");
        connect(first->base(), second->base());
        connect(second->base(), renderer->base());
    }
    ~Chain() {
        control->Release();
        graph->Release();
        for (IBaseFilter* f : {first->base(), second->base(), renderer->base()}) f->Release();
        CoUninitialize();
    }
    void connect(IBaseFilter* from, IBaseFilter* to) {
        IPin* out = nullptr;
        IPin* in = nullptr;
        from->FindPin(u"Out", &out);
        to->FindPin(u"In", &in);
        graph->ConnectDirect(out, in, nullptr);
        out->Release();
        in->Release();
    }
    bool ok() const { return graph && control; }

    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    TestTransform* first = nullptr;
    TestTransform* second = nullptr;
    TestRenderer* renderer = nullptr;
};

void graphPauseStop(benchmark::State& state) {
    Chain chain;
    if (!chain.ok()) {
        state.SkipWithError("no graph");
        return;
    }
    for (auto _ : state) {
        chain.control->Pause();
        chain.control->Stop();
    }
}

void filtersPauseStop(benchmark::State& state) {
    Chain chain;
    if (!chain.ok()) {
        state.SkipWithError("no graph");
        return;
    }
    IBaseFilter* downstreamFirst[] = {chain.renderer->base(), chain.second->base(),
                                      chain.first->base()};
    for (auto _ : state) {
        for (IBaseFilter* f : downstreamFirst) f->Pause();
        for (IBaseFilter* f : downstreamFirst) f->Stop();
    }
}

BENCHMARK(graphPauseStop)->Name("graph/pause-stop")->Repetitions(5);
BENCHMARK(filtersPauseStop)->Name("filters/pause-stop")->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "graph/filters pause-stop", "graph/pause-stop",
                                 "filters/pause-stop", benchsupport::Unit::Microseconds, "");
    });
}
