// A test graph with filters the test adds by their pin counts, and the check at the end that
// nothing kept a reference: once the graph is gone every filter is held by the test alone.
#pragma once

#include <gtest/gtest.h>
#include <host/uuids.h>

#include <vector>

#include "TestGraph.h"

class GraphFixture : public ::testing::Test {
  protected:
    void SetUp() override { graph = TestGraph::create(); }
    void TearDown() override {
        // Connections left by a test hold their peers; they are not what is checked here.
        for (TestFilter* filter : made) {
            for (auto& pin : filter->pins) pin->Disconnect();
        }
        EXPECT_EQ(graph->Release(), 0u);
        for (TestFilter* filter : made) {
            EXPECT_EQ(filter->references(), 1) << "a reference on a filter was lost or kept";
            filter->base()->Release();
        }
    }

    // A filter made but not added, with inputs and outputs that all take one media type.
    template <class Filter = TestFilter, class... Args>
    Filter* make(int inputs, int outputs, Args... args) {
        auto* filter = new Filter(args...);
        filter->base()->AddRef();
        AM_MEDIA_TYPE type = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
        for (int i = 0; i < inputs + outputs; ++i) {
            TestPin* pin = filter->addPin(i < inputs ? u"In" : u"Out",
                                          i < inputs ? PINDIR_INPUT : PINDIR_OUTPUT);
            pin->offer(type);
            pin->accept(type);
        }
        made.push_back(filter);
        return filter;
    }
    // The same, added to the graph.
    template <class Filter = TestFilter, class... Args>
    Filter* add(int inputs, int outputs, Args... args) {
        Filter* filter = make<Filter>(inputs, outputs, args...);
        EXPECT_EQ(graph->AddFilter(filter->base(), u"filter"), S_OK);
        return filter;
    }
    void connect(TestPin* output, TestPin* input) {
        ASSERT_EQ(graph->ConnectDirect(output, input, nullptr), S_OK);
    }
    static IPin* pin(TestFilter* filter, int index) { return filter->pins[index].get(); }

    TestGraph* graph = nullptr;
    std::vector<TestFilter*> made;
};

// Every item a Next call stored, released.
template <class Item>
void releaseAll(Item** items, ULONG count) {
    for (ULONG i = 0; i < count; ++i) items[i]->Release();
}
