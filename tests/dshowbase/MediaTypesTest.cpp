// Media type records and the wide-string routines of the framework.
#include "TestFilters.h"

#include <dshowbase/MediaTypes.h>
#include <dshowbase/WideStrings.h>
#include <gtest/gtest.h>

namespace {

// A counted object to watch the references a media type holds.
class Counted : public IUnknown {
  public:
    // Clearing the out pointer before refusing follows the COM rule that a failed query hands back
    // null, so no caller is left with a stale pointer.
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is the only state: neither AddRef nor Release touches the object's lifetime.
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    // Nothing is deleted at zero, so a Counted can live on the stack and its count can still be
    // read after the last release.
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    // Starts at 1 for the test's own reference, so each reference a media type takes shows as one
    // more.
    ULONG references = 1;
};

TEST(MediaTypes, AnInitialisedRecord) {
    MediaTypeRecord record;
    EXPECT_TRUE(IsEqualGUID(record.majortype, GUID_NULL));
    EXPECT_TRUE(record.bFixedSizeSamples);
    EXPECT_FALSE(record.bTemporalCompression);
    EXPECT_EQ(record.lSampleSize, 1u);
    EXPECT_EQ(record.cbFormat, 0u);
    EXPECT_EQ(record.pbFormat, nullptr);
}

TEST(MediaTypes, CopyOwnsItsFormatAndCountsTheUnknown) {
    BYTE format[16];
    for (int i = 0; i < 16; ++i) {
        // Gives 0, 3, 6 up to 45. All sixteen bytes differ, so a short or shifted copy fails the
        // memcmp below.
        format[i] = static_cast<BYTE>(i * 3);
    }
    Counted unknown;
    AM_MEDIA_TYPE source = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    source.cbFormat = sizeof(format);
    // The source only borrows the stack array and the Counted. AM_MEDIA_TYPE is a plain struct
    // without a destructor, so neither is freed or released when it goes out of scope. It must not
    // be passed to destroyMediaType.
    source.pbFormat = format;
    source.pUnk = &unknown;

    AM_MEDIA_TYPE* copy = duplicateMediaType(&source);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(IsEqualGUID(copy->subtype, MEDIASUBTYPE_RGB24));
    // An assertion rather than an expectation: with a shared pointer, destroyMediaType below would
    // try to free a stack array.
    ASSERT_NE(copy->pbFormat, format);
    EXPECT_EQ(memcmp(copy->pbFormat, format, sizeof(format)), 0);
    // One reference from the test plus one taken for the copy's own pUnk. Destroying the copy
    // gives back just that one, hence 1 afterwards.
    EXPECT_EQ(unknown.references, 2u);
    destroyMediaType(copy);
    EXPECT_EQ(unknown.references, 1u);
    destroyMediaType(nullptr);
}

TEST(MediaTypes, AZeroSizeFormatCopiesNoBlock) {
    BYTE stray = 0;
    AM_MEDIA_TYPE source = makeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    source.pbFormat = &stray;  // no size: not a block the record owns
    MediaTypeRecord copy;
    ASSERT_EQ(copy.assign(&source), S_OK);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, nullptr);
}

TEST(MediaTypes, ASizeWithoutABlockCopiesNoBlock) {
    AM_MEDIA_TYPE source = makeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    source.cbFormat = 18;  // a caller's broken type: a size and no block to read it from
    source.pbFormat = nullptr;
    MediaTypeRecord copy;
    // The size is dropped and the call still succeeds: 18 with a null block becomes 0 and null, so
    // later readers of the copy never see a size without bytes behind it.
    ASSERT_EQ(copy.assign(&source), S_OK);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, nullptr);
    // The heap route has to apply the same rule as assign.
    AM_MEDIA_TYPE* made = duplicateMediaType(&source);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->cbFormat, 0u);
    destroyMediaType(made);
}

TEST(MediaTypes, RecordAssignmentReplacesTheOldFormat) {
    BYTE a[4] = {1, 2, 3, 4};
    BYTE b[2] = {9, 8};
    AM_MEDIA_TYPE first = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo);
    first.cbFormat = sizeof(a);
    first.pbFormat = a;
    // A struct copy, so second.pbFormat still points at a until the next lines give it its own
    // block and size.
    AM_MEDIA_TYPE second = first;
    second.cbFormat = sizeof(b);
    second.pbFormat = b;
    MediaTypeRecord record;
    record.assign(&first);
    // The second assign has to replace both size and block: 4 bytes starting with 1 become 2 bytes
    // starting with 9.
    record.assign(&second);
    ASSERT_EQ(record.cbFormat, 2u);
    EXPECT_EQ(record.pbFormat[0], 9);
    MediaTypeRecord copy(record);
    record = copy;  // through a copy and back: still one valid block each
    EXPECT_NE(copy.pbFormat, record.pbFormat);
    EXPECT_EQ(record.pbFormat[1], 8);
    // Self-assignment is the risky case: freeing the old block before copying from it would read
    // freed memory.
    record = record;
    EXPECT_EQ(record.pbFormat[1], 8);
}

TEST(MediaTypes, PartialTypesAndMatching) {
    BYTE f1[3] = {1, 2, 3};
    // Same size as f1 and different only in the last byte, so telling them apart takes a
    // comparison of the bytes and not just of cbFormat.
    BYTE f2[3] = {1, 2, 4};
    AM_MEDIA_TYPE rgb = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    rgb.cbFormat = sizeof(f1);
    rgb.pbFormat = f1;
    AM_MEDIA_TYPE other = rgb;
    other.pbFormat = f2;
    AM_MEDIA_TYPE nothing;
    memset(&nothing, 0, sizeof(nothing));

    EXPECT_TRUE(isPartialType(&nothing));
    // Major type and subtype are set here; the missing format type alone makes the type partial.
    AM_MEDIA_TYPE noFormat = makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(isPartialType(&noFormat));
    EXPECT_FALSE(isPartialType(&rgb));

    // Each row is a pattern tried against rgb. A GUID_NULL field matches anything, while a set
    // field must be equal. A set format type also brings the format block into play: rgb matches
    // itself, but other, with the same three GUIDs, fails on 3 against 4 in its last byte.
    struct Case {
        AM_MEDIA_TYPE partial;
        bool matches;
    } cases[] = {
        {nothing, true},
        {makeType(MEDIATYPE_Video, GUID_NULL), true},
        {makeType(MEDIATYPE_Audio, GUID_NULL), false},
        {makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), true},
        {makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32), false},
        {makeType(GUID_NULL, MEDIASUBTYPE_RGB24), true},
        {rgb, true},
        {other, false},
        {makeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_WaveFormatEx), false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // The argument order matters: the full type comes first and the pattern second.
        EXPECT_EQ(matchesPartialType(&rgb, &cases[i].partial), cases[i].matches) << "case " << i;
    }
}

TEST(WideStrings, CopyCompareAndDuplicate) {
    WCHAR buffer[8];
    wideCopy(buffer, u"abc");
    EXPECT_EQ(wideLength(buffer), 3u);
    EXPECT_EQ(wideCompare(buffer, u"abc"), 0);
    EXPECT_LT(wideCompare(u"abc", u"abd"), 0);
    EXPECT_GT(wideCompare(u"abcd", u"abc"), 0);
    EXPECT_NE(wideCompare(u"Abc", u"abc"), 0);

    // The limit counts the terminator. With 4 units "abc" just fits, 2 leave room for "a" and its
    // terminator, and 1 holds the terminator alone.
    struct Case {
        size_t units;
        const char16_t* expected;
    } cases[] = {{1, u""}, {2, u"a"}, {4, u"abc"}, {8, u"abc"}};
    for (const Case& c : cases) {
        WCHAR limited[8];
        for (WCHAR& unit : limited) {
            // The filler makes a missing terminator show up as a mismatch; leftover zeros could
            // hide it.
            unit = u'#';
        }
        wideCopyLimited(limited, u"abc", c.units);
        EXPECT_EQ(wideCompare(limited, c.expected), 0) << c.units;
    }
    WCHAR untouched[2] = {u'#', u'#'};
    // With a limit of 0 there is no room even for a terminator, so nothing may be written.
    wideCopyLimited(untouched, u"abc", 0);
    EXPECT_EQ(untouched[0], u'#');

    WCHAR* copy = nullptr;
    ASSERT_EQ(wideDuplicate(u"name", &copy), S_OK);
    EXPECT_EQ(wideCompare(copy, u"name"), 0);
    // The duplicate belongs to the caller and comes from the COM task allocator, so it has to go
    // back through CoTaskMemFree.
    CoTaskMemFree(copy);
    EXPECT_EQ(wideDuplicate(u"name", nullptr), E_POINTER);
}

}  // namespace
