// What the graph hands on: the audio interface to its audio renderer, aborts reported by a
// renderer, the clock a filter provides, and stock filters registered at load.
#include <host/moniker.h>

#include "GraphFixture.h"

extern "C" void HostDshowAddFilter(const AMOVIESETUP_FILTER* setup);

namespace {

// A renderer with a volume and a clock of its own, as the audio renderer has.
class AudioRenderer : public TestRenderer, public IBasicAudio {
  public:
    // The result of CoCreateInstance is not checked: ownClock starts as null, so a failed creation
    // leaves it null, and the destructor tests for that.
    AudioRenderer() : TestRenderer("audio", CLSID_TestRenderer, MEDIASUBTYPE_RGB32) {
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                         reinterpret_cast<void**>(&ownClock));
    }
    ~AudioRenderer() override {
        if (ownClock) ownClock->Release();
    }
    // Takes the first reference on the caller's behalf, through base() as the other filters'
    // create functions do, and returns the concrete type so a test can read its fields.
    static AudioRenderer* create() {
        auto* f = new AudioRenderer();
        f->base()->AddRef();
        return f;
    }
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        // Two interfaces are added to what a TestRenderer offers. Audio is answered by this
        // object, while the clock request returns the separate system clock object, so callers get
        // the very pointer kept in ownClock.
        if (out && IsEqualGUID(iid, IID_IBasicAudio))
            return handOut(static_cast<IBasicAudio*>(this), out);
        if (out && IsEqualGUID(iid, IID_IReferenceClock)) return handOut(ownClock, out);
        return TestRenderer::innerQueryInterface(iid, out);
    }
    // IBasicAudio derives from IDispatch, so these four must exist for the class to be
    // instantiable. The tests call through the vtable, and automation is answered with E_NOTIMPL.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }
    // Volume is attenuation in hundredths of a decibel, from -10000 (silence) to 0 (full). A value
    // outside that range is refused and leaves the old volume in place: -2500 is stored, 5 is not.
    STDMETHODIMP put_Volume(LONG v) override {
        if (v > 0 || v < -10000) return E_INVALIDARG;
        volume = v;
        return S_OK;
    }
    STDMETHODIMP get_Volume(LONG* v) override {
        *v = volume;
        return S_OK;
    }
    STDMETHODIMP put_Balance(LONG b) override {
        balance = b;
        return S_OK;
    }
    STDMETHODIMP get_Balance(LONG* b) override {
        *b = balance;
        return S_OK;
    }
    LONG volume = 0;
    LONG balance = 0;
    // Owned reference, released in the destructor.
    IReferenceClock* ownClock = nullptr;
};

// The interface is fetched while the graph is still empty, and the calls fail with E_NOINTERFACE.
// The same pointer must work once a renderer is added, so the graph has to look for the renderer
// at the time of the call.
TEST_F(GraphTest, AudioCallsReachTheAudioRenderer) {
    IBasicAudio* audio = as<IBasicAudio>(IID_IBasicAudio);
    LONG v = 1;
    EXPECT_EQ(E_NOINTERFACE, audio->put_Volume(-100));
    IVideoWindow* video = as<IVideoWindow>(IID_IVideoWindow);
    EXPECT_EQ(E_NOINTERFACE, video->put_Visible(0));
    AudioRenderer* renderer = add(AudioRenderer::create(), u"Audio");
    ASSERT_EQ(S_OK, audio->put_Volume(-2500));
    EXPECT_EQ(-2500, renderer->volume);
    ASSERT_EQ(S_OK, audio->get_Volume(&v));
    EXPECT_EQ(-2500, v);
    // The renderer's own refusal has to come back unchanged through the graph.
    EXPECT_EQ(E_INVALIDARG, audio->put_Volume(5));
    ASSERT_EQ(S_OK, audio->put_Balance(300));
    EXPECT_EQ(300, renderer->balance);
}

TEST_F(GraphTest, TheDefaultClockIsTheOneAFilterProvides) {
    AudioRenderer* renderer = add(AudioRenderer::create(), u"Audio");
    ASSERT_EQ(S_OK, graph->SetDefaultSyncSource());
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(S_OK, as<IMediaFilter>(IID_IMediaFilter)->GetSyncSource(&clock));
    // Comparing pointers works because AudioRenderer hands out ownClock itself and not a wrapper.
    EXPECT_EQ(renderer->ownClock, clock);
    if (clock) clock->Release();
    // Taking that filter out leaves the graph without its clock.
    ASSERT_EQ(S_OK, graph->RemoveFilter(renderer->base()));
    ASSERT_EQ(S_OK, as<IMediaFilter>(IID_IMediaFilter)->GetSyncSource(&clock));
    EXPECT_EQ(nullptr, clock);
}

TEST_F(GraphTest, AbortFromARendererEndsTheWait) {
    TestSource* source = add(TestSource::create(), u"Source");
    TestRenderer* renderer = add(TestRenderer::create(), u"Renderer");
    // With the end of stream held, the renderer sends no EC_COMPLETE, so the abort is what can end
    // the wait.
    renderer->holdEndOfStream = true;
    ASSERT_EQ(S_OK, graph->ConnectDirect(pinOf(source->base(), u"Out"),
                                         pinOf(renderer->base(), u"In"), nullptr));
    IMediaControl* control = as<IMediaControl>(IID_IMediaControl);
    IMediaEventEx* events = as<IMediaEventEx>(IID_IMediaEventEx);
    // Run may return S_FALSE while the change of state is still under way, so any success code is
    // accepted.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // As the video renderer reports its window closed.
    ASSERT_EQ(S_OK, as<IMediaEventSink>(IID_IMediaEventSink)->Notify(EC_USERABORT, 0, 0));
    LONG code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_USERABORT, code);
    LONG_PTR p1, p2;
    // Waiting must not use up the event: with a timeout of 0 it has to be in the queue already.
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_USERABORT, code);
    control->Stop();
}

// {5E1F0A01-7C2B-4D3E-9A10-00000000D001}
DEFINE_GUID(CLSID_StockLike, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0xD0,
            0x01);
// A subtype of its own keeps the other registered filters out of the exact match made in
// stockMatches.
DEFINE_GUID(MEDIASUBTYPE_StockOnly, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xD0, 0x02);

const REGPINTYPES kStockType = {&MEDIATYPE_Video, &MEDIASUBTYPE_StockOnly};
// The four flags are rendered, output, zero and many: a rendered input pin, of which there is
// exactly one.
const AMOVIESETUP_PIN kStockPin = {
    const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStockType};
const AMOVIESETUP_FILTER kStockSetup = {&CLSID_StockLike, u"Stock renderer", MERIT_NORMAL, 1,
                                        &kStockPin};

// Counts the filters whose input takes exactly the stock type. Exact matching is asked for, so
// filters registered with wildcard types are not counted, and a minimum merit of 0 rules out none
// by rank.
int stockMatches(IFilterMapper2* mapper) {
    // Types are passed as pairs of major type and subtype, so these two GUIDs count as 1 in the
    // call.
    GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_StockOnly};
    IEnumMoniker* e = nullptr;
    EXPECT_EQ(S_OK, mapper->EnumMatchingFilters(&e, 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr,
                                                FALSE, FALSE, 0, nullptr, nullptr, nullptr));
    int n = 0;
    IMoniker* m = nullptr;
    while (e && e->Next(1, &m, nullptr) == S_OK) {
        ++n;
        m->Release();
    }
    if (e) e->Release();
    return n;
}

TEST_F(GraphTest, StockFiltersAddedAtLoadAreFoundAndCanBeUnregistered) {
    HostDshowAddFilter(&kStockSetup);
    HostDshowAddFilter(&kStockSetup);  // a second addition replaces the first
    EXPECT_EQ(1, stockMatches(mapper));
    EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, CLSID_StockLike));
    EXPECT_EQ(0, stockMatches(mapper));
    REGFILTER2 data{};
    // Version 1 selects the member of REGFILTER2's union that points to plain pin records, which
    // lets kStockPin serve both ways of registering.
    data.dwVersion = 1;
    data.dwMerit = MERIT_NORMAL;
    data.cPins = 1;
    data.rgPins = &kStockPin;
    ASSERT_EQ(S_OK,
              mapper->RegisterFilter(CLSID_StockLike, u"Again", nullptr, nullptr, nullptr, &data));
    registered.push_back(CLSID_StockLike);
    EXPECT_EQ(1, stockMatches(mapper));
}

}  // namespace
