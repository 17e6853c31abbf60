// IKoraMovie on an outer object of the tests' own: what each slot reaches, the whole-graph
// operations' order of calls, and creation against outer objects that lack a graph interface.
#include <gtest/gtest.h>

#include <functional>

#include "OuterGraph.h"

namespace {

// Puts the extension inside a scripted outer graph and holds its IKoraMovie for the length of a
// test. A test sets a duration or an answer per method on the outer graph, calls a slot, and reads
// back the outer graph's log of calls as text. That log shows both the arguments and the order of
// calls.
class Slots : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(outer.aggregate(), S_OK);
        movie = outer.movie();
        ASSERT_NE(movie, nullptr);
        // Emptied last, so that a test's call counts don't depend on what creation logged.
        outer.calls.clear();
    }
    void TearDown() override {
        // Runs before the outer graph, a member, is destroyed. The pointer is still null if SetUp
        // stopped early.
        if (movie) movie->Release();
    }

    // GoogleTest builds a new fixture for each test, so answers set in one don't reach the next.
    OuterGraph outer;
    IKoraMovie* movie = nullptr;
};

// Writes a pointer as a decimal number, the form the log uses: 0x1000 becomes "4096".
std::string addr(const void* p) {
    return std::to_string(reinterpret_cast<uintptr_t>(p));
}

// Each forwarded slot reaches the named method of the right interface with the same arguments,
// and gives back that method's own result (a distinct success code per method).
TEST_F(Slots, ForwardsReachTheNamedMethodWithTheArguments) {
    // Made-up addresses with no object behind them. They work only while the slot and the outer
    // graph pass them on as plain values and never dereference them.
    auto* filter = reinterpret_cast<IBaseFilter*>(0x1000);
    auto* out = reinterpret_cast<IPin*>(0x2000);
    auto* in = reinterpret_cast<IPin*>(0x3000);
    auto* type = reinterpret_cast<const AM_MEDIA_TYPE*>(0x4000);
    IEnumFilters* filters = nullptr;
    IBaseFilter* found = nullptr;
    OAFilterState state = 0;
    OAEVENT event = 0;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    REFTIME time = 0;
    double rate = 0;
    // The method name selects the answer to script; expected is the complete log line, arguments
    // included.
    struct Case {
        const char* method;
        std::function<HRESULT(IKoraMovie*)> call;
        std::string expected;
    };
    // Two slots add an argument of their own. RenderFile passes null as the second one, and
    // AddSourceFilter passes the file name twice, the second time as the filter's name.
    // Floating-point arguments are compared as std::to_string prints them, so 1.5 is "1.500000".
    const Case cases[] = {
        {"AddFilter", [&](IKoraMovie* m) { return m->AddFilter(filter, u"name"); },
         "AddFilter " + addr(filter) + " name"},
        {"RemoveFilter", [&](IKoraMovie* m) { return m->RemoveFilter(filter); },
         "RemoveFilter " + addr(filter)},
        {"FindFilterByName", [&](IKoraMovie* m) { return m->FindFilterByName(u"f", &found); },
         "FindFilterByName f " + addr(&found)},
        {"ConnectDirect", [&](IKoraMovie* m) { return m->ConnectDirect(out, in, type); },
         "ConnectDirect " + addr(out) + " " + addr(in) + " " + addr(type)},
        {"Reconnect", [&](IKoraMovie* m) { return m->Reconnect(out); }, "Reconnect " + addr(out)},
        {"Disconnect", [&](IKoraMovie* m) { return m->Disconnect(in); }, "Disconnect " + addr(in)},
        {"SetDefaultSyncSource", [&](IKoraMovie* m) { return m->SetDefaultSyncSource(); },
         "SetDefaultSyncSource"},
        {"Connect", [&](IKoraMovie* m) { return m->Connect(out, in); },
         "Connect " + addr(out) + " " + addr(in)},
        {"Render", [&](IKoraMovie* m) { return m->Render(out); }, "Render " + addr(out)},
        {"Run", [&](IKoraMovie* m) { return m->Run(); }, "Run"},
        {"Pause", [&](IKoraMovie* m) { return m->Pause(); }, "Pause"},
        {"Stop", [&](IKoraMovie* m) { return m->Stop(); }, "Stop"},
        {"GetState", [&](IKoraMovie* m) { return m->GetState(250, &state); },
         "GetState 250 " + addr(&state)},
        {"RenderFile", [&](IKoraMovie* m) { return m->RenderFile(u"a.avi"); },
         "RenderFile a.avi null"},
        {"AddSourceFilter", [&](IKoraMovie* m) { return m->AddSourceFilter(u"a.avi", &found); },
         "AddSourceFilter a.avi a.avi " + addr(&found)},
        {"GetEventHandle", [&](IKoraMovie* m) { return m->GetEventHandle(&event); },
         "GetEventHandle " + addr(&event)},
        {"GetEvent", [&](IKoraMovie* m) { return m->GetEvent(&code, &p1, &p2, 40); },
         "GetEvent " + addr(&code) + " " + addr(&p1) + " " + addr(&p2) + " 40"},
        {"WaitForCompletion", [&](IKoraMovie* m) { return m->WaitForCompletion(70, &code); },
         "WaitForCompletion 70 " + addr(&code)},
        {"CancelDefaultHandling", [&](IKoraMovie* m) { return m->CancelDefaultHandling(3); },
         "CancelDefaultHandling 3"},
        {"RestoreDefaultHandling", [&](IKoraMovie* m) { return m->RestoreDefaultHandling(5); },
         "RestoreDefaultHandling 5"},
        {"FreeEventParams", [&](IKoraMovie* m) { return m->FreeEventParams(1, 22, 33); },
         "FreeEventParams 1 22 33"},
        {"get_Duration", [&](IKoraMovie* m) { return m->get_Duration(&time); },
         "get_Duration " + addr(&time)},
        {"put_CurrentPosition", [&](IKoraMovie* m) { return m->put_CurrentPosition(1.5); },
         "put_CurrentPosition " + std::to_string(1.5)},
        {"get_CurrentPosition", [&](IKoraMovie* m) { return m->get_CurrentPosition(&time); },
         "get_CurrentPosition " + addr(&time)},
        {"get_StopTime", [&](IKoraMovie* m) { return m->get_StopTime(&time); },
         "get_StopTime " + addr(&time)},
        {"put_StopTime", [&](IKoraMovie* m) { return m->put_StopTime(2.25); },
         "put_StopTime " + std::to_string(2.25)},
        {"get_PrerollTime", [&](IKoraMovie* m) { return m->get_PrerollTime(&time); },
         "get_PrerollTime " + addr(&time)},
        {"put_PrerollTime", [&](IKoraMovie* m) { return m->put_PrerollTime(0.125); },
         "put_PrerollTime " + std::to_string(0.125)},
        {"put_Rate", [&](IKoraMovie* m) { return m->put_Rate(0.5); },
         "put_Rate " + std::to_string(0.5)},
        {"get_Rate", [&](IKoraMovie* m) { return m->get_Rate(&rate); }, "get_Rate " + addr(&rate)},
    };
    // Incremented before each use: AddFilter answers 0x00040101, RemoveFilter 0x00040102 and so
    // on. The top bit stays clear, so these are success codes, and a slot that flattened its
    // result to S_OK would fail.
    HRESULT distinct = 0x00040100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        outer.answer(c.method, ++distinct);
        outer.calls.clear();
        EXPECT_EQ(c.call(movie), distinct);
        // Exactly one call: a slot that also reached another method would fail here.
        ASSERT_EQ(outer.calls.size(), 1u);
        EXPECT_EQ(outer.calls[0], c.expected);
    }
    // EnumFilters hands out the graph's own enumerator.
    outer.calls.clear();
    // Kept out of the table because a real enumerator comes back and must be released. The logged
    // address is that of the local variable, so the caller's own pointer was passed through.
    ASSERT_EQ(movie->EnumFilters(&filters), S_OK);
    ASSERT_NE(filters, nullptr);
    EXPECT_EQ(outer.calls, std::vector<std::string>{"EnumFilters " + addr(&filters)});
    filters->Release();
}

TEST_F(Slots, RunToCompletionOnAnEmptyGraphNeitherRunsNorStops) {
    // A duration of 0 means there is nothing to play, so the duration query is the only call and
    // its S_OK is the result.
    outer.duration = 0.0;
    EXPECT_EQ(movie->RunToCompletion(), S_OK);
    ASSERT_EQ(outer.calls.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the line is an address inside the
    // extension, which the test can't know.
    EXPECT_EQ(outer.calls[0].rfind("get_Duration", 0), 0u);
}

TEST_F(Slots, RunToCompletionRunsWaitsWithoutLimitAndStops) {
    outer.duration = 3.5;
    // Run's own success code comes back, not the wait's or Stop's.
    outer.answer("Run", S_FALSE);
    // The wait and Stop are made to fail, so either result leaking out would differ from Run's
    // S_FALSE. S_FALSE is still a success code, so the wait does take place.
    outer.answer("WaitForCompletion", E_ABORT);
    outer.answer("Stop", E_FAIL);
    EXPECT_EQ(movie->RunToCompletion(), S_FALSE);
    // The first of the four calls is the duration query.
    ASSERT_EQ(outer.calls.size(), 4u);
    EXPECT_EQ(outer.calls[1], "Run");
    // -1 is the infinite timeout. The space after it ends the number, and the address that follows
    // is left unchecked.
    EXPECT_EQ(outer.calls[2].rfind("WaitForCompletion -1 ", 0), 0u) << outer.calls[2];
    EXPECT_EQ(outer.calls[3], "Stop");
}

TEST_F(Slots, RunToCompletionWhoseRunFailsStillStops) {
    // A duration above 0, so the sequence gets as far as Run.
    outer.duration = 1.0;
    outer.answer("Run", VFW_E_NOT_CONNECTED);
    EXPECT_EQ(movie->RunToCompletion(), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(outer.calls.size(), 3u);
    EXPECT_EQ(outer.calls[1], "Run");
    // A failed Run skips only the wait. Stop is still called, and Run's error is what the caller
    // gets.
    EXPECT_EQ(outer.calls[2], "Stop") << "no wait for a graph that did not run";
}

TEST_F(Slots, RunToCompletionReturnsAFailedDurationQueryWithoutRunning) {
    // The nonzero duration rules out the empty-graph path: only the failed query can be what
    // prevents the run.
    outer.duration = 10.0;
    outer.answer("get_Duration", E_NOTIMPL);
    EXPECT_EQ(movie->RunToCompletion(), E_NOTIMPL);
    EXPECT_EQ(outer.calls.size(), 1u);
}

TEST_F(Slots, RenderFileAndRunWithAFileThatCannotBeRenderedDoesNotRun) {
    // Had the run been tried, this duration would have let it reach Run and show up in the log.
    outer.duration = 5.0;
    outer.answer("RenderFile", VFW_E_CANNOT_RENDER);
    EXPECT_EQ(movie->RenderFileAndRun(u"broken.avi"), VFW_E_CANNOT_RENDER);
    std::vector<std::string> graphCalls;
    // The clean-up's walks over the filters are left out, so the check holds however many there
    // are. What remains must be the render alone, without even a duration query.
    for (const std::string& call : outer.calls)
        if (call.rfind("EnumFilters", 0) != 0) graphCalls.push_back(call);
    EXPECT_EQ(graphCalls, std::vector<std::string>{"RenderFile broken.avi null"});
}

TEST_F(Slots, RenderFileAndRunRendersCleanlyThenRuns) {
    outer.duration = 5.0;
    EXPECT_EQ(movie->RenderFileAndRun(u"good.avi"), S_OK);
    std::vector<std::string> names;
    // Keeps the method name only. For a line without arguments, such as "Run", find gives npos and
    // substr returns the whole line.
    for (const std::string& call : outer.calls) names.push_back(call.substr(0, call.find(' ')));
    // The clean-ups walk the graph before and after the render; then the run.
    const std::vector<std::string> expected = {"EnumFilters",  "RenderFile", "EnumFilters",
                                               "get_Duration", "Run",        "WaitForCompletion",
                                               "Stop"};
    EXPECT_EQ(names, expected);
}

TEST_F(Slots, RenderOutputPinsOnAGraphWithoutFiltersRendersNothing) {
    EXPECT_EQ(movie->RenderOutputPins(), S_OK);
    EXPECT_TRUE(outer.rendered.empty());
    // The graph's filter enumerator failing is the result.
    outer.answer("EnumFilters", E_OUTOFMEMORY);
    // The failure comes back unchanged, and no pin has been rendered.
    EXPECT_EQ(movie->RenderOutputPins(), E_OUTOFMEMORY);
    EXPECT_TRUE(outer.rendered.empty());
}

TEST_F(Slots, WholeGraphOperationsOnAGraphWithoutFilters) {
    EXPECT_EQ(movie->RemoveAllFilters(), S_OK);
    IEnumFilters* filters = nullptr;
    // An empty result is still a success with a usable enumerator, not an error or a null pointer.
    ASSERT_EQ(movie->EnumFiltersWithInterface(IID_IVideoWindow, &filters), S_OK);
    ASSERT_NE(filters, nullptr);
    IBaseFilter* item = nullptr;
    // Starts at 7 so that the 0 checked below must have been written by Next.
    ULONG fetched = 7;
    EXPECT_EQ(filters->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    filters->Release();
    using Make = HRESULT (IKoraMovie::*)(IEnumPins**);
    // The three pin enumerations share one signature, so a member pointer runs the same checks on
    // each.
    for (Make make :
         {&IKoraMovie::EnumAllPins, &IKoraMovie::EnumInputPins, &IKoraMovie::EnumOutputPins}) {
        IEnumPins* pins = nullptr;
        ASSERT_EQ((movie->*make)(&pins), S_OK);
        ASSERT_NE(pins, nullptr);
        IPin* pin = nullptr;
        fetched = 7;
        EXPECT_EQ(pins->Next(1, &pin, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        pins->Release();
    }
}

TEST_F(Slots, NullOutPointersAreRefused) {
    EXPECT_EQ(movie->EnumFiltersWithInterface(IID_IVideoWindow, nullptr), E_POINTER);
    EXPECT_EQ(movie->EnumAllPins(nullptr), E_POINTER);
    EXPECT_EQ(movie->EnumInputPins(nullptr), E_POINTER);
    EXPECT_EQ(movie->EnumOutputPins(nullptr), E_POINTER);
    // This call goes to the outer object, while the next one asks the extension's own inner
    // IUnknown. Both must refuse null.
    EXPECT_EQ(movie->QueryInterface(IID_IKoraMovie, nullptr), E_POINTER);
    EXPECT_EQ(outer.inner->QueryInterface(IID_IKoraMovie, nullptr), E_POINTER);
}

// The interface's references are the outer object's; the extension itself keeps only the one
// its outer object holds.
TEST_F(Slots, ReferencesCountOnTheOuterObject) {
    ULONG before = outer.references();
    IKoraMovie* again = nullptr;
    // Asked through the inner IUnknown, yet the count that rises is the outer object's.
    ASSERT_EQ(outer.inner->QueryInterface(IID_IKoraMovie, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, movie);
    EXPECT_EQ(outer.references(), before + 1);
    again->AddRef();
    EXPECT_EQ(outer.references(), before + 2);
    again->Release();
    // The first Release undoes the AddRef, the second the QueryInterface, which brings the count
    // back to its start.
    again->Release();
    EXPECT_EQ(outer.references(), before);
    // Slots 0-2 reach the outer object: its interfaces come out of the extension's QueryInterface.
    IUnknown* identity = nullptr;
    ASSERT_EQ(movie->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM compares objects by their IUnknown, so the aggregate must show the outer object's and
    // not the inner one.
    EXPECT_EQ(identity, outer.identity());
    identity->Release();
}

// An outer object without one of the graph interfaces: creation fails with that query's own
// result, and leaves no reference on the outer object and no live object behind.
TEST(Creation, AnOuterObjectWithoutAGraphInterfaceFailsWithThatQuerysResult) {
    // Each missing interface has a refusal code of its own, so the result shows which query failed
    // and that its code was not replaced by a general one such as E_NOINTERFACE.
    const struct {
        const IID* missing;
        HRESULT refusal;
    } cases[] = {{&IID_IGraphBuilder, static_cast<HRESULT>(0x8004A001L)},
                 {&IID_IMediaControl, static_cast<HRESULT>(0x8004A002L)},
                 {&IID_IMediaEvent, static_cast<HRESULT>(0x8004A003L)},
                 {&IID_IMediaPosition, static_cast<HRESULT>(0x8004A004L)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        OuterGraph outer(c.missing, c.refusal);
        EXPECT_EQ(outer.aggregate(), c.refusal);
        EXPECT_EQ(outer.inner, nullptr);
        // Only the outer object's own first reference is left: those taken by the queries that
        // succeeded were given back.
        EXPECT_EQ(outer.references(), 1u);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
}

TEST(Creation, TheAggregatedObjectGoesWithItsOuterObject) {
    {
        OuterGraph outer;
        ASSERT_EQ(outer.aggregate(), S_OK);
        IKoraMovie* movie = outer.movie();
        ASSERT_NE(movie, nullptr);
        movie->Release();
        // The interface has been released, but the outer object still holds the extension, which
        // keeps the library in use.
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    // Leaving the block destroyed the outer object, and the extension went with it.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
