// Filters and pins of the framework: connection with type agreement and its refusals,
// disconnection, state changes, lookup and information, through the COM interfaces a graph uses.
#include "TestFilters.h"

#include <dshowbase/MediaTypes.h>
#include <dshowbase/WideStrings.h>
#include <gtest/gtest.h>

namespace {

const WCHAR kOut[] = u"Out";
const WCHAR kIn[] = u"In";

// An output filter and an input filter with one pin each; both are released at the end, after
// the test has disconnected what it connected.
class FilterPinTest : public ::testing::Test {
  protected:
    // Each filter starts with one reference, owned by the fixture. Tests therefore read
    // references() == 1 as nothing outstanding.
    void SetUp() override {
        source = TestFilter::create();
        sink = TestFilter::create();
        out = source->addPin(kOut, PINDIR_OUTPUT);
        in = sink->addPin(kIn, PINDIR_INPUT);
    }
    void TearDown() override {
        // A connected pin holds a reference on the peer's filter, so both ends must let go before
        // the releases below can reach 0. On a pin that was never connected the call only returns
        // S_FALSE. A test must leave its filters stopped, because Disconnect is refused otherwise
        // and the reference would stay.
        out->Disconnect();
        in->Disconnect();
        EXPECT_EQ(source->base()->Release(), 0u);
        EXPECT_EQ(sink->base()->Release(), 0u);
    }

    TestFilter* source = nullptr;
    TestFilter* sink = nullptr;
    // The pins are borrowed pointers. Their references are counted on the owning filter, so they
    // need no release of their own and must not be used after it is gone.
    TestPin* out = nullptr;
    TestPin* in = nullptr;

    // The output offers an AVI stream and both ends take it.
    AM_MEDIA_TYPE offerAviBothTake() {
        // A type succeeds only if one pin offers it and both pins accept it. Offering does not
        // imply accepting, which is why the output gets both calls.
        AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
        out->offer(avi);
        out->accept(avi);
        in->accept(avi);
        return avi;
    }
};

TEST_F(FilterPinTest, ConnectAgreesOnTheFirstOfferedTypeTheInputTakes) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    AM_MEDIA_TYPE wave = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    out->offer(avi);
    out->offer(wave);
    out->accept(avi);
    out->accept(wave);
    // AVI is offered first and the output takes it, but the input does not. Connect has to carry
    // on after that refusal and settle on WAVE.
    in->accept(wave);

    // A null type leaves the choice entirely to the two pins.
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    EXPECT_TRUE(out->isConnected());
    EXPECT_TRUE(in->isConnected());
    EXPECT_TRUE(IsEqualGUID(out->connectionType().subtype, MEDIASUBTYPE_WAVE));
    EXPECT_TRUE(IsEqualGUID(in->connectionType().subtype, MEDIASUBTYPE_WAVE));

    IPin* peer = nullptr;
    ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(out));
    // ConnectedTo hands out a counted pointer. Without this release the reference count checked
    // below would be one too high.
    peer->Release();

    AM_MEDIA_TYPE got;
    ASSERT_EQ(in->ConnectionMediaType(&got), S_OK);
    EXPECT_TRUE(IsEqualGUID(got.subtype, MEDIASUBTYPE_WAVE));
    // ConnectionMediaType fills a record that the caller owns, so its contents have to be cleared
    // here.
    clearMediaType(&got);

    // A connection counts on the peer's filter; disconnecting gives the reference back.
    EXPECT_EQ(sink->references(), 2);
    // Each Disconnect undoes one end only: the second call still returns S_OK, where an
    // unconnected pin would return S_FALSE. The sink's count falls from 2, the fixture's reference
    // plus the one held by out, to 1.
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(sink->references(), 1);
    EXPECT_FALSE(out->isConnected());
}

TEST_F(FilterPinTest, ConnectTriesThePeersTypesBeforeItsOwn) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    AM_MEDIA_TYPE wave = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    // Each pin offers a different type and both accept both, so the agreed type reveals whose list
    // was tried first. AVI can only have come from the input.
    in->offer(avi);
    out->offer(wave);
    out->accept(avi);
    out->accept(wave);
    in->accept(avi);
    in->accept(wave);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(out->connectionType().subtype, MEDIASUBTYPE_Avi));
}

TEST_F(FilterPinTest, APartialTypeLimitsTheCandidates) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    AM_MEDIA_TYPE wave = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    out->offer(avi);
    out->offer(wave);
    out->accept(avi);
    out->accept(wave);
    in->accept(avi);
    in->accept(wave);
    // Major and subtype named, no format type: a partial type that only WAVE matches.
    AM_MEDIA_TYPE partial = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    // With a null type AVI would win here, as it is first in the list and both pins take it. The
    // partial type removes it from the candidates, leaving WAVE.
    ASSERT_EQ(out->Connect(in, &partial), S_OK);
    EXPECT_TRUE(IsEqualGUID(out->connectionType().subtype, MEDIASUBTYPE_WAVE));
}

TEST_F(FilterPinTest, AFullTypeIsTriedAloneAndItsRefusalReported) {
    // Major type, subtype and format type are all named, which makes this a full type rather than
    // a pattern to match candidates against.
    AM_MEDIA_TYPE full = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    out->accept(full);
    // The input takes nothing: the type is refused, not replaced by another.
    out->offer(makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo));
    in->accept(makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    // The code tells two outcomes apart. A refused full type gives VFW_E_TYPE_NOT_ACCEPTED, while
    // a search that runs out of candidates gives VFW_E_NO_ACCEPTABLE_TYPES, as in the next test.
    EXPECT_EQ(out->Connect(in, &full), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(out->isConnected());
    EXPECT_FALSE(in->isConnected());
    // The failed attempt must not leave a reference on the peer's filter.
    EXPECT_EQ(sink->references(), 1);
}

TEST_F(FilterPinTest, NoTypeBothTakeGivesNoAcceptableTypes) {
    out->offer(makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi));
    out->accept(makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi));
    in->accept(makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE));
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(out->isConnected());
    EXPECT_FALSE(in->isConnected());
    // Even when no type fits, the output has to let go of the peer it was trying, and peerReleases
    // shows that this happened at least once.
    EXPECT_GT(out->peerReleases, 0);
}

TEST_F(FilterPinTest, ARealFailureOfTheInputIsReportedInsteadOfNoAcceptableTypes) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    out->offer(avi);
    out->accept(avi);
    // The input accepts no type here and answers with this code. Running out of memory says
    // nothing about the type, so Connect must pass it on instead of reporting that no type fits.
    in->refusal = E_OUTOFMEMORY;
    EXPECT_EQ(out->Connect(in, nullptr), E_OUTOFMEMORY);
    EXPECT_FALSE(out->isConnected());
}

TEST_F(FilterPinTest, AFailedFinishUndoesBothSides) {
    offerAviBothTake();
    // Both ends agree on AVI, so only this result can make Connect fail, at a point where the type
    // is already settled.
    out->finishResult = VFW_E_NO_TRANSPORT;
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_TRANSPORT);
    EXPECT_FALSE(out->isConnected());
    EXPECT_FALSE(in->isConnected());
    // Each end holds a reference on the other's filter while connected. Both counts back at 1
    // prove that the input was undone too, not only the pin whose Connect failed.
    EXPECT_EQ(sink->references(), 1);
    EXPECT_EQ(source->references(), 1);
}

TEST_F(FilterPinTest, ConnectionRefusals) {
    AM_MEDIA_TYPE avi = offerAviBothTake();
    EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(nullptr, &avi), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(out, nullptr), E_POINTER);

    // Same direction on both ends.
    TestPin* secondOut = sink->addPin(u"Out2", PINDIR_OUTPUT);
    EXPECT_EQ(out->Connect(secondOut, nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(secondOut->isConnected());
    // The input is handed itself as the connecting pin. Two inputs are refused just as two outputs
    // are above.
    EXPECT_EQ(in->ReceiveConnection(in, &avi), VFW_E_INVALID_DIRECTION);

    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    // Type and direction would still fit, so the existing connection is the only ground for
    // refusal. TearDown then takes that connection apart.
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(in->ReceiveConnection(out, &avi), VFW_E_ALREADY_CONNECTED);
}

TEST_F(FilterPinTest, ReceiveConnectionMapsRefusalsToTypeNotAccepted) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    // S_FALSE is a success code to SUCCEEDED, yet it means no here, so the answer has to be
    // compared with S_OK. Ordinary refusals all become VFW_E_TYPE_NOT_ACCEPTED, while
    // E_OUTOFMEMORY passes through, so a connecting pin can tell a type it should skip from a
    // failure it should report.
    struct Case {
        HRESULT refusal;
        HRESULT expected;
    } cases[] = {
        {S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
        {E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
        {E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
        {E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        in->refusal = c.refusal;
        // ReceiveConnection is called directly, without Connect on the output, so the result is
        // the input's own mapping. The refusal is printed in hex to identify the failing row.
        EXPECT_EQ(in->ReceiveConnection(out, &avi), c.expected) << std::hex << c.refusal;
        // A connection left behind would also make the next round fail with
        // VFW_E_ALREADY_CONNECTED.
        EXPECT_FALSE(in->isConnected());
    }
}

TEST_F(FilterPinTest, PinsConnectAndDisconnectOnlyWhileStopped) {
    offerAviBothTake();
    // Only the output's filter runs and the sink stays stopped. The state of the pin's own filter
    // is enough to refuse the connection.
    ASSERT_EQ(source->Run(0), S_OK);
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(source->Stop(), S_OK);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    // The refusal has to leave the connection whole, not half undone.
    EXPECT_TRUE(out->isConnected());
    // The filter must be stopped again, or the Disconnect in TearDown would be refused and the
    // references would remain.
    ASSERT_EQ(source->Stop(), S_OK);
}

TEST_F(FilterPinTest, DisconnectAndConnectedToOnAnUnconnectedPin) {
    EXPECT_EQ(out->Disconnect(), S_FALSE);
    // The non-null marker shows that the failing call itself writes null, so a caller never keeps
    // a stale pointer.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    AM_MEDIA_TYPE type;
    // The fill pattern makes the checks below meaningful: each expected value must have been
    // written by the failing call. What it leaves is an empty type with a sample size of 1 and no
    // format block.
    memset(&type, 0xCD, sizeof(type));
    EXPECT_EQ(out->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
    EXPECT_TRUE(IsEqualGUID(type.majortype, GUID_NULL));
    EXPECT_EQ(type.lSampleSize, 1u);
    EXPECT_EQ(type.pbFormat, nullptr);
}

TEST_F(FilterPinTest, StateChangesReachConnectedPinsOnly) {
    offerAviBothTake();
    // This pin is never connected. It belongs to the same filter as out, so its counters show
    // whether state changes skip unconnected pins.
    TestPin* idle = source->addPin(u"Idle", PINDIR_OUTPUT);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);

    // Running from stopped first activates the connected pin and then runs it, hence one
    // activation and one run. The start time 1234 must reach the pin unchanged.
    ASSERT_EQ(source->Run(1234), S_OK);  // through paused
    FILTER_STATE state;
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(out->activations, 1);
    EXPECT_EQ(out->runs, 1);
    EXPECT_EQ(out->runStart, 1234);
    EXPECT_EQ(idle->activations, 0);

    // A pin that fails to stop does not keep the filter from stopping; the failure is reported.
    out->deactivateResult = E_UNEXPECTED;
    // The error is returned although the state does change. A caller cannot conclude from a failed
    // Stop that the filter is still running.
    EXPECT_EQ(source->Stop(), E_UNEXPECTED);
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(out->deactivations, 1);

    // A pin that fails to activate keeps the filter stopped.
    out->activateResult = E_OUTOFMEMORY;
    EXPECT_EQ(source->Pause(), E_OUTOFMEMORY);
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    // Run from stopped has to activate the pins first, so it meets the same failure as Pause and
    // must not end up paused or running.
    EXPECT_EQ(source->Run(0), E_OUTOFMEMORY);
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterPinTest, FindPinIsExactAndCaseSensitive) {
    IPin* pin = nullptr;
    ASSERT_EQ(source->FindPin(u"Out", &pin), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(out));
    // FindPin returns a counted pointer, and the count is the filter's, so a missing release would
    // show up in TearDown.
    pin->Release();
    pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(source->FindPin(u"out", &pin), VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, nullptr);
    // A prefix and a name with a trailing space both miss, so the comparison covers the full
    // length of both strings.
    EXPECT_EQ(source->FindPin(u"Ou", &pin), VFW_E_NOT_FOUND);
    EXPECT_EQ(source->FindPin(u"Out ", &pin), VFW_E_NOT_FOUND);
}

TEST_F(FilterPinTest, PinInformation) {
    PIN_INFO info;
    ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
    // The pointer in the record carries a reference on the filter that the caller must release, as
    // done below.
    EXPECT_EQ(info.pFilter, sink->base());
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(wideCompare(info.achName, kIn), 0);
    info.pFilter->Release();

    LPWSTR id = nullptr;
    ASSERT_EQ(in->QueryId(&id), S_OK);
    EXPECT_EQ(wideCompare(id, kIn), 0);
    // The identifier is a separate string from the COM task allocator, and the caller frees it.
    CoTaskMemFree(id);

    PIN_DIRECTION direction;
    ASSERT_EQ(out->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);

    // A long name is cut to 127 units and terminated.
    std::u16string longName(300, u'x');
    // The name field holds 128 units, so of the 300 given 127 remain and the last place is the
    // terminator.
    TestPin* longPin = sink->addPin(longName.c_str(), PINDIR_INPUT);
    ASSERT_EQ(longPin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(wideLength(info.achName), 127u);
    info.pFilter->Release();
}

TEST_F(FilterPinTest, QueryAcceptReportsFailuresAsFalse) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    in->accept(avi);
    EXPECT_EQ(in->QueryAccept(&avi), S_OK);
    AM_MEDIA_TYPE wave = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    in->refusal = E_OUTOFMEMORY;
    // QueryAccept is a yes or no question, so even E_OUTOFMEMORY turns into S_FALSE. Connect
    // reports the same failure unchanged. A null type is still an error, not a no.
    EXPECT_EQ(in->QueryAccept(&wave), S_FALSE);
    EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
}

TEST_F(FilterPinTest, NewSegmentIsStored) {
    // A new pin starts with the largest 64-bit time as its stop, so the segment is open-ended
    // until NewSegment is called.
    EXPECT_EQ(in->segmentStop(), 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(in->NewSegment(10, 20, 2.0), S_OK);
    EXPECT_EQ(in->segmentStart(), 10);
    EXPECT_EQ(in->segmentStop(), 20);
    EXPECT_EQ(in->segmentRate(), 2.0);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
}

TEST_F(FilterPinTest, NullOutPointersAreRefusedFirst) {
    EXPECT_EQ(source->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(source->GetState(0, nullptr), E_POINTER);
    EXPECT_EQ(source->GetSyncSource(nullptr), E_POINTER);
    EXPECT_EQ(source->EnumPins(nullptr), E_POINTER);
    EXPECT_EQ(source->FindPin(u"Out", nullptr), E_POINTER);
    EXPECT_EQ(source->QueryFilterInfo(nullptr), E_POINTER);
    // No clock is set, so this call would otherwise fail with VFW_E_NO_CLOCK. E_POINTER shows that
    // the pointer is checked before the state.
    EXPECT_EQ(source->streamTime(nullptr), E_POINTER);
    // The pin is unconnected, and the null pointer still takes precedence over VFW_E_NOT_CONNECTED
    // here and in the next call.
    EXPECT_EQ(out->ConnectedTo(nullptr), E_POINTER);
    EXPECT_EQ(out->ConnectionMediaType(nullptr), E_POINTER);
    EXPECT_EQ(out->QueryPinInfo(nullptr), E_POINTER);
    EXPECT_EQ(out->QueryDirection(nullptr), E_POINTER);
    EXPECT_EQ(out->QueryId(nullptr), E_POINTER);
    EXPECT_EQ(out->EnumMediaTypes(nullptr), E_POINTER);
    EXPECT_EQ(source->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    EXPECT_EQ(out->QueryInterface(IID_IPin, nullptr), E_POINTER);
}

TEST_F(FilterPinTest, InterfacesOfFilterAndPin) {
    // The rows pair an object with an interface and the expected answer. Filter and pin are
    // separate COM objects: neither hands out the other's interface.
    struct Case {
        IUnknown* object;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {source->base(), &IID_IBaseFilter, S_OK},
        {source->base(), &IID_IMediaFilter, S_OK},
        {source->base(), &IID_IPersist, S_OK},
        {source->base(), &IID_IAMovieSetup, S_OK},
        {source->base(), &IID_IUnknown, S_OK},
        {source->base(), &IID_IPin, E_NOINTERFACE},
        {static_cast<IPin*>(out), &IID_IPin, S_OK},
        {static_cast<IPin*>(out), &IID_IQualityControl, S_OK},
        {static_cast<IPin*>(out), &IID_IUnknown, S_OK},
        {static_cast<IPin*>(out), &IID_IBaseFilter, E_NOINTERFACE},
        {static_cast<IPin*>(out), &IID_IMemAllocator, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // The marker is neither null nor a usable pointer, so a refused query must overwrite it
        // with null to pass.
        void* got = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.object->QueryInterface(*c.iid, &got), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(got, nullptr);
            // Every COM interface begins with the IUnknown methods, so the untyped result can be
            // released without knowing which interface it is.
            static_cast<IUnknown*>(got)->Release();
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
    // Every reference taken above was given back.
    EXPECT_EQ(source->references(), 1);
    // A pin's reference is one on its filter.
    static_cast<IPin*>(out)->AddRef();
    EXPECT_EQ(source->references(), 2);
    static_cast<IPin*>(out)->Release();
    EXPECT_EQ(source->references(), 1);
}

// A graph as the filter sees it: a filter graph that also takes events.
class FakeGraph : public IFilterGraph, public IMediaEventSink {
  public:
    // Both bases derive from IUnknown, so each answer needs an explicit cast to pick the right
    // one. IUnknown is answered through IFilterGraph each time, which keeps the object's COM
    // identity stable.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IMediaEventSink)) {
            *out = static_cast<IMediaEventSink*>(this);
        } else if (IsEqualIID(iid, IID_IFilterGraph) || IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IFilterGraph*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    // The object lives on the test's stack, so reaching zero must not delete it. The count exists
    // to be compared.
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    // The graph operations are stubs. The test needs only the object's identity, its interfaces
    // and its reference count.
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Notify(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    ULONG references = 1;
};

TEST_F(FilterPinTest, FilterInfoBeforeAndAfterJoiningAGraph) {
    FILTER_INFO info;
    memset(&info, 0xCD, sizeof(info));
    ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.pGraph, nullptr);

    FakeGraph graph;
    ASSERT_EQ(source->JoinFilterGraph(&graph, u"Source"), S_OK);
    // The graph owns the filter: the filter holds no reference back, on the graph or its sink.
    EXPECT_EQ(graph.references, 1u);
    // The event sink is another base of the same object and may have a different address, hence
    // the cast before comparing.
    EXPECT_EQ(source->eventSink(), static_cast<IMediaEventSink*>(&graph));
    ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(wideCompare(info.achName, u"Source"), 0);
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
    // QueryFilterInfo gives the caller a counted graph pointer, even though the filter itself
    // holds none.
    EXPECT_EQ(graph.references, 2u);
    info.pGraph->Release();

    // Leaving the graph is required before the local object goes out of scope: the filter's
    // pointers to it are uncounted and would be left dangling. The name is cleared as well.
    ASSERT_EQ(source->JoinFilterGraph(nullptr, nullptr), S_OK);
    ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(source->eventSink(), nullptr);
}

// A clock a test sets by hand.
class FakeClock : public IReferenceClock {
  public:
    // No interface is answered, so a filter can use this clock only through the pointer it was
    // given.
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        *time = now;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
    ULONG references = 1;
    REFERENCE_TIME now = 0;
};

TEST_F(FilterPinTest, StreamTimeFollowsTheClockFromTheRunStart) {
    REFERENCE_TIME time = 0;
    EXPECT_EQ(source->streamTime(&time), VFW_E_NO_CLOCK);

    FakeClock clock;
    ASSERT_EQ(source->SetSyncSource(&clock), S_OK);
    // Unlike the graph, the clock is counted: one reference for the test and one for the filter.
    EXPECT_EQ(clock.references, 2u);
    IReferenceClock* got = nullptr;
    ASSERT_EQ(source->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, &clock);
    got->Release();

    ASSERT_EQ(source->Run(2000), S_OK);
    clock.now = 5000;
    ASSERT_EQ(source->streamTime(&time), S_OK);
    // Stream time is the clock's time less the start passed to Run: 5000 - 2000 = 3000.
    EXPECT_EQ(time, 3000);
    ASSERT_EQ(source->Stop(), S_OK);

    // Setting no clock gives the filter's reference back, and must happen before the local clock
    // goes out of scope. Asking for the clock afterwards succeeds with a null pointer.
    ASSERT_EQ(source->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(clock.references, 1u);
    ASSERT_EQ(source->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);
}

TEST_F(FilterPinTest, ClassIdAndSetupWithoutData) {
    auto* filter = new TestFilter(CLSID_AsyncReader);
    // A filter made with new has no reference yet, unlike one from the fixture. This one makes the
    // final Release return 0.
    filter->base()->AddRef();
    CLSID id;
    ASSERT_EQ(filter->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, CLSID_AsyncReader));
    // A filter without setup data registers nothing and succeeds.
    EXPECT_EQ(filter->Register(), S_OK);
    EXPECT_EQ(filter->Unregister(), S_OK);
    // The answer is E_NOTIMPL even for a null pointer, unlike the calls that refuse null first.
    EXPECT_EQ(filter->QueryVendorInfo(nullptr), E_NOTIMPL);
    EXPECT_EQ(filter->base()->Release(), 0u);
}

// A filter that registers itself with the filter mapper.
class RegisteredFilter : public TestFilter {
  public:
    // The record is static because the caller receives only a pointer to it, which has to stay
    // valid after the return. It describes no pins: the count is 0 and the list is null.
    const AMOVIESETUP_FILTER* setupData() override {
        static const AMOVIESETUP_FILTER setup = {&CLSID_AsyncReader, u"Registered", MERIT_NORMAL, 0,
                                                 nullptr};
        return &setup;
    }
};

TEST_F(FilterPinTest, RegisteringGoesThroughTheFilterMapper) {
    auto* filter = new RegisteredFilter();
    filter->base()->AddRef();
    IFilterMapper2* mapper = nullptr;
    // This probe finds out whether the host has a filter mapper. Its result selects the branch,
    // and when it fails it is also the exact code that both registration calls must return.
    HRESULT present = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
    if (FAILED(present)) {
        // Without a filter mapper nothing is written, and the call says why.
        EXPECT_EQ(filter->Register(), present);
        EXPECT_EQ(filter->Unregister(), present);
    } else {
        mapper->Release();
        EXPECT_EQ(filter->Register(), S_OK);
        // Unregistering also removes what the line above wrote, so the test leaves no registration
        // behind.
        EXPECT_EQ(filter->Unregister(), S_OK);
    }
    EXPECT_EQ(filter->base()->Release(), 0u);
}

}  // namespace
