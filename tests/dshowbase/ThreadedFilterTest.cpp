// Filter and pin methods called from several threads at once, as a graph's application thread,
// its streaming threads and its clock do: state, connection and lookups stay consistent (run
// under tsan for the locking).
#include "TestFilters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ThreadedFilter, StateConnectionAndLookupsFromManyThreads) {
    TestFilter* source = TestFilter::create();
    TestFilter* sink = TestFilter::create();
    TestPin* out = source->addPin(u"Out", PINDIR_OUTPUT);
    TestPin* in = sink->addPin(u"In", PINDIR_INPUT);
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    out->offer(avi);
    out->accept(avi);
    in->accept(avi);

    constexpr int kRounds = 500;
    std::atomic<int> inconsistencies{0};
    std::vector<std::thread> threads;
    // Connects and disconnects; refused while the other thread has the filter paused.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            HRESULT hr = out->Connect(in, nullptr);
            if (hr != S_OK && hr != VFW_E_NOT_STOPPED) {
                inconsistencies++;
            }
            if (hr == S_OK) {
                while (out->Disconnect() == VFW_E_NOT_STOPPED) {
                    std::this_thread::yield();
                }
                in->Disconnect();
            }
        }
    });
    // Changes the source's state.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            source->Pause();
            FILTER_STATE state;
            source->GetState(0, &state);
            source->Stop();
        }
    });
    // Asks what a graph asks.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                IPin* peer = nullptr;
                HRESULT hr = out->ConnectedTo(&peer);
                if (hr == S_OK) {
                    if (peer != static_cast<IPin*>(in)) {
                        inconsistencies++;
                    }
                    peer->Release();
                } else if (hr != VFW_E_NOT_CONNECTED || peer != nullptr) {
                    inconsistencies++;
                }
                AM_MEDIA_TYPE type;
                if (out->ConnectionMediaType(&type) == S_OK) {
                    if (!IsEqualGUID(type.subtype, MEDIASUBTYPE_Avi)) {
                        inconsistencies++;
                    }
                    clearMediaType(&type);
                }
                IPin* found = nullptr;
                if (source->FindPin(u"Out", &found) != S_OK) {
                    inconsistencies++;
                } else {
                    found->Release();
                }
                FILTER_INFO info;
                source->QueryFilterInfo(&info);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(inconsistencies.load(), 0);
    EXPECT_FALSE(out->isConnected());
    EXPECT_FALSE(in->isConnected());
    EXPECT_EQ(source->base()->Release(), 0u);
    EXPECT_EQ(sink->base()->Release(), 0u);
}

}  // namespace
