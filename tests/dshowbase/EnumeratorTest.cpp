// The pin and media type enumerators: walking, skipping, cloning, and what happens when the
// filter's pins or the pin's types change under them.
#include "TestFilters.h"

#include <dshowbase/MediaTypes.h>
#include <gtest/gtest.h>

namespace {

// The fixture holds one reference to a filter with an input pin A and an output pin B. The tests
// never release first and second themselves, only the references that enumerators hand out.
class EnumeratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        filter = TestFilter::create();
        first = filter->addPin(u"A", PINDIR_INPUT);
        second = filter->addPin(u"B", PINDIR_OUTPUT);
    }
    void TearDown() override { EXPECT_EQ(filter->base()->Release(), 0u); }

    IEnumPins* pins() {
        IEnumPins* e = nullptr;
        EXPECT_EQ(filter->EnumPins(&e), S_OK);
        return e;
    }

    TestFilter* filter = nullptr;
    TestPin* first = nullptr;
    TestPin* second = nullptr;
};

TEST_F(EnumeratorTest, PinsComeInOrderEachWithAReference) {
    IEnumPins* e = pins();
    EXPECT_EQ(filter->references(), 2);  // the enumerator holds the filter
    IPin* got[4] = {};
    ULONG fetched = 99;
    // Asking for more than is left gives S_FALSE together with the pins that were there, so the
    // caller must go by fetched and not by the result alone.
    EXPECT_EQ(e->Next(4, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], static_cast<IPin*>(first));
    EXPECT_EQ(got[1], static_cast<IPin*>(second));
    // References to pins count on their filter: one from the fixture, one from the enumerator and
    // one for each of the two pins make 4.
    EXPECT_EQ(filter->references(), 4);
    got[0]->Release();
    got[1]->Release();

    // The fetched pointer may be null when a single pin is asked for, since the result already
    // tells whether it came.
    EXPECT_EQ(e->Next(1, got, nullptr), S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], static_cast<IPin*>(first));
    got[0]->Release();
    EXPECT_EQ(e->Release(), 0u);
    EXPECT_EQ(filter->references(), 1);
}

TEST_F(EnumeratorTest, PinNextArgumentChecks) {
    IEnumPins* e = pins();
    IPin* got[2] = {};
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    // For more than one pin, a null fetched would leave the caller unable to tell how many entries
    // were filled.
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
    ULONG fetched = 5;
    EXPECT_EQ(e->Next(0, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    e->Release();
}

TEST_F(EnumeratorTest, PinSkipAndClone) {
    IEnumPins* e = pins();
    // Skipping three of two pins fails and leaves the position alone. Had it moved to the end, the
    // Skip(1) that follows could not succeed.
    EXPECT_EQ(e->Skip(3), S_FALSE);
    EXPECT_EQ(e->Skip(1), S_OK);
    IEnumPins* copy = nullptr;
    // The copy takes over the current position, so it starts at B and then moves on independently.
    ASSERT_EQ(e->Clone(&copy), S_OK);
    IPin* got = nullptr;
    ASSERT_EQ(copy->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, static_cast<IPin*>(second));
    got->Release();
    EXPECT_EQ(copy->Next(1, &got, nullptr), S_FALSE);
    // The original is where it was.
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, static_cast<IPin*>(second));
    got->Release();
    copy->Release();
    e->Release();
}

TEST_F(EnumeratorTest, AChangeOfPinsPutsTheEnumeratorOutOfStepUntilReset) {
    IEnumPins* e = pins();
    IPin* got = nullptr;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    got->Release();

    TestPin* third = filter->addPin(u"C", PINDIR_OUTPUT);
    // Skip and Clone only report the change and do not catch up with it, so the second call is
    // refused as well.
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumPins* copy = reinterpret_cast<IEnumPins*>(1);
    EXPECT_EQ(e->Clone(&copy), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(copy, nullptr);

    // Next starts again but never hands out a pin twice: B and the new C follow A.
    IPin* rest[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, rest, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(rest[0], static_cast<IPin*>(second));
    EXPECT_EQ(rest[1], static_cast<IPin*>(third));
    rest[0]->Release();
    rest[1]->Release();

    filter->removeLastPin();
    // The removal counts as a new change, even though Next had just caught up with the earlier
    // one. After Reset only A and B remain, so Skip(2) succeeds and one more fails.
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    e->Release();
}

class CountingPinFilter : public TestFilter {
  public:
    // Claims one pin more than it has, as a filter whose pin went away behind its count does.
    int pinCount() override { return TestFilter::pinCount() + 1; }
};

TEST(PinEnumeratorGap, AMissingPinIsOutOfSyncAndGivesBackTheCallsPins) {
    auto* filter = new CountingPinFilter();
    filter->base()->AddRef();
    filter->addPin(u"A", PINDIR_INPUT);
    IEnumPins* e = nullptr;
    ASSERT_EQ(filter->EnumPins(&e), S_OK);
    IPin* got[2] = {};
    ULONG fetched = 7;
    // The filter claims two pins but has one, so A is fetched before the gap is found. The call
    // fails as a whole: A is released again and its entry cleared.
    EXPECT_EQ(e->Next(2, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(got[0], nullptr);
    e->Release();
    // A reference to A that was not given back would still be counted on the filter here.
    EXPECT_EQ(filter->references(), 1);
    EXPECT_EQ(filter->base()->Release(), 0u);
}

TEST_F(EnumeratorTest, MediaTypesOfAPin) {
    AM_MEDIA_TYPE avi = makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
    BYTE format[6] = {1, 2, 3, 4, 5, 6};
    avi.formattype = FORMAT_None;
    avi.cbFormat = sizeof(format);
    avi.pbFormat = format;
    second->offer(avi);

    IEnumMediaTypes* e = nullptr;
    ASSERT_EQ(second->EnumMediaTypes(&e), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(IsEqualGUID(got[0]->subtype, MEDIASUBTYPE_Avi));
    ASSERT_EQ(got[0]->cbFormat, sizeof(format));
    // The format block is a copy with memory of its own, which is why the caller has to free each
    // type with destroyMediaType.
    EXPECT_NE(got[0]->pbFormat, format);
    EXPECT_EQ(memcmp(got[0]->pbFormat, format, sizeof(format)), 0);
    destroyMediaType(got[0]);

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
    e->Release();
}

TEST_F(EnumeratorTest, AChangeOfTypesPutsTheTypeEnumeratorOutOfStepUntilReset) {
    second->offer(makeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi));
    IEnumMediaTypes* e = nullptr;
    ASSERT_EQ(second->EnumMediaTypes(&e), S_OK);
    IEnumMediaTypes* copy = nullptr;
    // The copy is made before the types change, so it goes out of step along with the original.
    ASSERT_EQ(e->Clone(&copy), S_OK);

    second->changeOffers();
    second->offer(makeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE));
    AM_MEDIA_TYPE* got = nullptr;
    // Unlike the pin enumerator, Next does not start again by itself here; only Reset brings it
    // back into step.
    EXPECT_EQ(e->Next(1, &got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumMediaTypes* none = nullptr;
    EXPECT_EQ(e->Clone(&none), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(copy->Next(1, &got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);

    EXPECT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    // After the reset the walk starts with the type offered since the change, not with the earlier
    // Avi type.
    EXPECT_TRUE(IsEqualGUID(got->subtype, MEDIASUBTYPE_WAVE));
    destroyMediaType(got);
    copy->Release();
    e->Release();
    EXPECT_EQ(filter->references(), 1);
}

}  // namespace
