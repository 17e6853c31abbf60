// Several threads enumerate while another changes the graph: each with enumerators of its own,
// and all of them on one shared enumerator. Run under tsan as well.
#include <graph/FilterEnumerators.h>
#include <graph/PinEnumerators.h>

#include <atomic>
#include <thread>

#include "GraphFixture.h"

using namespace kmm::graph;

namespace {

using Creator = HRESULT (*)(IFilterGraph*, IEnumPins**);

// Pairs a function that makes a pin enumerator with the direction its pins must have. With
// checkDirection false the direction field is not looked at.
struct Kind {
    Creator creator;
    bool checkDirection;
    PIN_DIRECTION direction;
};
const Kind kKinds[] = {{EnumAllPins, false, PINDIR_INPUT},
                       {EnumInputPins, true, PINDIR_INPUT},
                       {EnumOutputPins, true, PINDIR_OUTPUT}};

// Takes every pin e yields, restarting when the graph changed under it; counts what came and
// the pins that had the wrong direction.
void walk(IEnumPins* e, const Kind& kind, std::atomic<int>& seen, std::atomic<int>& wrong) {
    IPin* got[3];
    // Bounded because a graph that keeps changing may never let a walk reach its end; after 50
    // tries it gives up without a failure. Pins counted before a restart are counted again, so the
    // total is exact only on a still graph.
    for (int attempts = 0; attempts < 50; ++attempts) {
        HRESULT hr;
        ULONG fetched = 0;
        // A short last batch comes with S_FALSE and must still be checked and released; only
        // S_FALSE with nothing fetched is the end.
        while ((hr = e->Next(3, got, &fetched)) == S_OK || (hr == S_FALSE && fetched > 0)) {
            for (ULONG i = 0; i < fetched; ++i) {
                PIN_DIRECTION direction;
                if (FAILED(got[i]->QueryDirection(&direction)) ||
                    (kind.checkDirection && direction != kind.direction)) {
                    ++wrong;
                }
                got[i]->Release();
                ++seen;
            }
        }
        if (hr == S_FALSE) return;
        EXPECT_EQ(hr, VFW_E_ENUM_OUT_OF_SYNC);
        // The graph may change again between the restart and the move to the first filter.
        HRESULT reset = e->Reset();
        EXPECT_TRUE(reset == S_OK || reset == VFW_E_ENUM_OUT_OF_SYNC) << reset;
    }
}

class ThreadedEnumerationTest : public GraphFixture {};

TEST_F(ThreadedEnumerationTest, EnumeratorsWhileTheGraphChanges) {
    TestFilter* source = add(0, 1);
    for (int i = 0; i < 4; ++i) add(1, 1);
    add<MarkedFilter>(1, 0, 5);
    std::vector<TestFilter*> pool;
    // These filters stay outside the graph until the changer adds them, one at a time.
    for (int i = 0; i < 4; ++i) pool.push_back(make<MarkedFilter>(1, 1, i));
    // Compared at the end to prove that every passing filter left and that the order of the rest
    // is unchanged.
    const std::vector<IBaseFilter*> before = graph->filters();

    IEnumPins* shared = nullptr;
    ASSERT_EQ(EnumOutputPins(graph, &shared), S_OK);

    std::atomic<bool> changing{true};
    std::atomic<int> seen{0};
    std::atomic<int> wrong{0};
    std::atomic<int> marks{0};
    std::thread changer([&] {
        // Each pass changes the filter list twice, once by adding and once by removing, so
        // enumerators go stale all the time.
        for (int i = 0; i < 2000; ++i) {
            TestFilter* f = pool[i % pool.size()];
            EXPECT_EQ(graph->AddFilter(f->base(), u"passing"), S_OK);
            EXPECT_EQ(graph->ConnectDirect(pin(source, 0), pin(f, 0), nullptr), S_OK);
            // Both ends are disconnected, as each pin keeps its own connection; otherwise the
            // source could not connect again in the next pass.
            EXPECT_EQ(graph->Disconnect(pin(source, 0)), S_OK);
            EXPECT_EQ(graph->Disconnect(pin(f, 0)), S_OK);
            EXPECT_EQ(graph->RemoveFilter(f->base()), S_OK);
        }
        changing = false;
    });
    std::vector<std::thread> walkers;
    for (int t = 0; t < 3; ++t) {
        walkers.emplace_back([&, t] {
            int rounds = 0;
            // At least 20 rounds run even if the changer finishes before this thread starts.
            while (changing || rounds < 20) {
                ++rounds;
                // The offset t gives the three threads different kinds in the same round: in round
                // 1 they take entries 1, 2 and 0.
                const Kind& kind = kKinds[(rounds + t) % 3];
                IEnumPins* own = nullptr;
                EXPECT_EQ(kind.creator(graph, &own), S_OK);
                walk(own, kind, seen, wrong);
                IEnumPins* clone = nullptr;
                if (SUCCEEDED(own->Clone(&clone))) {
                    // The clone starts where the finished walk stopped, so it is put back to the
                    // start. A failure here is left for walk to deal with.
                    clone->Reset();
                    walk(clone, kind, seen, wrong);
                    clone->Release();
                }
                own->Release();

                IEnumFilters* filters = nullptr;
                EXPECT_EQ(EnumFiltersWithInterface(graph, &IID_ITestMark, &filters), S_OK);
                IBaseFilter* item = nullptr;
                while (filters->Next(1, &item, nullptr) == S_OK) {
                    // The enumerator is expected to hand out pointers to the requested interface
                    // in IBaseFilter slots, hence the cast. Release through item still works
                    // because every COM interface begins with the IUnknown methods.
                    marks += reinterpret_cast<ITestMark*>(item)->mark() >= 0;
                    item->Release();
                }
                filters->Release();

                // All threads on one enumerator: its lock keeps each call whole.
                IPin* one[2];
                ULONG fetched = 0;
                HRESULT hr = shared->Next(2, one, &fetched);
                for (ULONG i = 0; i < fetched; ++i) {
                    PIN_DIRECTION direction;
                    if (FAILED(one[i]->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
                        ++wrong;
                    one[i]->Release();
                }
                // The end and a changed graph are treated alike, and the restart moves the
                // position for all threads.
                if (hr != S_OK) shared->Reset();
                shared->Skip(1);
                IEnumPins* sharedClone = nullptr;
                if (SUCCEEDED(shared->Clone(&sharedClone))) {
                    // The shared enumerator lists output pins, so its clone is checked against the
                    // output entry.
                    walk(sharedClone, kKinds[2], seen, wrong);
                    sharedClone->Release();
                }
            }
        });
    }
    changer.join();
    for (std::thread& w : walkers) w.join();
    // Zero shows that no thread kept a reference; this can be asked only after all the walkers are
    // joined.
    EXPECT_EQ(shared->Release(), 0u);

    EXPECT_EQ(wrong, 0);
    EXPECT_GT(seen, 0);
    EXPECT_GT(marks, 0);
    EXPECT_EQ(graph->filters(), before);
    // Once the graph is still, a walk sees every pin of it.
    IEnumPins* all = nullptr;
    ASSERT_EQ(EnumAllPins(graph, &all), S_OK);
    std::atomic<int> finalCount{0};
    walk(all, kKinds[0], finalCount, wrong);
    // One pin of the source, two on each of the four middle filters and one on the marked filter:
    // 10.
    EXPECT_EQ(finalCount, 1 + 4 * 2 + 1);
    all->Release();
}

}  // namespace
