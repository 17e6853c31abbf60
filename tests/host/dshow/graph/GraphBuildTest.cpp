// Filters in a graph, their names and connections, and graphs built over the mapper's filters.
#include <host/moniker.h>

#include "GraphFixture.h"

#include <algorithm>

namespace {

TEST_F(GraphTest, NamesAreMadeUniqueAndFound) {
    TestRenderer* a = add(TestRenderer::create(), u"Renderer");
    TestRenderer* b = TestRenderer::create();
    // b and c are put into the graph by hand instead of through add(), because the test checks the
    // code that AddFilter returns.
    held.push_back(b->base());
    // VFW_S_DUPLICATE_NAME is a success code: the filter is in the graph, but under a changed
    // name.
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(b->base(), u"Renderer"));
    TestRenderer* c = TestRenderer::create();
    held.push_back(c->base());
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(c->base(), u"Renderer"));

    FILTER_INFO info{};
    ASSERT_EQ(S_OK, b->QueryFilterInfo(&info));
    // The first clash on "Renderer" gets the suffix 0001 and the next one 0002, while the first
    // filter keeps the plain name.
    EXPECT_EQ(std::u16string(u"Renderer 0001"), std::u16string(info.achName));
    EXPECT_EQ(static_cast<IFilterGraph*>(graph), info.pGraph);
    // QueryFilterInfo returns the graph with a reference that the caller has to release.
    info.pGraph->Release();
    ASSERT_EQ(S_OK, c->QueryFilterInfo(&info));
    EXPECT_EQ(std::u16string(u"Renderer 0002"), std::u16string(info.achName));
    info.pGraph->Release();

    IBaseFilter* found = nullptr;
    ASSERT_EQ(S_OK, graph->FindFilterByName(u"Renderer 0001", &found));
    EXPECT_EQ(b->base(), found);
    found->Release();
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(u"Nothing", &found));
    // A failed search must clear the pointer, which still held the filter released above.
    EXPECT_EQ(nullptr, found);

    // The same filter twice is refused; after removal its name is free again.
    EXPECT_EQ(VFW_E_DUPLICATE_NAME, graph->AddFilter(a->base(), u"Other"));
    EXPECT_EQ(S_OK, graph->RemoveFilter(a->base()));
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->RemoveFilter(a->base()));
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(u"Renderer", &found));
    ASSERT_EQ(S_OK, a->QueryFilterInfo(&info));
    // A removed filter no longer knows a graph, so this time there is no reference to give back.
    EXPECT_EQ(nullptr, info.pGraph);
    // Plain S_OK and not the duplicate code: "Renderer" was freed by the removal, although the
    // names with suffixes are still in use.
    EXPECT_EQ(S_OK, graph->AddFilter(a->base(), u"Renderer"));
}

// FILTER_INFO has room for 128 characters with the terminating null, so a name of 200 does not fit
// even before a suffix is added. The first filter is checked as well as the second, since its name
// has to be cut too.
TEST_F(GraphTest, LongNamesAreCutToFitTheirSuffix) {
    std::u16string longName(200, u'x');
    TestRenderer* a = add(TestRenderer::create(), longName.c_str());
    TestRenderer* b = TestRenderer::create();
    held.push_back(b->base());
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(b->base(), longName.c_str()));
    for (TestRenderer* f : {a, b}) {
        FILTER_INFO info{};
        ASSERT_EQ(S_OK, f->QueryFilterInfo(&info));
        // Strictly less, which leaves a place for the terminating null.
        EXPECT_LT(std::u16string(info.achName).size(), static_cast<size_t>(MAX_FILTER_NAME));
        info.pGraph->Release();
    }
}

TEST_F(GraphTest, EnumeratorNoticesChangesUntilReset) {
    add(TestSource::create(), u"Source");
    add(TestRenderer::create(), u"Renderer");
    IEnumFilters* e = nullptr;
    ASSERT_EQ(S_OK, graph->EnumFilters(&e));
    IBaseFilter* got[3] = {};
    ULONG fetched = 0;
    // Asked for three filters with two in the graph, Next hands out the two and returns S_FALSE;
    // fetched tells how many pointers have to be released.
    EXPECT_EQ(S_FALSE, e->Next(3, got, &fetched));
    EXPECT_EQ(2u, fetched);
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
    add(TestTransform::create(), u"Transform");
    // Reset takes in the Transform added since the enumerator was made, so the next call works
    // again.
    EXPECT_EQ(S_OK, e->Reset());
    fetched = 0;
    EXPECT_EQ(S_OK, e->Next(1, got, &fetched));
    got[0]->Release();
    add(TestTransform::create(), u"Second");
    // This time the graph changed after the Reset, so the enumerator refuses to go on until it is
    // reset once more.
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, got, &fetched));
    EXPECT_EQ(S_OK, e->Reset());
    // Source, Renderer, Transform and Second make four. Skipping exactly that many is still a
    // success, and the Next after it finds the end.
    EXPECT_EQ(S_OK, e->Skip(4));
    EXPECT_EQ(S_FALSE, e->Next(1, got, &fetched));
    e->Release();
}

TEST_F(GraphTest, NullPointersAreRefused) {
    IBaseFilter* f = nullptr;
    IEnumFilters* e = nullptr;
    TestSource* s = add(TestSource::create(), u"Source");
    // A real pin, so that in the calls with two pins the null one alone is the reason for the
    // refusal.
    IPin* out = pinOf(s->base(), u"Out");
    EXPECT_EQ(E_POINTER, graph->AddFilter(nullptr, u"x"));
    EXPECT_EQ(E_POINTER, graph->RemoveFilter(nullptr));
    EXPECT_EQ(E_POINTER, graph->EnumFilters(nullptr));
    EXPECT_EQ(E_POINTER, graph->FindFilterByName(nullptr, &f));
    EXPECT_EQ(E_POINTER, graph->FindFilterByName(u"Source", nullptr));
    EXPECT_EQ(E_POINTER, graph->ConnectDirect(nullptr, out, nullptr));
    EXPECT_EQ(E_POINTER, graph->ConnectDirect(out, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, graph->Connect(out, nullptr));
    EXPECT_EQ(E_POINTER, graph->Render(nullptr));
    EXPECT_EQ(E_POINTER, graph->Disconnect(nullptr));
    EXPECT_EQ(E_POINTER, graph->Reconnect(nullptr));
    EXPECT_EQ(E_POINTER, graph->RenderFile(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, graph->AddSourceFilter(nullptr, nullptr, &f));
    EXPECT_EQ(E_POINTER, graph->AddSourceFilter(u"x", nullptr, nullptr));
    EXPECT_EQ(E_POINTER, graph->QueryInterface(IID_IMediaControl, nullptr));
    (void)e;
}

TEST_F(GraphTest, ConnectDirectChecksPinsAndRemovalDisconnects) {
    TestSource* source = add(TestSource::create(), u"Source");
    TestRenderer* renderer = add(TestRenderer::create(), u"Renderer");
    // Held by the test but not added to the graph, to show that both pins must belong to filters
    // in it.
    TestRenderer* outside = TestRenderer::create();
    held.push_back(outside->base());
    IPin* out = pinOf(source->base(), u"Out");
    IPin* in = pinOf(renderer->base(), u"In");

    EXPECT_EQ(VFW_E_NOT_IN_GRAPH,
              graph->ConnectDirect(out, pinOf(outside->base(), u"In"), nullptr));
    // The pins are given in the wrong order: the first has to be the output and the second the
    // input.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, graph->ConnectDirect(in, out, nullptr));
    // The same two pins connect below when no type is given, so it is the demanded YUY2 that makes
    // this fail. Any failure code will do.
    AM_MEDIA_TYPE yuv = videoType(MEDIASUBTYPE_YUY2);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(out, in, &yuv)));
    ASSERT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
    EXPECT_EQ(renderer->base(), peerFilter(out));
    // Connect checks for an existing connection before it looks for a way to join the pins.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Connect(out, in));

    // Reconnect keeps the connection and its type.
    EXPECT_EQ(S_OK, graph->Reconnect(in));
    EXPECT_EQ(renderer->base(), peerFilter(out));

    EXPECT_EQ(S_OK, graph->RemoveFilter(renderer->base()));
    // Removing the renderer also frees the source's pin at the other end, which would otherwise
    // keep pointing at a filter outside the graph.
    EXPECT_EQ(nullptr, peerFilter(out));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, graph->Reconnect(out));
}

TEST_F(GraphTest, ConnectInsertsARegisteredConverter) {
    // In each pair of braces the bool says whether the pin is an output, so this converter takes
    // RGB32 and gives YUY2.
    registerFilter(CLSID_TestConverter, u"Converter", MERIT_NORMAL,
                   {{false, MEDIASUBTYPE_RGB32}, {true, MEDIASUBTYPE_YUY2}});
    TestSource* source = add(TestSource::create(), u"Source");
    TestRenderer* renderer =
        add(TestRenderer::create("yuv", CLSID_TestYuvRenderer, MEDIASUBTYPE_YUY2), u"Yuv");
    IPin* out = pinOf(source->base(), u"Out");
    ASSERT_EQ(S_OK, graph->Connect(out, pinOf(renderer->base(), u"In")));
    // The source's pin no longer leads straight to the renderer: the chain is Source, Converter,
    // Yuv, which makes the three filters counted below.
    IBaseFilter* middle = peerFilter(out);
    ASSERT_NE(nullptr, middle);
    EXPECT_TRUE(IsEqualGUID(CLSID_TestConverter, classOf(middle)));
    EXPECT_EQ(renderer->base(), peerFilter(pinOf(middle, u"Out")));
    EXPECT_EQ(3u, filtersInGraph().size());
}

TEST_F(GraphTest, ConnectWithoutAConverterFailsAndLeavesNothingBehind) {
    // A converter of the wrong output type is tried and taken out again.
    registerFilter(CLSID_TestTransform, u"Transform", MERIT_NORMAL,
                   {{false, MEDIASUBTYPE_RGB32}, {true, MEDIASUBTYPE_RGB32}});
    TestSource* source = add(TestSource::create(), u"Source");
    TestRenderer* renderer =
        add(TestRenderer::create("yuv", CLSID_TestYuvRenderer, MEDIASUBTYPE_YUY2), u"Yuv");
    // The transform accepts the source's RGB32, but its output is RGB32 again, which the YUY2
    // renderer does not take.
    EXPECT_EQ(VFW_E_CANNOT_CONNECT,
              graph->Connect(pinOf(source->base(), u"Out"), pinOf(renderer->base(), u"In")));
    // Just the source and the renderer remain, so the transform that was tried has been removed
    // from the graph.
    EXPECT_EQ(2u, filtersInGraph().size());
}

// One row for RenderByMerit: the merits under which the two renderers are registered, and the
// class expected to win.
struct MeritCase {
    DWORD rgbMerit;
    DWORD yuvMerit;
    GUID expectedLast;  // the renderer class at the end of the chain
};

class RenderByMerit : public GraphTest, public ::testing::WithParamInterface<MeritCase> {};

// The source can reach the RGB renderer directly or the YUV renderer through the converter, which
// has normal merit. Render tries candidates from the highest merit down. In the first case the RGB
// renderer at preferred merit goes before the converter; in the second it is unlikely, so the
// converter goes first and leads to the YUV renderer.
TEST_P(RenderByMerit, HighestMeritThatRendersWins) {
    const MeritCase& c = GetParam();
    registerFilter(CLSID_TestConverter, u"Converter", MERIT_NORMAL,
                   {{false, MEDIASUBTYPE_RGB32}, {true, MEDIASUBTYPE_YUY2}});
    registerFilter(CLSID_TestRenderer, u"Rgb Renderer", c.rgbMerit, {{false, MEDIASUBTYPE_RGB32}});
    registerFilter(CLSID_TestYuvRenderer, u"Yuv Renderer", c.yuvMerit,
                   {{false, MEDIASUBTYPE_YUY2}});
    TestSource* source = add(TestSource::create(), u"Source");
    IPin* out = pinOf(source->base(), u"Out");
    ASSERT_EQ(S_OK, graph->Render(out));
    IBaseFilter* last = peerFilter(out);
    ASSERT_NE(nullptr, last);
    // Steps over the converter when it was inserted, so that last is the renderer in either kind
    // of chain.
    if (IsEqualGUID(classOf(last), CLSID_TestConverter)) last = peerFilter(pinOf(last, u"Out"));
    EXPECT_TRUE(IsEqualGUID(c.expectedLast, classOf(last)));
    // The pin was connected by the first call, and Render must say so and not build a second
    // chain.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Render(out));
}

INSTANTIATE_TEST_SUITE_P(
    Merits, RenderByMerit,
    ::testing::Values(
        MeritCase{MERIT_PREFERRED, MERIT_UNLIKELY, CLSID_TestRenderer},
        // The converter (normal merit) beats an unlikely renderer that takes the type.
        MeritCase{MERIT_UNLIKELY, MERIT_PREFERRED, CLSID_TestYuvRenderer},
        // Filters that must not be used are never tried.
        MeritCase{MERIT_DO_NOT_USE, MERIT_NORMAL, CLSID_TestYuvRenderer}));

TEST_F(GraphTest, RenderFailsCleanlyWhenNothingTakesTheType) {
    // A renderer is registered, but for YUY2, and there is no converter that would lead to it from
    // the source's RGB32.
    registerFilter(CLSID_TestYuvRenderer, u"Yuv Renderer", MERIT_NORMAL,
                   {{false, MEDIASUBTYPE_YUY2}});
    TestSource* source = add(TestSource::create(), u"Source");
    EXPECT_EQ(VFW_E_CANNOT_RENDER, graph->Render(pinOf(source->base(), u"Out")));
    // The source alone is left: a failed Render must not leave filters behind.
    EXPECT_EQ(1u, filtersInGraph().size());
    TestRenderer* renderer = add(TestRenderer::create(), u"Renderer");
    // Render starts from an output pin, so an input pin is refused for its direction.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, graph->Render(pinOf(renderer->base(), u"In")));
}

// The test registers no filter of its own: the renderer to be used is the one already added, and
// Render has to connect to it.
TEST_F(GraphTest, RenderUsesARendererAlreadyInTheGraph) {
    TestSource* source = add(TestSource::create(), u"Source");
    TestRenderer* renderer = add(TestRenderer::create(), u"Renderer");
    ASSERT_EQ(S_OK, graph->Render(pinOf(source->base(), u"Out")));
    EXPECT_EQ(renderer->base(), peerFilter(pinOf(source->base(), u"Out")));
}

TEST_F(GraphTest, AbortStopsABuildUntilItEnds) {
    registerFilter(CLSID_TestRenderer, u"Rgb Renderer", MERIT_NORMAL,
                   {{false, MEDIASUBTYPE_RGB32}});
    TestSource* source = add(TestSource::create(), u"Source");
    EXPECT_EQ(S_OK, graph->ShouldOperationContinue());
    EXPECT_EQ(S_OK, graph->Abort());
    // ShouldOperationContinue answers with a success code either way: S_OK means go on and S_FALSE
    // means stop.
    EXPECT_EQ(S_FALSE, graph->ShouldOperationContinue());
    // The abort was asked for before the build began, and it still has to stop it.
    EXPECT_EQ(E_ABORT, graph->Render(pinOf(source->base(), u"Out")));
    // The abort ends with the operation it stopped.
    EXPECT_EQ(S_OK, graph->ShouldOperationContinue());
    // The same call now succeeds, which shows that the abort and not a lack of filters made the
    // first one fail.
    EXPECT_EQ(S_OK, graph->Render(pinOf(source->base(), u"Out")));
}

// ---- the mapper --------------------------------------------------------------------------------

std::vector<std::u16string> matching(IFilterMapper2* mapper, DWORD merit, const GUID& major,
                                     const GUID& sub, BOOL exact = FALSE) {
    // Collects the friendly names in the order in which the mapper returns them, so a caller can
    // check the ranking as well as the choice. The stock filters are left out by name.
    std::vector<std::u16string> names;
    // The mapper reads types as pairs of major type and subtype; the count of 1 in the call below
    // means one pair, not one GUID.
    GUID types[2] = {major, sub};
    IEnumMoniker* e = nullptr;
    EXPECT_EQ(S_OK,
              mapper->EnumMatchingFilters(&e, 0, exact, merit, TRUE, 1, types, nullptr, nullptr,
                                          FALSE, FALSE, 0, nullptr, nullptr, nullptr));
    IMoniker* m = nullptr;
    // The expectation above does not end the function when it fails, so e may still be null here.
    while (e && e->Next(1, &m, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        EXPECT_EQ(S_OK, m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(&bag)));
        VARIANT v;
        // An empty variant lets Read deliver the property in its own type, a string here.
        VariantInit(&v);
        EXPECT_EQ(S_OK, bag->Read(u"FriendlyName", &v, nullptr));
        // The host's stock filters are always known to the mapper; these tests look at the
        // filters they registered themselves.
        const std::u16string name = v.bstrVal ? v.bstrVal : u"";
        // These must match the registered names letter for letter. A stock filter that is added or
        // renamed has to be changed here as well, or it turns up in the results and breaks the
        // comparisons of whole lists.
        static const std::u16string stock[] = {u"Null Renderer",
                                               u"Infinite Pin Tee Filter",
                                               u"File Source (Async.)",
                                               u"AVI Splitter",
                                               u"Media Demultiplexer",
                                               u"Video Renderer",
                                               u"Audio Renderer",
                                               u"AVI Decompressor",
                                               u"Video Decoder",
                                               u"ACM Wrapper",
                                               u"Audio Decoder",
                                               u"Color Space Converter",
                                               u"Audio Sample Converter",
                                               u"AVI Compressor",
                                               u"Audio Compressor",
                                               u"AVI Mux",
                                               u"File writer"};
        if (std::find(std::begin(stock), std::end(stock), name) == std::end(stock))
            names.push_back(name);
        // Frees the string that Read allocated. By now name holds its own copy.
        VariantClear(&v);
        bag->Release();
        m->Release();
    }
    if (e) e->Release();
    return names;
}

TEST_F(GraphTest, MapperFindsByTypeAndMeritHighestFirst) {
    registerFilter(CLSID_TestRenderer, u"Low", MERIT_UNLIKELY, {{false, MEDIASUBTYPE_RGB32}});
    registerFilter(CLSID_TestTransform, u"High", MERIT_PREFERRED, {{false, MEDIASUBTYPE_RGB32}});
    registerFilter(CLSID_TestYuvRenderer, u"Other type", MERIT_PREFERRED,
                   {{false, MEDIASUBTYPE_YUY2}});
    // GUID_NULL as a subtype is a wildcard: the pin takes any kind of video.
    registerFilter(CLSID_TestConverter, u"Any video", MERIT_NORMAL, {{false, GUID_NULL}});

    // All three filters that can take RGB32 are found, ordered by merit: preferred, normal,
    // unlikely. "Other type" drops out in spite of its high merit, because its pin is registered
    // for YUY2.
    EXPECT_EQ((std::vector<std::u16string>{u"High", u"Any video", u"Low"}),
              matching(mapper, MERIT_DO_NOT_USE, MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    // The merit passed in is a lower limit that includes itself: "High" has exactly
    // MERIT_PREFERRED and stays, while the normal and unlikely filters fall away.
    EXPECT_EQ((std::vector<std::u16string>{u"High"}),
              matching(mapper, MERIT_PREFERRED, MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    // An exact match does not take a registered wildcard.
    EXPECT_EQ((std::vector<std::u16string>{u"High", u"Low"}),
              matching(mapper, MERIT_DO_NOT_USE, MEDIATYPE_Video, MEDIASUBTYPE_RGB32, TRUE));
    // The subtype matches two of the registrations, but they were made for video, so the major
    // type has to match too.
    EXPECT_TRUE(matching(mapper, 0, MEDIATYPE_Audio, MEDIASUBTYPE_RGB32).empty());
}

TEST_F(GraphTest, MapperMonikerBindsANewFilter) {
    // Above the stock video renderer, which takes RGB32 too, so that it comes first.
    registerFilter(CLSID_TestRenderer, u"Renderer", MERIT_PREFERRED + 2,
                   {{false, MEDIASUBTYPE_RGB32}});
    // A single pair again, asked for with an exact match and a lowest merit of zero.
    GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB32};
    IEnumMoniker* e = nullptr;
    ASSERT_EQ(S_OK, mapper->EnumMatchingFilters(&e, 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr,
                                                FALSE, FALSE, 0, nullptr, nullptr, nullptr));
    IMoniker* m = nullptr;
    ASSERT_EQ(S_OK, e->Next(1, &m, nullptr));
    IBaseFilter* f = nullptr;
    // Binding to storage, as matching() does, gives the filter's properties; binding to the object
    // creates the filter itself.
    ASSERT_EQ(S_OK,
              m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)));
    // The class proves that the first moniker belongs to the filter with the highest merit.
    EXPECT_TRUE(IsEqualGUID(CLSID_TestRenderer, classOf(f)));
    f->Release();
    m->Release();
    e->Release();
}

TEST_F(GraphTest, UnregisteringTwiceReportsTheMissingFilter) {
    registerFilter(CLSID_TestRenderer, u"Renderer", MERIT_NORMAL, {{false, MEDIASUBTYPE_RGB32}});
    // The null category stands for the default one, the general DirectShow filters.
    EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, CLSID_TestRenderer));
    // A second removal is reported as an error and not passed over, so a caller can tell that
    // nothing was there.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              mapper->UnregisterFilter(nullptr, nullptr, CLSID_TestRenderer));
    EXPECT_TRUE(matching(mapper, 0, MEDIATYPE_Video, MEDIASUBTYPE_RGB32).empty());
    REGFILTER2 bad{};
    // REGFILTER2 is defined for versions 1 and 2. The version decides which member of its union is
    // read, so an unknown one has to be refused before the pins are touched.
    bad.dwVersion = 7;
    EXPECT_EQ(E_INVALIDARG,
              mapper->RegisterFilter(CLSID_TestRenderer, u"x", nullptr, nullptr, nullptr, &bad));
    bad.dwVersion = 2;
    // The braces above left the pin pointer null, so a mapper that trusted this count would read
    // through it.
    bad.cPins2 = 3;  // pins promised, none given
    EXPECT_EQ(E_INVALIDARG,
              mapper->RegisterFilter(CLSID_TestRenderer, u"x", nullptr, nullptr, nullptr, &bad));
    EXPECT_EQ(E_POINTER,
              mapper->RegisterFilter(CLSID_TestRenderer, u"x", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(GraphTest, FilterSetupRegistersThroughTheMapper) {
    // A filter's own setup data (version 1 pins), as the framework's Register writes it.
    static const REGPINTYPES type = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
    // The first TRUE after the name says that the pin renders its input; the three flags after it,
    // output, zero and many, are off.
    static const AMOVIESETUP_PIN pin = {
        const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &type};
    static const AMOVIESETUP_FILTER setup = {&CLSID_TestRenderer, u"Set up", MERIT_NORMAL, 1, &pin};
    // The setup is copied into a REGFILTER2 field by field. Version 1 makes the mapper read
    // rgPins, which takes the setup's pins as they stand.
    REGFILTER2 data{};
    data.dwVersion = 1;
    data.dwMerit = setup.dwMerit;
    data.cPins = setup.nPins;
    data.rgPins = setup.lpPin;
    ASSERT_EQ(S_OK, mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr,
                                           &data));
    // Noted by hand, because this test calls the mapper directly and not through registerFilter().
    registered.push_back(CLSID_TestRenderer);
    GUID types[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB32};
    IEnumMoniker* e = nullptr;
    // Asked for a renderer: the pin says it renders.
    ASSERT_EQ(S_OK, mapper->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 1, types, nullptr, nullptr,
                                                TRUE, FALSE, 0, nullptr, nullptr, nullptr));
    IMoniker* m = nullptr;
    // Not fatal, so the enumerator is still released when nothing is found; that is also why m is
    // checked before its release.
    EXPECT_EQ(S_OK, e->Next(1, &m, nullptr));
    if (m) m->Release();
    e->Release();
}

}  // namespace
