// Object creation through COM against new/delete of an object of the same size, in the same run:
// a class of the host's own table, the library's class found through the registry by its
// module path (aggregated in a stand-in filter graph, as COM makes it), and a QueryInterface /
// Release pair on a live object.
#include <benchmark/benchmark.h>
#include <host/comclass.h>
#include <host/objbase.h>
#include <krvid10n.h>

#include <atomic>

#include "RatioReport.h"

namespace {

DEFINE_GUID(CLSID_BenchObject, 0x7d1e0c00, 0x51a2, 0x4c3b, 0x8d, 0x4e, 0x5f, 0x60, 0x71, 0x82, 0x93,
            0xa4);
DEFINE_GUID(IID_IBenchObject, 0x7d1e0c01, 0x51a2, 0x4c3b, 0x8d, 0x4e, 0x5f, 0x60, 0x71, 0x82, 0x93,
            0xa4);
DEFINE_GUID(CLSID_GraphExtension, 0x3B7D4C61, 0xA91E, 0x4F08, 0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B,
            0x7D, 0x43);

struct BenchObject final : IUnknown {
    std::atomic<ULONG> refs{1};
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBenchObject)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs;
        if (!left) delete this;
        return left;
    }
};

HRESULT createBenchObject(IUnknown*, REFIID riid, void** ppv) {
    auto* object = new BenchObject;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Answers for every interface with itself, as far as the graph extension's construction looks.
struct StandInGraph final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

void newDelete(benchmark::State& state) {
    for (auto _ : state) {
        IUnknown* object = new BenchObject;
        benchmark::DoNotOptimize(object);
        object->Release();
    }
}
BENCHMARK(newDelete)->Repetitions(5)->ReportAggregatesOnly(false);

void createHostClass(benchmark::State& state) {
    HostComAddClass(CLSID_BenchObject, createBenchObject);
    for (auto _ : state) {
        IUnknown* object = nullptr;
        CoCreateInstance(CLSID_BenchObject, nullptr, CLSCTX_INPROC_SERVER, IID_IBenchObject,
                         reinterpret_cast<void**>(&object));
        benchmark::DoNotOptimize(object);
        object->Release();
    }
}
BENCHMARK(createHostClass)->Repetitions(5);

void createRegisteredClass(benchmark::State& state) {
    StandInGraph graph;
    for (auto _ : state) {
        IUnknown* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_GraphExtension, &graph, CLSCTX_INPROC_SERVER,
                                    IID_IUnknown, reinterpret_cast<void**>(&object)))) {
            state.SkipWithError("the library's class is not registered");
            break;
        }
        benchmark::DoNotOptimize(object);
        object->Release();
    }
}
BENCHMARK(createRegisteredClass)->Repetitions(5);

void queryInterfaceRelease(benchmark::State& state) {
    IUnknown* object = new BenchObject;
    for (auto _ : state) {
        IUnknown* found = nullptr;
        object->QueryInterface(IID_IBenchObject, reinterpret_cast<void**>(&found));
        benchmark::DoNotOptimize(found);
        found->Release();
    }
    object->Release();
}
BENCHMARK(queryInterfaceRelease)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // The library registers itself when it loads; asking again also makes this program need it.
    if (FAILED(DllRegisterServer())) return 1;
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        using benchsupport::Unit;
        benchsupport::printRatio(times, "CoCreateInstance, host class / new+delete",
                                 "createHostClass", "newDelete", Unit::Microseconds, "");
        benchsupport::printRatio(times, "CoCreateInstance, class registered by path / new+delete",
                                 "createRegisteredClass", "newDelete", Unit::Microseconds, "",
                                 "registry lookup, factory, four queries of the outer object");
        benchsupport::printRatio(times, "QueryInterface+Release / new+delete",
                                 "queryInterfaceRelease", "newDelete", Unit::Microseconds, "");
    });
}
