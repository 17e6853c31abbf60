// IKoraMovie on the real filter graph: the graph makes the extension through the library's
// registration when it is first asked for the interface.
#include <gtest/gtest.h>
#include <host/objbase.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>
#include <krvid10n.h>
#include <krvid10n_graph.h>

#include <thread>
#include <vector>

#include "TestFilters.h"

namespace {

class OnTheFilterGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        // The thread's apartment may exist already (the library makes one when it loads).
        initialised = SUCCEEDED(CoInitialize(nullptr));
        ASSERT_TRUE(initialised);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
    }
    void TearDown() override {
        if (graph) graph->Release();
        if (initialised) CoUninitialize();
    }

    // The graph's count, seen through an AddRef and Release of its own.
    ULONG graphReferences() {
        graph->AddRef();
        return graph->Release();
    }

    IKoraMovie* movie() {
        IKoraMovie* movie = nullptr;
        EXPECT_EQ(graph->QueryInterface(IID_IKoraMovie, reinterpret_cast<void**>(&movie)), S_OK);
        return movie;
    }

    IGraphBuilder* graph = nullptr;
    bool initialised = false;
};

TEST_F(OnTheFilterGraph, TheInterfaceLeadsBackToTheGraph) {
    ULONG before = graphReferences();
    IKoraMovie* kora = movie();
    ASSERT_NE(kora, nullptr);
    EXPECT_EQ(graphReferences(), before + 1) << "the reference counts on the graph";
    IGraphBuilder* builder = nullptr;
    ASSERT_EQ(kora->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)), S_OK);
    EXPECT_EQ(builder, graph);
    builder->Release();
    // Asked again, the graph hands out the same object's interface.
    IKoraMovie* again = movie();
    EXPECT_EQ(again, kora);
    again->Release();
    kora->Release();
    EXPECT_EQ(graphReferences(), before);
}

TEST_F(OnTheFilterGraph, TheExtensionIsDestroyedWithTheGraph) {
    IKoraMovie* kora = movie();
    ASSERT_NE(kora, nullptr);
    kora->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the graph holds its extension";
    // The last reference may be one that came through the interface.
    kora = movie();
    graph->Release();
    graph = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    kora->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(OnTheFilterGraph, WholeGraphOperationsOnAnEmptyGraph) {
    IKoraMovie* kora = movie();
    ASSERT_NE(kora, nullptr);
    // Nothing to play: the graph either has no duration to give or a duration of 0, and the run
    // to completion returns that answer without running.
    REFTIME duration = -1;
    HRESULT durationResult = kora->get_Duration(&duration);
    EXPECT_TRUE(FAILED(durationResult) || duration == 0.0) << durationResult << " " << duration;
    EXPECT_EQ(kora->RunToCompletion(), durationResult);
    OAFilterState state = -1;
    EXPECT_TRUE(SUCCEEDED(kora->GetState(0, &state)));
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(kora->RenderOutputPins(), S_OK);
    EXPECT_EQ(kora->RemoveAllFilters(), S_OK);
    IEnumFilters* windows = nullptr;
    ASSERT_EQ(kora->EnumFiltersWithInterface(IID_IVideoWindow, &windows), S_OK);
    IBaseFilter* item = nullptr;
    EXPECT_EQ(windows->Next(1, &item, nullptr), S_FALSE);
    windows->Release();
    kora->Release();
}

TEST_F(OnTheFilterGraph, AFileThatCannotBeRenderedIsNotRun) {
    IKoraMovie* kora = movie();
    ASSERT_NE(kora, nullptr);
    const WCHAR* missing = u"/nonexistent/dir/none.avi";
    HRESULT direct = graph->RenderFile(missing, nullptr);
    ASSERT_TRUE(FAILED(direct));
    EXPECT_EQ(kora->RenderFile(missing), direct);
    EXPECT_EQ(kora->RenderFileAndRun(missing), direct);
    EXPECT_EQ(kora->RenderFileClean(missing), direct);
    EXPECT_EQ(kora->RenderFile(nullptr), E_POINTER);
    OAFilterState state = -1;
    ASSERT_TRUE(SUCCEEDED(kora->GetState(0, &state)));
    EXPECT_EQ(state, State_Stopped);
    kora->Release();
}

// Any thread may ask a shared graph for the interface: one extension is made, and every
// reference goes back to the graph.
TEST_F(OnTheFilterGraph, AskedFromManyThreadsAtOnce) {
    ULONG before = graphReferences();
    std::vector<std::thread> askers;
    std::vector<IKoraMovie*> got(6, nullptr);
    for (size_t t = 0; t < got.size(); ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                IKoraMovie* kora = nullptr;
                if (graph->QueryInterface(IID_IKoraMovie, reinterpret_cast<void**>(&kora)) != S_OK)
                    return;
                REFTIME duration = -1;
                kora->get_Duration(&duration);
                if (got[t]) got[t]->Release();
                got[t] = kora;
            }
        });
    }
    for (auto& asker : askers) asker.join();
    for (IKoraMovie* kora : got) {
        ASSERT_NE(kora, nullptr);
        EXPECT_EQ(kora, got[0]);
    }
    EXPECT_EQ(graphReferences(), before + got.size());
    for (IKoraMovie* kora : got) kora->Release();
    EXPECT_EQ(graphReferences(), before);
}

}  // namespace

namespace {

// A filter of the tests' own with the given pins, all taking one media type; one reference.
TestFilter* testFilter(int inputs, int outputs) {
    TestFilter* filter = TestFilter::create();
    AM_MEDIA_TYPE type = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    for (int i = 0; i < inputs + outputs; ++i) {
        TestPin* pin =
            filter->addPin(i < inputs ? u"In" : u"Out", i < inputs ? PINDIR_INPUT : PINDIR_OUTPUT);
        pin->offer(type);
        pin->accept(type);
    }
    return filter;
}

template <class Item, class Enum>
std::vector<Item*> drainAs(Enum* items) {
    std::vector<Item*> all;
    Item* batch[8] = {};
    ULONG fetched = 0;
    HRESULT hr;
    do {
        hr = items->Next(8, batch, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            all.push_back(batch[i]);
            batch[i]->Release();  // the graph keeps them alive
        }
    } while (hr == S_OK);
    EXPECT_EQ(hr, S_FALSE);
    items->Release();
    return all;
}
std::vector<IPin*> drain(IEnumPins* pins) {
    return drainAs<IPin>(pins);
}
std::vector<IBaseFilter*> drain(IEnumFilters* filters) {
    return drainAs<IBaseFilter>(filters);
}

// The extension's whole-graph operations over the real graph holding filters of the tests' own:
// a source with two outputs connected on one to a sink, a second sink and a filter without pins.
TEST_F(OnTheFilterGraph, WholeGraphOperationsOverRealFilters) {
    IKoraMovie* kora = movie();
    ASSERT_NE(kora, nullptr);
    TestFilter* source = testFilter(0, 2);
    TestFilter* sink = testFilter(1, 0);
    TestFilter* pinless = testFilter(0, 0);
    TestFilter* spare = testFilter(1, 0);
    const WCHAR* names[] = {u"source", u"sink", u"pinless", u"spare"};
    TestFilter* all[] = {source, sink, pinless, spare};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(kora->AddFilter(all[i], names[i]), S_OK);
    ASSERT_EQ(kora->ConnectDirect(source->pins[0].get(), sink->pins[0].get(), nullptr), S_OK);

    IEnumPins* pins = nullptr;
    ASSERT_EQ(kora->EnumOutputPins(&pins), S_OK);
    std::vector<IPin*> outputs = drain(pins);
    EXPECT_EQ(outputs, (std::vector<IPin*>{source->pins[0].get(), source->pins[1].get()}));
    ASSERT_EQ(kora->EnumInputPins(&pins), S_OK);
    std::vector<IPin*> inputs = drain(pins);
    EXPECT_EQ(inputs.size(), 2u);
    ASSERT_EQ(kora->EnumAllPins(&pins), S_OK);
    EXPECT_EQ(drain(pins).size(), 4u);
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(kora->EnumFiltersWithInterface(IID_IBaseFilter, &filters), S_OK);
    EXPECT_EQ(drain(filters).size(), 4u);

    // Rendering a file that cannot be rendered into the graph: its result, the old connection
    // broken, and every filter the (absent) new chain did not connect gone.
    const WCHAR* missing = u"/nonexistent/dir/none.avi";
    HRESULT rendered = kora->RenderFileClean(missing);
    EXPECT_TRUE(FAILED(rendered));
    IPin* peer = nullptr;
    EXPECT_EQ(source->pins[0]->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(kora->EnumFilters(&filters), S_OK);
    EXPECT_TRUE(drain(filters).empty());

    // Put back and emptied again.
    ASSERT_EQ(kora->AddFilter(source, u"source"), S_OK);
    ASSERT_EQ(kora->AddFilter(pinless, u"pinless"), S_OK);
    EXPECT_EQ(kora->RemoveAllFilters(), S_OK);
    ASSERT_EQ(kora->EnumFilters(&filters), S_OK);
    EXPECT_TRUE(drain(filters).empty());

    kora->Release();
    for (TestFilter* f : {source, sink, pinless, spare}) {
        EXPECT_EQ(f->references(), 1) << "a reference on a filter was lost or kept";
        f->base()->Release();
    }
}

}  // namespace
