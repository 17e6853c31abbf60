// The cost of walking a graph's output pins through the graph-wide enumerator, against the same
// walk written out by hand over the graph's filter enumerator and each filter's pins.
#include <graph/PinEnumerators.h>

#include "RatioReport.h"
#include "TestGraph.h"

namespace {

// Both benchmarks walk one shared graph, built on first use, and count its output pins on every
// iteration. A count that differs from the expected total marks the run as an error, so a walk
// that skips pins cannot pass as a fast one. After the runs, main compares the two timings by
// their registered names.
constexpr int kFilters = 64;
constexpr int kPinsPerSide = 2;

// A graph of kFilters filters with two inputs and two outputs each, for the whole run.
struct BenchGraph {
    BenchGraph() {
        graph = TestGraph::create();
        for (int i = 0; i < kFilters; ++i) {
            TestFilter* filter = TestFilter::create();
            for (int p = 0; p < kPinsPerSide; ++p) filter->addPin(u"In", PINDIR_INPUT);
            for (int p = 0; p < kPinsPerSide; ++p) filter->addPin(u"Out", PINDIR_OUTPUT);
            graph->AddFilter(filter->base(), u"filter");
            // Gives up the reference held since create; from here the filter relies on the graph's
            // reference.
            filter->base()->Release();
        }
    }
    ~BenchGraph() { graph->Release(); }
    TestGraph* graph;
};

// Both benchmarks call this before their timed loops, so building the graph is not measured.
BenchGraph& benchGraph() {
    static BenchGraph graph;
    return graph;
}

void wrapped(benchmark::State& state) {
    IFilterGraph* graph = benchGraph().graph;
    for (auto _ : state) {
        IEnumPins* outputs = nullptr;
        // Made anew on each iteration, so creating and releasing the enumerator is part of the
        // measured cost.
        kmm::graph::EnumOutputPins(graph, &outputs);
        int count = 0;
        IPin* pin = nullptr;
        // A null fetched count is allowed because one pin is requested at a time.
        while (outputs->Next(1, &pin, nullptr) == S_OK) {
            pin->Release();
            ++count;
        }
        outputs->Release();
        benchmark::DoNotOptimize(count);
        if (count != kFilters * kPinsPerSide) state.SkipWithError("wrong pin count");
    }
}

void direct(benchmark::State& state) {
    IFilterGraph* graph = benchGraph().graph;
    for (auto _ : state) {
        IEnumFilters* filters = nullptr;
        graph->EnumFilters(&filters);
        int count = 0;
        IBaseFilter* filter = nullptr;
        while (filters->Next(1, &filter, nullptr) == S_OK) {
            IEnumPins* pins = nullptr;
            filter->EnumPins(&pins);
            IPin* pin = nullptr;
            while (pins->Next(1, &pin, nullptr) == S_OK) {
                PIN_DIRECTION direction;
                pin->QueryDirection(&direction);
                // Adds 1 for an output and 0 for an input: 64 filters with 4 pins each give 256
                // queries and a count of 128.
                count += direction == PINDIR_OUTPUT;
                pin->Release();
            }
            pins->Release();
            filter->Release();
        }
        filters->Release();
        benchmark::DoNotOptimize(count);
        if (count != kFilters * kPinsPerSide) state.SkipWithError("wrong pin count");
    }
}

// These names must match the strings passed to printRatio in main.
BENCHMARK(wrapped)->Name("outputs/enumerator")->Repetitions(5);
BENCHMARK(direct)->Name("outputs/by-hand")->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "output-pin walk", "outputs/enumerator", "outputs/by-hand",
                                 benchsupport::Unit::Microseconds, "target <= 1.5");
    });
}
