// The enumerators over the pins of every filter of a graph: order, batches, Skip, Clone, Reset,
// a graph that changes under the walk, and failures of the enumerators they wrap.
#include <graph/PinEnumerators.h>

#include <functional>

#include "GraphFixture.h"

using namespace kmm::graph;

namespace {

using Creator = HRESULT (*)(IFilterGraph*, IEnumPins**);

class PinEnumeratorTest : public GraphFixture {
  protected:
    // The caller owns the reference and must release it before TearDown; an enumerator still alive
    // could hold pins or filters.
    IEnumPins* create(Creator creator) {
        IEnumPins* e = nullptr;
        EXPECT_EQ(creator(graph, &e), S_OK);
        return e;
    }
    // Everything e yields in batches of batch, until Next stops giving S_OK; last is that result.
    std::vector<IPin*> drain(IEnumPins* e, ULONG batch, HRESULT* last = nullptr) {
        std::vector<IPin*> seen;
        // Sized to the batch exactly, as Next may store that many pointers.
        std::vector<IPin*> got(batch);
        HRESULT hr;
        do {
            // A wrong starting value, so a call that leaves the count unwritten is noticed.
            ULONG fetched = 77;
            hr = e->Next(batch, got.data(), &fetched);
            if (FAILED(hr)) {
                EXPECT_EQ(fetched, 0u);
                break;
            }
            EXPECT_LE(fetched, batch);
            // Runs before the result is tested, because S_FALSE can come with a last, partly
            // filled batch.
            for (ULONG i = 0; i < fetched; ++i) {
                seen.push_back(got[i]);
                // The pointers in seen stay good for comparison after this, since the fixture
                // holds every filter until the end.
                got[i]->Release();
            }
        } while (hr == S_OK);
        if (last) *last = hr;
        return seen;
    }
};

TEST_F(PinEnumeratorTest, OutputPinsOfLaterFiltersOnly) {
    add(1, 0);
    TestFilter* second = add(0, 2);
    IEnumPins* e = create(EnumOutputPins);
    IPin* got[10] = {};
    ULONG fetched = 0;
    // The first filter has no output, so the walk must move on to the second by itself. Ten asked
    // for and two found gives S_FALSE.
    EXPECT_EQ(e->Next(10, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], pin(second, 0));
    EXPECT_EQ(got[1], pin(second, 1));
    releaseAll(got, fetched);
    EXPECT_EQ(e->Next(10, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(PinEnumeratorTest, EveryKindInGraphOrderWhateverTheBatch) {
    TestFilter* a = add(1, 1);
    TestFilter* b = add(2, 0);
    TestFilter* c = add(0, 1);
    add(0, 0);  // a filter without pins yields nothing and does not stop the walk
    TestFilter* d = add(1, 2);
    struct Case {
        const char* name;
        Creator creator;
        std::vector<IPin*> expected;
    };
    // Indexes follow the fixture's order, inputs first: d has its input at 0 and its outputs at 1
    // and 2.
    const Case cases[] = {
        {"all",
         EnumAllPins,
         {pin(a, 0), pin(a, 1), pin(b, 0), pin(b, 1), pin(c, 0), pin(d, 0), pin(d, 1), pin(d, 2)}},
        {"input", EnumInputPins, {pin(a, 0), pin(b, 0), pin(b, 1), pin(d, 0)}},
        {"output", EnumOutputPins, {pin(a, 1), pin(c, 0), pin(d, 1), pin(d, 2)}},
    };
    for (const Case& test : cases) {
        // The full list has 8 pins. A batch of 8 is filled exactly and gives S_OK, so the end
        // shows only on the following call; 3 makes batches straddle two filters; 20 takes all at
        // once.
        for (ULONG batch : {1u, 2u, 3u, 8u, 20u}) {
            SCOPED_TRACE(std::string(test.name) + " in batches of " + std::to_string(batch));
            IEnumPins* e = create(test.creator);
            HRESULT last = E_FAIL;
            EXPECT_EQ(drain(e, batch, &last), test.expected);
            EXPECT_EQ(last, S_FALSE);
            // Exhausted it stays so, and Reset gives the same sequence again.
            IPin* one = nullptr;
            ULONG fetched = 5;
            EXPECT_EQ(e->Next(1, &one, &fetched), S_FALSE);
            EXPECT_EQ(fetched, 0u);
            EXPECT_EQ(e->Reset(), S_OK);
            EXPECT_EQ(drain(e, batch), test.expected);
            EXPECT_EQ(e->Release(), 0u);
        }
    }
}

TEST_F(PinEnumeratorTest, NextArgumentsAndCountZero) {
    TestFilter* a = add(0, 1);
    TestFilter* b = add(0, 1);
    for (Creator creator : {EnumAllPins, EnumOutputPins}) {
        IEnumPins* e = create(creator);
        IPin* got[2] = {};
        ULONG fetched = 9;
        EXPECT_EQ(e->Next(0, got, &fetched), S_OK);
        EXPECT_EQ(fetched, 0u);
        // Neither this refusal nor the request for 0 pins may move the position: the next call
        // still gives the first filter's pin.
        EXPECT_EQ(e->Next(2, got, nullptr), E_POINTER);
        // One pin needs no count.
        EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
        EXPECT_EQ(got[0], pin(a, 0));
        got[0]->Release();
        // The same call form has to cross from the first filter to the second.
        EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
        EXPECT_EQ(got[0], pin(b, 0));
        got[0]->Release();
        EXPECT_EQ(e->Next(1, got, nullptr), S_FALSE);
        EXPECT_EQ(e->Clone(nullptr), E_POINTER);
        EXPECT_EQ(e->Release(), 0u);
    }
}

TEST_F(PinEnumeratorTest, CreationChecksAndGraphFailure) {
    for (Creator creator : {EnumAllPins, EnumInputPins, EnumOutputPins}) {
        EXPECT_EQ(creator(graph, nullptr), E_POINTER);
        // Not null and never followed, to show that a failed creation clears it.
        IEnumPins* e = reinterpret_cast<IEnumPins*>(1);
        EXPECT_EQ(creator(nullptr, &e), E_POINTER);
        EXPECT_EQ(e, nullptr);
        graph->enumFiltersResult = E_OUTOFMEMORY;
        e = reinterpret_cast<IEnumPins*>(1);
        EXPECT_EQ(creator(graph, &e), E_OUTOFMEMORY);
        EXPECT_EQ(e, nullptr);
        // Put back for the next creator, whose first checks should meet a working graph.
        graph->enumFiltersResult = S_OK;
    }
}

TEST_F(PinEnumeratorTest, EmptyGraphGivesAnEmptyEnumeratorAndClone) {
    for (Creator creator : {EnumAllPins, EnumInputPins, EnumOutputPins}) {
        IEnumPins* e = create(creator);
        IPin* got[3] = {};
        ULONG fetched = 4;
        EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        EXPECT_EQ(e->Skip(1), S_FALSE);
        EXPECT_EQ(e->Reset(), S_OK);
        IEnumPins* clone = nullptr;
        // There is no current filter to copy here, and cloning must still succeed.
        ASSERT_EQ(e->Clone(&clone), S_OK);
        EXPECT_EQ(clone->Next(3, got, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        EXPECT_EQ(clone->Release(), 0u);
        EXPECT_EQ(e->Release(), 0u);
    }
}

TEST_F(PinEnumeratorTest, FilteredSkipCrossesFiltersPlainSkipDoesNot) {
    TestFilter* a = add(1, 2);
    TestFilter* b = add(1, 2);
    IEnumPins* outputs = create(EnumOutputPins);
    // The outputs in order are a1, a2, b1 and b2. Three are passed, across the border between the
    // filters, and b2 is left.
    EXPECT_EQ(outputs->Skip(3), S_OK);
    IPin* got = nullptr;
    EXPECT_EQ(outputs->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, pin(b, 2));
    got->Release();
    EXPECT_EQ(outputs->Skip(1), S_FALSE);  // past the end
    EXPECT_EQ(outputs->Next(1, &got, nullptr), S_FALSE);
    EXPECT_EQ(outputs->Release(), 0u);

    IEnumPins* all = create(EnumAllPins);
    // Passes pins 0 and 1 of a and leaves its pin 2.
    EXPECT_EQ(all->Skip(2), S_OK);
    EXPECT_EQ(all->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, pin(a, 2));
    got->Release();
    all->Reset();
    // Four asked, three there in the first filter: the skip does not reach the second.
    EXPECT_EQ(all->Skip(4), S_FALSE);
    all->Reset();
    // Exactly the pins of the first filter, so the skip succeeds in full, and the move to b is
    // left to the next call.
    EXPECT_EQ(all->Skip(3), S_OK);
    EXPECT_EQ(all->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, pin(b, 0));
    got->Release();
    EXPECT_EQ(all->Release(), 0u);
}

TEST_F(PinEnumeratorTest, CloneContinuesFromTheSamePin) {
    TestFilter* a = add(1, 1);
    TestFilter* b = add(1, 1);
    for (Creator creator : {EnumAllPins, EnumInputPins}) {
        IEnumPins* e = create(creator);
        IPin* got[3] = {};
        ULONG fetched = 0;
        // Of four pins three are taken, which clones in the middle of b. Of two inputs one is
        // taken, which clones with the rest of the walk still in b.
        ULONG firstPart = creator == EnumAllPins ? 3 : 1;
        ASSERT_EQ(e->Next(firstPart, got, &fetched), S_OK);
        releaseAll(got, fetched);
        IEnumPins* clone = nullptr;
        ASSERT_EQ(e->Clone(&clone), S_OK);
        std::vector<IPin*> rest =
            creator == EnumAllPins ? std::vector<IPin*>{pin(b, 1)} : std::vector<IPin*>{pin(b, 0)};
        EXPECT_EQ(drain(clone, 2), rest);
        // The clone was read to its end first, and in other batch sizes; e must still give the
        // same remainder.
        EXPECT_EQ(drain(e, 1), rest);
        // The clone resets on its own to the whole sequence.
        EXPECT_EQ(clone->Reset(), S_OK);
        // Both filters have one input and one output: four pins in all, two of them inputs.
        EXPECT_EQ(drain(clone, 10).size(), creator == EnumAllPins ? 4u : 2u);
        EXPECT_EQ(clone->Release(), 0u);
        EXPECT_EQ(e->Release(), 0u);
    }
    (void)a;
}

TEST_F(PinEnumeratorTest, GraphChangeStopsTheWalkUntilReset) {
    TestFilter* a = add(1, 1);
    TestFilter* b = add(1, 1);
    IEnumPins* e = create(EnumAllPins);
    IPin* got[10] = {};
    // One pin only, so the walk stops inside a with its pin 1 still to come.
    ASSERT_EQ(e->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], pin(a, 0));
    got[0]->Release();
    TestFilter* c = add(0, 1);
    ULONG fetched = 7;
    // a's second pin comes from a's own enumerator, but the move to b fails: nothing is handed
    // out (the fixture checks that a's pin was given back).
    EXPECT_EQ(e->Next(10, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    // The error persists, so a caller cannot slip past the change by asking again.
    EXPECT_EQ(e->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Reset(), S_OK);
    // Reset starts over on the changed graph: pins already seen come again, and c is included.
    std::vector<IPin*> all = {pin(a, 0), pin(a, 1), pin(b, 0), pin(b, 1), pin(c, 0)};
    EXPECT_EQ(drain(e, 4), all);
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(PinEnumeratorTest, PinsAddedToTheCurrentFilterComeOnceEach) {
    TestFilter* a = add(1, 1);
    TestFilter* b = add(0, 1);
    IEnumPins* e = create(EnumAllPins);
    IPin* got = nullptr;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, pin(a, 0));
    got->Release();
    // The filter's own enumerator starts again, leaving out what it handed out already.
    a->addPin(u"Late", PINDIR_OUTPUT);
    // The late pin is pin 2 of a. Pin 0 was handed out before and must not return, and the walk
    // then goes on to b with no Reset, because only the filter changed and not the graph.
    std::vector<IPin*> rest = {pin(a, 1), pin(a, 2), pin(b, 0)};
    EXPECT_EQ(drain(e, 2), rest);
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(PinEnumeratorTest, FailingFilterPinsKeepTheFailureUntilReset) {
    TestFilter* a = add(0, 1);
    add<PinlessFailingFilter>(0, 0);
    add(0, 1);
    IEnumPins* e = create(EnumOutputPins);
    IPin* got[4] = {};
    ULONG fetched = 3;
    // The pin of a is found before the second filter fails. It must be released again and the
    // count set to 0, since the caller gets nothing with an error.
    EXPECT_EQ(e->Next(4, got, &fetched), E_FAIL);
    EXPECT_EQ(fetched, 0u);
    // The failure is remembered: the walk does not pass on to the third filter, which has an
    // output to give.
    EXPECT_EQ(e->Next(4, got, &fetched), E_FAIL);
    EXPECT_EQ(e->Reset(), S_OK);
    // Asking for one pin stops at a, before the failing filter is reached, so this succeeds.
    EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(got[0], pin(a, 0));
    got[0]->Release();
    EXPECT_EQ(e->Release(), 0u);
}

TEST_F(PinEnumeratorTest, AnswersForItsOwnInterfaceOnly) {
    add(1, 1);
    for (Creator creator : {EnumAllPins, EnumInputPins, EnumOutputPins}) {
        IEnumPins* e = create(creator);
        void* got = nullptr;
        EXPECT_EQ(e->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        ASSERT_EQ(e->QueryInterface(IID_IUnknown, &got), S_OK);
        EXPECT_EQ(got, static_cast<void*>(e));
        static_cast<IUnknown*>(got)->Release();
        ASSERT_EQ(e->QueryInterface(IID_IEnumPins, &got), S_OK);
        EXPECT_EQ(got, static_cast<void*>(e));
        static_cast<IUnknown*>(got)->Release();
        // Set to something other than null, so the check below shows that the refusal cleared it.
        got = e;
        EXPECT_EQ(e->QueryInterface(IID_IEnumFilters, &got), E_NOINTERFACE);
        EXPECT_EQ(got, nullptr);
        // Exactly 2 shows that the enumerator started with one reference and that both answers
        // above were given back.
        EXPECT_EQ(e->AddRef(), 2u);
        EXPECT_EQ(e->Release(), 1u);
        EXPECT_EQ(e->Release(), 0u);
    }
}

}  // namespace
