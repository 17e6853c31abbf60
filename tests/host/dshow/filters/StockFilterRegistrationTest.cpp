// The stock filters as host classes and as the mapper sees them: each class makes a filter of
// its class id, aggregation hands out the inner object, and registerStockFilters writes every
// filter's name, merit and pins.
#include <algorithm>

#include "FilterTestSupport.h"

#include "filters/AudioCompressor.h"
#include "filters/StockFilters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the mapper's place so that a test can read back what registerStockFilters passes to
// RegisterFilter. The enumerating, category and unregistering methods just refuse, so code that
// comes to need one of them will fail here.
class RecordingMapper final : public IFilterMapper2 {
  public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the mapper lives on the test's stack and must not delete
    // itself.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override { return E_NOTIMPL; }
    // Names and pins are copied into the entry, so it does not depend on the caller's data
    // afterwards. The pins are read from rgPins, the version 1 member of the REGFILTER2 union,
    // without a look at dwVersion, so setups in the version 2 form would be misread.
    STDMETHODIMP RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker**, const CLSID*, LPCOLESTR,
                                const REGFILTER2* data) override {
        Entry e{clsid, name, data->dwMerit, {}};
        for (ULONG i = 0; i < data->cPins; ++i) {
            // Comparing with FALSE gives a real bool, since braces do not allow a BOOL to be
            // narrowed to one.
            e.pins.push_back({data->rgPins[i].strName, data->rgPins[i].bOutput != FALSE,
                              data->rgPins[i].bRendered != FALSE});
        }
        // Kept before the result is returned, so a refused registration is still counted as tried.
        entries.push_back(e);
        return failWith;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD,
                                     const GUID*, const REGPINMEDIUM*, const CLSID*) override {
        return E_NOTIMPL;
    }

    struct Pin {
        std::u16string name;
        bool output;
        bool rendered;
    };
    struct Entry {
        CLSID clsid;
        std::u16string name;
        DWORD merit;
        std::vector<Pin> pins;
    };
    std::vector<Entry> entries;
    // What RegisterFilter returns; a test sets it to an error to play a mapper that refuses.
    HRESULT failWith = S_OK;
};

}  // namespace

// Makes each class twice, once on its own and once inside an outer object, since the two ways
// return different IUnknowns.
TEST(StockFilterRegistrationTest, EachClassMakesItsFilter) {
    for (const CLSID* clsid :
         {&CLSID_AsyncReader, &CLSID_NullRenderer, &CLSID_InfTee, &CLSID_AviSplitter,
          &CLSID_VideoRenderer, &CLSID_DSoundRender, &CLSID_AVICo, &CLSID_KrAudioCompressor}) {
        Ref<IBaseFilter> filter = createFilter(*clsid);
        ASSERT_TRUE(filter);
        // Starts as GUID_NULL, so a GetClassID that wrote nothing would not match the class id.
        CLSID reported = GUID_NULL;
        EXPECT_EQ(filter->GetClassID(&reported), S_OK);
        EXPECT_TRUE(IsEqualGUID(reported, *clsid));
        // Aggregated: the inner unknown comes back, and answers for the filter.
        EventGraph outer;
        // Declared after the outer object and so destroyed before it: the filter must not outlive
        // the object it sends its reference counts to.
        Ref<IUnknown> inner;
        // COM allows an aggregated object to be created only through IID_IUnknown, which hands out
        // the inner unknown. The cast through IFilterGraph settles which base of the EventGraph
        // serves as the outer IUnknown.
        ASSERT_EQ(CoCreateInstance(*clsid,
                                   reinterpret_cast<IUnknown*>(static_cast<IFilterGraph*>(&outer)),
                                   CLSCTX_INPROC_SERVER, IID_IUnknown, inner.putVoid()),
                  S_OK);
        // Asked of the inner unknown, because the outer object would answer with its own
        // interfaces and not the filter's.
        auto aggregated = query<IBaseFilter>(inner.get(), IID_IBaseFilter);
        EXPECT_TRUE(aggregated);
    }
}

TEST(StockFilterRegistrationTest, RegistersEveryFilterWithItsPins) {
    RecordingMapper mapper;
    EXPECT_EQ(registerStockFilters(nullptr), E_POINTER);
    ASSERT_EQ(registerStockFilters(&mapper), S_OK);
    // The setups form a list ended by a null pointer. Counting them here means a new stock filter
    // does not break the size checks.
    size_t setups = 0;
    for (const AMOVIESETUP_FILTER* const* setup = stockFilterSetups(); *setup; ++setup) ++setups;
    ASSERT_EQ(mapper.entries.size(), setups);
    struct Expected {
        const CLSID* clsid;
        DWORD merit;
        std::vector<std::u16string> pins;
    };
    // Rows are looked up by class id, so their order is free, and a setup without a row is not an
    // error. The pin names must stand in the order in which the filter registers them.
    const Expected expected[] = {
        {&CLSID_AsyncReader, MERIT_UNLIKELY, {u"Output"}},
        {&CLSID_NullRenderer, MERIT_DO_NOT_USE, {u"In"}},
        {&CLSID_InfTee, MERIT_DO_NOT_USE, {u"Input", u"Output"}},
        {&CLSID_AviSplitter, MERIT_NORMAL, {u"input pin", u"Output"}},
        {&CLSID_VideoRenderer, MERIT_PREFERRED + 1, {u"Input"}},
        {&CLSID_DSoundRender, MERIT_PREFERRED, {u"Audio Input pin (rendered)"}},
        // The decoders over the codec managers come before those over
        // libavcodec, and the converters only when nothing else connects.
        {&CLSID_AVIDec, MERIT_NORMAL, {u"XForm In", u"XForm Out"}},
        {&CLSID_ACMWrapper, MERIT_NORMAL, {u"Input", u"Output"}},
        {&CLSID_Colour, MERIT_UNLIKELY, {u"Input", u"Output"}},
        // Compressors only where a caller puts them.
        {&CLSID_AVICo, MERIT_DO_NOT_USE, {u"In", u"Out"}},
        {&CLSID_KrAudioCompressor, MERIT_DO_NOT_USE, {u"In", u"Out"}},
        {&CLSID_AviDest, MERIT_DO_NOT_USE, {u"Input 01", u"AVI Out"}},
        {&CLSID_FileWriter, MERIT_DO_NOT_USE, {u"in"}}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const RecordingMapper::Entry* e = nullptr;
        // Counts the matches, so a class registered twice fails even though its entry is found.
        int times = 0;
        for (const auto& entry : mapper.entries)
            if (IsEqualGUID(entry.clsid, *expected[i].clsid)) e = &entry, ++times;
        EXPECT_EQ(times, 1) << i;
        ASSERT_NE(e, nullptr) << i;
        EXPECT_FALSE(e->name.empty());
        EXPECT_EQ(e->merit, expected[i].merit) << i;
        // Fatal, because the loop below uses the same index for both lists.
        ASSERT_EQ(e->pins.size(), expected[i].pins.size()) << i;
        for (size_t p = 0; p < e->pins.size(); ++p) EXPECT_EQ(e->pins[p].name, expected[i].pins[p]);
    }
    // These two checks go by the order of registration and not by class id: the second filter must
    // have a rendered first pin, the first an output pin. Reordering the setups means changing the
    // indexes here.
    EXPECT_TRUE(mapper.entries[1].pins[0].rendered);
    EXPECT_TRUE(mapper.entries[0].pins[0].output);
    // A mapper that refuses: every filter is still tried, the failure comes back.
    RecordingMapper refusing;
    refusing.failWith = E_ACCESSDENIED;
    EXPECT_EQ(registerStockFilters(&refusing), E_ACCESSDENIED);
    // The full count shows that the loop over the setups does not stop at the first error.
    EXPECT_EQ(refusing.entries.size(), setups);
}
