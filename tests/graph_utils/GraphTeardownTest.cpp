// The whole-graph clean-ups and RenderOutputPins over the test graph: what stays, what goes,
// what gets connected, and how single failures are reported.
#include <graph/GraphTeardown.h>

#include "GraphFixture.h"

using namespace kmm::graph;

namespace {

class GraphTeardownTest : public GraphFixture {
  protected:
    // ConnectedTo hands out the peer with a reference. It is released here, or the reference check
    // in the fixture's TearDown would fail.
    static bool connected(IPin* pin) {
        IPin* peer = nullptr;
        HRESULT hr = pin->ConnectedTo(&peer);
        if (peer) peer->Release();
        return hr == S_OK;
    }
    static int connectedPins(TestFilter* filter) {
        int count = 0;
        // Each answer adds 0 or 1.
        for (auto& pin : filter->pins) count += connected(pin.get());
        return count;
    }
    // A source, a decoder and a renderer connected in a chain.
    void chain(TestFilter** source, TestFilter** decoder, TestFilter** renderer) {
        *source = add(0, 1);
        *decoder = add(1, 1);
        *renderer = add(1, 0);
        // The fixture adds a filter's inputs before its outputs, so pin 0 of the decoder is its
        // input and pin 1 its output, while the source's only pin is an output.
        connect((*source)->pins[0].get(), (*decoder)->pins[0].get());
        connect((*decoder)->pins[1].get(), (*renderer)->pins[0].get());
    }
    // Plain pointers without references, for comparison only. The order counts: it must match the
    // order in which the filters were added.
    std::vector<IBaseFilter*> bases(std::initializer_list<TestFilter*> filters) {
        std::vector<IBaseFilter*> out;
        for (TestFilter* f : filters) out.push_back(f->base());
        return out;
    }
};

TEST_F(GraphTeardownTest, RemoveAllFiltersEmptiesTheGraph) {
    EXPECT_EQ(RemoveAllFilters(graph), S_OK);  // empty already
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    add(0, 0);
    // Its pins cannot be enumerated, which must not matter here, since removing everything needs
    // no look at pins.
    add<PinlessFailingFilter>(0, 0);
    EXPECT_EQ(RemoveAllFilters(graph), S_OK);
    EXPECT_TRUE(graph->filters().empty());
    // Three filters of the chain and the two added after it; the first call, on the empty graph,
    // removed nothing.
    EXPECT_EQ(graph->removeCalls, 5);
    // Removed filters have left the graph.
    FILTER_INFO info;
    ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
    // A filter still in a graph would give a referenced pointer here; null leaves nothing to
    // release.
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(GraphTeardownTest, RemoveAllFiltersGoesOnPastARefusalAndReportsIt) {
    // The refusal falls on the first, the middle and the last filter in turn. Each pass ends with
    // an empty graph, which the next one relies on.
    for (int refused = 0; refused < 3; ++refused) {
        SCOPED_TRACE(refused);
        TestFilter* filters[3] = {add(0, 1), add(1, 1), add(1, 0)};
        graph->refuseRemoval = filters[refused]->base();
        // The first failure is the answer even when a later removal succeeds.
        EXPECT_EQ(RemoveAllFilters(graph), E_FAIL);
        // Only the refused filter may remain: with the first refused, the other two must still go.
        EXPECT_EQ(graph->filters(), bases({filters[refused]}));
        // With the refusal lifted, a second call finishes the work, so a partial failure can be
        // retried.
        graph->refuseRemoval = nullptr;
        EXPECT_EQ(RemoveAllFilters(graph), S_OK);
        EXPECT_TRUE(graph->filters().empty());
    }
}

TEST_F(GraphTeardownTest, EnumFiltersFailureEndsEachOperationAtOnce) {
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    graph->enumFiltersResult = E_OUTOFMEMORY;
    // The four calls can share one chain because none of them may change it; the checks below look
    // at filters, connections and call counts together.
    EXPECT_EQ(RemoveAllFilters(graph), E_OUTOFMEMORY);
    EXPECT_EQ(PreRenderCleanup(graph), E_OUTOFMEMORY);
    EXPECT_EQ(PostRenderCleanup(graph), E_OUTOFMEMORY);
    EXPECT_EQ(RenderOutputPins(graph), E_OUTOFMEMORY);
    EXPECT_EQ(graph->filters().size(), 3u);
    EXPECT_EQ(connectedPins(decoder), 2);
    // Neither count can be negative, so a sum of 0 means that both are 0.
    EXPECT_EQ(graph->removeCalls + graph->disconnectCalls, 0);
    EXPECT_TRUE(graph->rendered.empty());
    graph->enumFiltersResult = S_OK;
    EXPECT_EQ(RemoveAllFilters(nullptr), E_POINTER);
    EXPECT_EQ(PreRenderCleanup(nullptr), E_POINTER);
    EXPECT_EQ(PostRenderCleanup(nullptr), E_POINTER);
    EXPECT_EQ(RenderOutputPins(nullptr), E_POINTER);
    EXPECT_EQ(RenderFileClean(nullptr, u"x"), E_POINTER);
}

TEST_F(GraphTeardownTest, PreRenderBreaksEveryConnectionAndDropsFiltersWithoutPins) {
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    // Has pins but no connection, so it must stay: here only filters without pins are dropped.
    TestFilter* spare = add(1, 1);
    TestFilter* pinless = add(0, 0);
    // A filter whose pins cannot be listed is treated like one without pins and removed, and the
    // result is still S_OK.
    TestFilter* unlisted = add<PinlessFailingFilter>(0, 0);
    EXPECT_EQ(PreRenderCleanup(graph), S_OK);
    EXPECT_EQ(graph->filters(), bases({source, decoder, renderer, spare}));
    for (TestFilter* f : {source, decoder, renderer, spare}) EXPECT_EQ(connectedPins(f), 0);
    // Both ends of both connections.
    EXPECT_EQ(graph->disconnectCalls, 4);
    EXPECT_FALSE(graph->holds(pinless->base()));
    EXPECT_FALSE(graph->holds(unlisted->base()));
}

TEST_F(GraphTeardownTest, PreRenderGoesOnPastARefusedDisconnect) {
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    TestFilter* pinless = add(0, 0);
    graph->refuseDisconnect = source->pins[0].get();
    EXPECT_EQ(PreRenderCleanup(graph), E_FAIL);
    EXPECT_EQ(graph->disconnectCalls, 4);
    // Each end of a connection is broken by a call of its own. The refused source pin still names
    // its peer, while the decoder's pin at the other end is free.
    EXPECT_TRUE(connected(source->pins[0].get()));
    EXPECT_EQ(connectedPins(renderer), 0);
    EXPECT_EQ(connectedPins(decoder), 0);
    // The refusal does not keep later filters from being cleaned up.
    EXPECT_FALSE(graph->holds(pinless->base()));
}

TEST_F(GraphTeardownTest, PostRenderRemovesOnlyFiltersWithPinsNoneConnected) {
    TestFilter* unconnected = add(2, 2);
    // One connected pin among several unconnected ones keeps a filter, on either end.
    TestFilter* upstream = add(1, 3);
    TestFilter* downstream = add(3, 1);
    // Pin 3 is the last output of upstream and pin 2 the last input of downstream. Judging a
    // filter by its first pin alone would remove both.
    connect(upstream->pins[3].get(), downstream->pins[2].get());
    TestFilter* pinless = add(0, 0);
    TestFilter* unlisted = add<PinlessFailingFilter>(0, 0);
    EXPECT_EQ(PostRenderCleanup(graph), S_OK);
    // Filters without pins stay, unlike in PreRenderCleanup. So does the one whose pins cannot be
    // listed, as nothing shows it to be unconnected.
    EXPECT_EQ(graph->filters(),
              bases({upstream, downstream, pinless, static_cast<TestFilter*>(unlisted)}));
    EXPECT_FALSE(graph->holds(unconnected->base()));
    EXPECT_EQ(graph->disconnectCalls, 0);
    EXPECT_TRUE(connected(upstream->pins[3].get()));
}

TEST_F(GraphTeardownTest, PreThenRemoveAllLeavesNoFilterAndNoConnection) {
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    EXPECT_EQ(PreRenderCleanup(graph), S_OK);
    EXPECT_EQ(RemoveAllFilters(graph), S_OK);
    EXPECT_TRUE(graph->filters().empty());
    for (TestFilter* f : {source, decoder, renderer}) EXPECT_EQ(connectedPins(f), 0);
}

TEST_F(GraphTeardownTest, RenderFileCleanLeavesOnlyTheNewChain) {
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    TestFilter* pinless = add(0, 0);
    // Made but not yet in the graph: the callback adds it during rendering. The fixture still
    // tracks it and checks its references at the end.
    TestFilter* newSource = make(0, 1);
    TestFilter* newRenderer = make(1, 0);
    // The new chain reuses the old decoder, as rendering reuses a filter that fits.
    graph->onRenderFile = [&](LPCWSTR) {
        // Checked inside the callback, as this is the only moment between the two clean-ups when
        // the order can be seen.
        EXPECT_EQ(connectedPins(decoder), 0) << "rendering began before the clean-up";
        EXPECT_EQ(graph->AddFilter(newSource->base(), u"new source"), S_OK);
        EXPECT_EQ(graph->AddFilter(newRenderer->base(), u"new renderer"), S_OK);
        EXPECT_EQ(graph->Connect(newSource->pins[0].get(), decoder->pins[0].get()), S_OK);
        EXPECT_EQ(graph->Connect(decoder->pins[1].get(), newRenderer->pins[0].get()), S_OK);
        return S_OK;
    };
    EXPECT_EQ(RenderFileClean(graph, u"movie.avi"), S_OK);
    EXPECT_EQ(graph->renderFileCalls, 1);
    EXPECT_FALSE(graph->playListGiven);
    // The decoder comes first because it never left the graph. The old source and renderer were
    // unconnected after rendering and went in the second clean-up; the filter without pins went in
    // the first.
    EXPECT_EQ(graph->filters(), bases({decoder, newSource, newRenderer}));
    EXPECT_FALSE(graph->holds(pinless->base()));
    EXPECT_EQ(connectedPins(decoder), 2);
}

TEST_F(GraphTeardownTest, RenderFileCleanReturnsTheRenderFailure) {
    TestFilter *source, *decoder, *renderer;
    chain(&source, &decoder, &renderer);
    graph->onRenderFile = [](LPCWSTR) { return VFW_E_UNSUPPORTED_STREAM; };
    // The second clean-up runs after a failed rendering too, and its own success must not replace
    // the error.
    EXPECT_EQ(RenderFileClean(graph, u"broken.avi"), VFW_E_UNSUPPORTED_STREAM);
    // Nothing was rendered, so the old filters, now unconnected, are gone.
    EXPECT_TRUE(graph->filters().empty());
}

TEST_F(GraphTeardownTest, RenderOutputPinsOnAnEmptyGraph) {
    EXPECT_EQ(RenderOutputPins(graph), S_OK);
    EXPECT_TRUE(graph->rendered.empty());
}

TEST_F(GraphTeardownTest, RenderOutputPinsRendersEveryOutputOfTheGraphAsItWas) {
    TestFilter* splitter = add(1, 2);
    TestFilter* source = add(0, 1);
    TestFilter* decoder = add(1, 1);
    connect(source->pins[0].get(), decoder->pins[0].get());
    std::vector<TestFilter*> renderers;
    // Each has an output as well, so that a walk reaching the added filters would have something
    // to render. Four are made, one more than is needed.
    for (int i = 0; i < 4; ++i) renderers.push_back(make(1, 1));
    size_t used = 0;
    // Rendering adds a filter to the graph, as the real one does: a walk that went on over the
    // changed graph would stop after the first pin.
    graph->onRender = [&](IPin* output) -> HRESULT {
        // The source's output is already connected and takes no renderer. RenderOutputPins must
        // not count this answer as a failure, since S_OK is expected from it.
        if (connected(output)) return VFW_E_ALREADY_CONNECTED;
        TestFilter* r = renderers.at(used++);
        HRESULT hr = graph->AddFilter(r->base(), u"renderer");
        if (FAILED(hr)) return hr;
        return graph->Connect(output, r->pins[0].get());
    };
    EXPECT_EQ(RenderOutputPins(graph), S_OK);
    std::vector<IPin*> outputs = {pin(splitter, 1), pin(splitter, 2), pin(source, 0),
                                  pin(decoder, 1)};
    EXPECT_EQ(graph->rendered, outputs);
    // Four outputs were tried, but the source's was connected before, so three renderers were
    // used.
    EXPECT_EQ(used, 3u);
    for (IPin* output : outputs) EXPECT_TRUE(connected(output));
    // The added renderers' own outputs were not walked.
    EXPECT_FALSE(connected(pin(renderers[0], 1)));
}

}  // namespace
