// The enumerator over the filters that expose an interface: what it yields, Skip, Clone, Reset,
// a graph that changes under it, and its argument checks.
#include <graph/FilterEnumerators.h>

#include "GraphFixture.h"

using namespace kmm::graph;

namespace {

class FilterEnumeratorTest : public GraphFixture {
  protected:
    // The caller owns the one reference returned. Tests release it and expect 0, which shows that
    // no call in between left a reference behind.
    IEnumFilters* marked() {
        IEnumFilters* e = nullptr;
        EXPECT_EQ(EnumFiltersWithInterface(graph, &IID_ITestMark, &e), S_OK);
        return e;
    }
    // The marks of what e yields from here on, one Next at a time; the items are ITestMark.
    static std::vector<int> marks(IEnumFilters* e, HRESULT* last = nullptr) {
        std::vector<int> seen;
        IBaseFilter* item = nullptr;
        HRESULT hr;
        while ((hr = e->Next(1, &item, nullptr)) == S_OK) {
            // Next is typed for IBaseFilter, but the pointer stored is the filter's ITestMark, so
            // it is reinterpreted, not converted. Calling an IBaseFilter method on it would reach
            // the wrong function.
            auto* mark = reinterpret_cast<ITestMark*>(item);
            seen.push_back(mark->mark());
            mark->Release();
        }
        // Both the end of the list and a failure stop the loop; this result tells them apart.
        if (last) *last = hr;
        return seen;
    }
};

TEST_F(FilterEnumeratorTest, YieldsTheInterfaceOfEachFilterThatHasIt) {
    add<MarkedFilter>(0, 1, 7);
    add(1, 0);
    add<MarkedFilter>(1, 1, 9);
    add(0, 0);
    IEnumFilters* e = marked();
    IBaseFilter* got[4] = {};
    ULONG fetched = 0;
    // Four are asked for and two exist, so the call hands out both and answers S_FALSE. The count,
    // not the result, says how many must be released.
    EXPECT_EQ(e->Next(4, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    // What comes is the interface pointer itself, as the filter hands it out.
    for (ULONG i = 0; i < fetched; ++i) {
        void* asked = nullptr;
        // The marked filters were added first and third, so item 0 belongs to made[0] and item 1
        // to made[2].
        ASSERT_EQ(made[i * 2]->base()->QueryInterface(IID_ITestMark, &asked), S_OK);
        EXPECT_EQ(static_cast<void*>(got[i]), asked);
        static_cast<IUnknown*>(asked)->Release();
    }
    EXPECT_EQ(reinterpret_cast<ITestMark*>(got[0])->mark(), 7);
    EXPECT_EQ(reinterpret_cast<ITestMark*>(got[1])->mark(), 9);
    releaseAll(got, fetched);
    EXPECT_EQ(e->Next(1, got, nullptr), S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(marks(e), (std::vector<int>{7, 9}));
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(FilterEnumeratorTest, NothingWhenNoFilterHasIt) {
    struct Case {
        const char* name;
        int plainFilters;
    };
    // Both cases run on one graph, so the empty one has to come first; the second then adds its
    // three plain filters.
    for (const Case& test : {Case{"empty graph", 0}, Case{"filters without it", 3}}) {
        SCOPED_TRACE(test.name);
        for (int i = 0; i < test.plainFilters; ++i) add(1, 1);
        IEnumFilters* e = marked();
        // Starts as a failure, so S_FALSE below can only have come from Next.
        HRESULT last = E_FAIL;
        EXPECT_TRUE(marks(e, &last).empty());
        EXPECT_EQ(last, S_FALSE);
        EXPECT_EQ(e->Skip(1), S_FALSE);
        IEnumFilters* clone = nullptr;
        ASSERT_EQ(e->Clone(&clone), S_OK);
        EXPECT_EQ(clone->Reset(), S_OK);
        EXPECT_TRUE(marks(clone).empty());
        EXPECT_EQ(clone->Release(), 0u);
        EXPECT_EQ(e->Release(), 0u);
    }
}

TEST_F(FilterEnumeratorTest, SkipPassesOverFiltersWithTheInterfaceOnly) {
    add<MarkedFilter>(0, 0, 1);
    add(0, 0);
    add(0, 0);
    add<MarkedFilter>(0, 0, 2);
    add<MarkedFilter>(0, 0, 3);
    IEnumFilters* e = marked();
    // The marks stand as 1, plain, plain, 2, 3. Skipping two passes 1 and 2 and leaves 3; if plain
    // filters counted, 2 would still follow.
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(marks(e), std::vector<int>{3});
    e->Reset();
    EXPECT_EQ(e->Skip(4), S_FALSE);  // past the end
    IBaseFilter* item = nullptr;
    // Starts at a wrong value to show that Next writes 0 when it has nothing to give.
    ULONG fetched = 3;
    EXPECT_EQ(e->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(FilterEnumeratorTest, CloneKeepsPositionAndInterface) {
    add<MarkedFilter>(0, 0, 1);
    add(0, 0);
    add<MarkedFilter>(0, 0, 2);
    add<MarkedFilter>(0, 0, 3);
    IEnumFilters* e = marked();
    IBaseFilter* item = nullptr;
    ASSERT_EQ(e->Next(1, &item, nullptr), S_OK);
    // Works through the IBaseFilter type because every COM interface begins with the three
    // IUnknown methods.
    item->Release();
    IEnumFilters* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(marks(clone), (std::vector<int>{2, 3}));
    // The clone has been read to its end by now, and e still stands after mark 1: the two
    // positions are separate.
    EXPECT_EQ(marks(e), (std::vector<int>{2, 3}));
    clone->Reset();
    // Reset takes the clone to the start of the graph, not to the place where it was cloned.
    EXPECT_EQ(marks(clone), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(FilterEnumeratorTest, GraphChangeIsReportedUntilReset) {
    add<MarkedFilter>(0, 0, 1);
    add<MarkedFilter>(0, 0, 2);
    IEnumFilters* e = marked();
    IBaseFilter* item = nullptr;
    ASSERT_EQ(e->Next(1, &item, nullptr), S_OK);
    item->Release();
    // Adding a filter changes the graph's version, which makes enumerators created earlier out of
    // date.
    add<MarkedFilter>(0, 0, 3);
    ULONG fetched = 4;
    EXPECT_EQ(e->Next(1, &item, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Reset(), S_OK);
    // Reset takes in the graph as it is now, so the filter added during the walk appears too.
    EXPECT_EQ(marks(e), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(FilterEnumeratorTest, ArgumentChecks) {
    add<MarkedFilter>(0, 0, 1);
    add<MarkedFilter>(0, 0, 2);
    EXPECT_EQ(EnumFiltersWithInterface(graph, &IID_ITestMark, nullptr), E_POINTER);
    // A pointer that is not null and never followed: it shows that a failed call clears the
    // output.
    IEnumFilters* e = reinterpret_cast<IEnumFilters*>(1);
    EXPECT_EQ(EnumFiltersWithInterface(graph, nullptr, &e), E_POINTER);
    EXPECT_EQ(e, nullptr);
    e = reinterpret_cast<IEnumFilters*>(1);
    EXPECT_EQ(EnumFiltersWithInterface(nullptr, &IID_ITestMark, &e), E_POINTER);
    EXPECT_EQ(e, nullptr);
    graph->enumFiltersResult = E_UNEXPECTED;
    e = reinterpret_cast<IEnumFilters*>(1);
    // The graph's own error code must come through unchanged.
    EXPECT_EQ(EnumFiltersWithInterface(graph, &IID_ITestMark, &e), E_UNEXPECTED);
    EXPECT_EQ(e, nullptr);
    // Has to be put back before marked(), which expects the creation to succeed.
    graph->enumFiltersResult = S_OK;

    e = marked();
    IBaseFilter* items[2] = {};
    // With more than one item asked for and no count, the caller could not tell how many were
    // stored, so the call is refused.
    EXPECT_EQ(e->Next(2, items, nullptr), E_POINTER);
    ULONG fetched = 6;
    EXPECT_EQ(e->Next(0, items, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    EXPECT_EQ(e->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    void* got = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IEnumFilters, &got), S_OK);
    // The same object answers, with one more reference, which the next line gives back.
    EXPECT_EQ(got, static_cast<void*>(e));
    static_cast<IUnknown*>(got)->Release();
    EXPECT_EQ(e->QueryInterface(IID_IEnumPins, &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    // Nothing was taken by the calls that failed.
    EXPECT_EQ(marks(e), (std::vector<int>{1, 2}));
    EXPECT_EQ(e->Release(), 0u);
}

}  // namespace
