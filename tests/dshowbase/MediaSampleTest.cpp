// Media samples: times, flags, lengths, media types and the property records of IMediaSample2.
#include <dshowbase/MediaSample.h>
#include <dshowbase/MediaTypes.h>
#include <dshowbase/MemoryAllocator.h>
#include <gtest/gtest.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

constexpr LONG kSize = 100;

// One committed allocator with a single sample taken out of it.
class MediaSampleTest : public ::testing::Test {
  protected:
    // The order matters: the allocator needs its properties before Commit, and it hands out
    // samples only once committed. The request is for one buffer of kSize bytes with alignment 1
    // and no prefix.
    void SetUp() override {
        ASSERT_EQ(MemoryAllocator::create(nullptr, IID_IMemAllocator,
                                          reinterpret_cast<void**>(&allocator)),
                  S_OK);
        ALLOCATOR_PROPERTIES request = {1, kSize, 1, 0}, actual;
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        IMediaSample* plain = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&plain, nullptr, nullptr, 0), S_OK);
        ASSERT_EQ(plain->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample)),
                  S_OK);
        // QueryInterface added a second reference. Dropping the first leaves exactly one, held by
        // sample, so one Release in a test returns the sample to the allocator.
        plain->Release();
        sample->GetPointer(&buffer);
    }
    void TearDown() override {
        // The pointer is null when a test released the sample and did not get it back. The sample
        // goes before the allocator, whose own count must then reach 0.
        if (sample) {
            sample->Release();
        }
        allocator->Decommit();
        EXPECT_EQ(allocator->Release(), 0u);
    }
    // Takes the sample back out after the test released it.
    void takeAgain() {
        IMediaSample* plain = nullptr;
        // The allocator has a single sample. If it were still out, a plain GetBuffer would block
        // for good, while AM_GBF_NOWAIT makes the call fail at once.
        ASSERT_EQ(allocator->GetBuffer(&plain, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        // The reference from GetBuffer passes to sample, so nothing is released here.
        sample = static_cast<IMediaSample2*>(plain);
    }
    AM_SAMPLE2_PROPERTIES properties() {
        AM_SAMPLE2_PROPERTIES p;
        EXPECT_EQ(sample->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
        return p;
    }

    IMemAllocator* allocator = nullptr;
    IMediaSample2* sample = nullptr;
    BYTE* buffer = nullptr;
};

TEST_F(MediaSampleTest, Times) {
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME s = 500, e = 900;
    ASSERT_EQ(sample->SetTime(&s, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 500);
    // With no stop time set, GetTime reports start + 1, here 500 + 1 = 501, and says so with a
    // success code other than S_OK.
    EXPECT_EQ(stop, 501);
    ASSERT_EQ(sample->SetTime(&s, &e), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 900);
    ASSERT_EQ(sample->SetTime(nullptr, &e), S_OK);  // no start clears both
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetTime(nullptr, &stop), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTimes) {
    LONGLONG start = 0, stop = 0;
    EXPECT_EQ(sample->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
    // The start does not fit in 32 bits, so it must be kept in full. Only the distance to the
    // stop, here 25, is stored in 32 bits.
    LONGLONG s = 10'000'000'000LL, e = s + 25;
    ASSERT_EQ(sample->SetMediaTime(&s, &e), S_OK);
    ASSERT_EQ(sample->GetMediaTime(&start, &stop), S_OK);
    EXPECT_EQ(start, s);
    EXPECT_EQ(stop, e);
    // The media-time bit stays inside the sample.
    EXPECT_EQ(properties().dwSampleFlags & 0x20, 0u);
    // A stop that cannot be kept as a 32-bit difference is refused, not shortened.
    LONGLONG far = s + 0x100000000LL;
    // The distance is exactly 2^32, whose low 32 bits are zero. Cutting it short would turn it
    // into an empty range, so the call is refused and the earlier times stay, as the next two
    // checks show.
    EXPECT_EQ(sample->SetMediaTime(&s, &far), E_INVALIDARG);
    ASSERT_EQ(sample->GetMediaTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, e);
    ASSERT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(MediaSampleTest, Flags) {
    // Each row holds a getter, its setter and the bit both stand for in the property record, so
    // the two views of one flag are checked against each other.
    struct Flag {
        HRESULT (IMediaSample::*is)();
        HRESULT (IMediaSample::*set)(BOOL);
        DWORD bit;
    } flags[] = {
        {&IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint, AM_SAMPLE_SPLICEPOINT},
        {&IMediaSample::IsPreroll, &IMediaSample::SetPreroll, AM_SAMPLE_PREROLL},
        {&IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity,
         AM_SAMPLE_DATADISCONTINUITY},
    };
    for (const Flag& f : flags) {
        // S_FALSE means not set and is also a success code, so callers have to compare with S_OK
        // rather than use SUCCEEDED.
        EXPECT_EQ((sample->*f.is)(), S_FALSE);
        ASSERT_EQ((sample->*f.set)(TRUE), S_OK);
        EXPECT_EQ((sample->*f.is)(), S_OK);
        EXPECT_EQ(properties().dwSampleFlags & f.bit, f.bit);
        ASSERT_EQ((sample->*f.set)(FALSE), S_OK);
        EXPECT_EQ((sample->*f.is)(), S_FALSE);
    }
}

TEST_F(MediaSampleTest, ActualDataLength) {
    EXPECT_EQ(sample->GetSize(), kSize);
    // A length equal to the buffer size is still valid, and one byte more is an overflow. Both
    // refused calls leave the length at kSize.
    ASSERT_EQ(sample->SetActualDataLength(kSize), S_OK);
    EXPECT_EQ(sample->SetActualDataLength(kSize + 1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), E_INVALIDARG);
    EXPECT_EQ(sample->GetActualDataLength(), kSize);
}

TEST_F(MediaSampleTest, MediaTypeAttachedAsACopy) {
    AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(sample->GetMediaType(nullptr), E_POINTER);

    BYTE format[4] = {4, 3, 2, 1};
    MediaTypeRecord type;
    type.majortype = MEDIATYPE_Video;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(format);
    // The format block comes from the COM task allocator, as is the rule for media types, because
    // whoever clears the record frees it with the matching call.
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(format)));
    memcpy(type.pbFormat, format, sizeof(format));
    ASSERT_EQ(sample->SetMediaType(&type), S_OK);
    EXPECT_EQ(properties().dwSampleFlags & AM_SAMPLE_TYPECHANGED,
              static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
    ASSERT_EQ(sample->GetMediaType(&got), S_OK);
    ASSERT_NE(got, nullptr);
    // A different address with equal bytes shows a deep copy. The record returned belongs to the
    // caller, which frees it with destroyMediaType.
    EXPECT_NE(got->pbFormat, type.pbFormat);
    EXPECT_EQ(memcmp(got->pbFormat, format, sizeof(format)), 0);
    destroyMediaType(got);

    // Setting a null type detaches the old one and must clear the type-changed flag too, or the
    // properties would announce a type that is not there.
    ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
    EXPECT_EQ(properties().dwSampleFlags & AM_SAMPLE_TYPECHANGED, 0u);
}

TEST_F(MediaSampleTest, TheLastReleaseClearsFlagsTypeAndStream) {
    MediaTypeRecord type;
    sample->SetMediaType(&type);
    sample->SetSyncPoint(TRUE);
    REFERENCE_TIME s = 1;
    sample->SetTime(&s, &s);
    AM_SAMPLE2_PROPERTIES p = properties();
    p.dwStreamId = 7;
    ASSERT_EQ(sample->SetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
    EXPECT_EQ(properties().dwStreamId, 7u);

    IMediaSample2* before = sample;
    EXPECT_EQ(sample->Release(), 0u);
    // The reference is gone, so the pointer is cleared at once. If taking the sample back failed,
    // TearDown would otherwise release it a second time.
    sample = nullptr;
    takeAgain();
    // A count of zero returned the sample to the allocator rather than destroying it. The same
    // address proves that the empty fields below belong to the reused object and not to a new one.
    EXPECT_EQ(sample, before);
    AM_SAMPLE2_PROPERTIES after = properties();
    EXPECT_EQ(after.dwSampleFlags, 0u);
    EXPECT_EQ(after.dwStreamId, 0u);
    EXPECT_EQ(after.pMediaType, nullptr);
    REFERENCE_TIME start, stop;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST_F(MediaSampleTest, GetPropertiesFillsOnlyTheBytesAskedFor) {
    sample->SetActualDataLength(40);
    sample->SetSyncPoint(TRUE);
    // The 8 spare bytes make room for a request larger than the record, and the fill pattern
    // exposes a write beyond what was asked for.
    BYTE raw[sizeof(AM_SAMPLE2_PROPERTIES) + 8];
    memset(raw, 0xEE, sizeof(raw));
    ASSERT_EQ(sample->GetProperties(8, raw), S_OK);
    DWORD dataSize;
    memcpy(&dataSize, raw, 4);
    // CbData reports the bytes filled, not the size of the full structure: 8 here, and the
    // structure's size when more is asked for.
    EXPECT_EQ(dataSize, 8u);
    for (size_t i = 8; i < sizeof(raw); ++i) {
        ASSERT_EQ(raw[i], 0xEE) << i;
    }

    ASSERT_EQ(sample->GetProperties(sizeof(raw), raw), S_OK);
    AM_SAMPLE2_PROPERTIES p;
    memcpy(&p, raw, sizeof(p));
    EXPECT_EQ(p.cbData, sizeof(AM_SAMPLE2_PROPERTIES));
    EXPECT_EQ(p.lActual, 40);
    EXPECT_EQ(p.dwSampleFlags, static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT));
    EXPECT_EQ(p.pbBuffer, buffer);
    EXPECT_EQ(p.cbBuffer, kSize);
    EXPECT_EQ(raw[sizeof(AM_SAMPLE2_PROPERTIES)], 0xEE);

    // A length of zero writes nothing, so a null pointer is accepted. With any bytes to write it
    // is refused.
    EXPECT_EQ(sample->GetProperties(0, nullptr), S_OK);
    EXPECT_EQ(sample->GetProperties(8, nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, SetPropertiesAppliesWhatTheRecordCovers) {
    AM_SAMPLE2_PROPERTIES p = properties();
    p.dwTypeSpecificFlags = 0x55;
    p.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_PREROLL;
    p.lActual = 60;
    p.tStart = 1000;
    p.tStop = 2000;
    p.dwStreamId = 3;

    // Only the type-specific flags are covered: nothing else changes.
    p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
    ASSERT_EQ(sample->SetProperties(p.cbData, reinterpret_cast<BYTE*>(&p)), S_OK);
    AM_SAMPLE2_PROPERTIES now = properties();
    EXPECT_EQ(now.dwTypeSpecificFlags, 0x55u);
    EXPECT_EQ(now.dwSampleFlags, 0u);
    EXPECT_EQ(now.lActual, 0);

    // The whole record.
    p.cbData = sizeof(p);
    ASSERT_EQ(sample->SetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
    REFERENCE_TIME start, stop;
    ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(stop, 2000);
    EXPECT_EQ(sample->GetActualDataLength(), 60);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    EXPECT_EQ(properties().dwStreamId, 3u);

    // Below four bytes nothing is read at all.
    EXPECT_EQ(sample->SetProperties(3, nullptr), S_OK);
    // Four bytes are just enough to hold cbData, so from this length on the record is read and the
    // pointer must be valid.
    EXPECT_EQ(sample->SetProperties(4, nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, SetPropertiesRefusals) {
    AM_SAMPLE2_PROPERTIES base = properties();
    // Only the address is used, as a buffer pointer that differs from the sample's own.
    BYTE other[4];
    MediaTypeRecord type;
    // Change edits a valid record in one respect, and size is passed to the call separately from
    // cbData. The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* what;
        void (*change)(AM_SAMPLE2_PROPERTIES&, BYTE*, AM_MEDIA_TYPE*);
        DWORD size;
        HRESULT expected;
    } cases[] = {
        {"data size beyond the record",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) { p.cbData = sizeof(p) + 1; },
         sizeof(base) + 1, E_INVALIDARG},
        {"media-time bit",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) { p.dwSampleFlags = 0x20; },
         sizeof(base), E_INVALIDARG},
        {"unknown flag",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) { p.dwSampleFlags = 0x400; },
         sizeof(base), E_INVALIDARG},
        {"start valid without the times",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) {
             p.dwSampleFlags = AM_SAMPLE_TIMEVALID;
             // The record ends before tStop, at offset 24. The flag claims valid times, but only
             // the start is covered.
             p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, tStop);
         },
         offsetof(AM_SAMPLE2_PROPERTIES, tStop), E_INVALIDARG},
        {"another buffer",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE* other, AM_MEDIA_TYPE*) { p.pbBuffer = other; },
         sizeof(base), E_INVALIDARG},
        {"another size",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) { p.cbBuffer = kSize - 1; },
         sizeof(base), E_INVALIDARG},
        {"actual above the size",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) { p.lActual = kSize + 1; },
         sizeof(base), E_INVALIDARG},
        {"actual above the buffer, size not covered",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) {
             p.lActual = kSize + 1;
             // The cut at offset 16 leaves out cbBuffer, so the length can be compared only with
             // the sample's real size. That gives VFW_E_BUFFER_OVERFLOW, where the row above gives
             // E_INVALIDARG for the same length.
             p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
         },
         offsetof(AM_SAMPLE2_PROPERTIES, tStart), VFW_E_BUFFER_OVERFLOW},
        {"type flag without a type",
         [](AM_SAMPLE2_PROPERTIES& p, BYTE*, AM_MEDIA_TYPE*) {
             p.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
             p.pMediaType = nullptr;
         },
         sizeof(base), E_POINTER},
    };
    for (const Case& c : cases) {
        AM_SAMPLE2_PROPERTIES p = base;
        p.cbData = sizeof(p);
        c.change(p, other, &type);
        // The first case passes a length one byte above the structure, so the storage has to be
        // larger than the record itself.
        BYTE raw[sizeof(p) + 8] = {};
        memcpy(raw, &p, sizeof(p));
        EXPECT_EQ(sample->SetProperties(c.size, raw), c.expected) << c.what;
        // A refused record changes nothing.
        AM_SAMPLE2_PROPERTIES now = properties();
        EXPECT_EQ(now.dwSampleFlags, 0u) << c.what;
        EXPECT_EQ(now.lActual, 0) << c.what;
    }
}

TEST_F(MediaSampleTest, SetPropertiesAttachesATypeCopy) {
    MediaTypeRecord type;
    type.majortype = MEDIATYPE_Audio;
    AM_SAMPLE2_PROPERTIES p = properties();
    // The flag and the pointer go together: the flag without a type is refused, as the table above
    // shows.
    p.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
    p.pMediaType = &type;
    ASSERT_EQ(sample->SetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
    AM_MEDIA_TYPE* got = nullptr;
    ASSERT_EQ(sample->GetMediaType(&got), S_OK);
    EXPECT_TRUE(IsEqualGUID(got->majortype, MEDIATYPE_Audio));
    // The sample keeps its own copy, so the caller's record may change or go away afterwards.
    EXPECT_NE(got, static_cast<AM_MEDIA_TYPE*>(&type));
    destroyMediaType(got);
}

TEST_F(MediaSampleTest, InterfacesOfTheSample) {
    struct Case {
        const IID* iid;
        HRESULT expected;
    } cases[] = {{&IID_IMediaSample, S_OK},
                 {&IID_IMediaSample2, S_OK},
                 {&IID_IUnknown, S_OK},
                 {&IID_IMemAllocator, E_NOINTERFACE}};
    for (const Case& c : cases) {
        void* got = reinterpret_cast<void*>(1);
        EXPECT_EQ(sample->QueryInterface(*c.iid, &got), c.expected);
        if (c.expected == S_OK) {
            // IMediaSample2 extends IMediaSample, so all three supported interfaces share one
            // address.
            EXPECT_EQ(got, static_cast<void*>(static_cast<IMediaSample*>(sample)));
            static_cast<IUnknown*>(got)->Release();
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
    EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);
}

}  // namespace

namespace {

// Property records of every size with arbitrary contents, each in a heap block of exactly the
// given size: the sample reads no byte beyond it and leaves itself consistent.
TEST_F(MediaSampleTest, ArbitraryPropertyRecordsAreReadOnlyAsFarAsGiven) {
    MediaTypeRecord type;
    // The fixed seed makes every run produce the same records, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<BYTE>(seed >> 16);
    };
    for (int round = 0; round < 40; ++round) {
        // The sizes go from 0 through the full 64 bytes to 72, so records that are too short,
        // exact and too long all occur. With 40 rounds that makes 2920 records.
        for (DWORD size = 0; size <= sizeof(AM_SAMPLE2_PROPERTIES) + 8; ++size) {
            std::vector<BYTE> bytes(size + 1);  // never empty, so data() is never null
            for (BYTE& b : bytes) {
                b = next();
            }
            AM_SAMPLE2_PROPERTIES p;
            // The copy is limited to the structure. Bytes of p beyond n stay unset and are not
            // copied back.
            size_t n = std::min<size_t>(size, sizeof(p));
            memcpy(&p, bytes.data(), n);
            // The caller's pointers are trusted: give real ones or none.
            if (n >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(p.pMediaType)) {
                p.pMediaType = (next() & 1) ? static_cast<AM_MEDIA_TYPE*>(&type) : nullptr;
            }
            if (n >= sizeof(DWORD) && (next() & 1)) {
                // A random 32-bit cbData would nearly always be too large and be refused at once.
                // Half of the time it is brought into 0 to 65, one above the structure's size, so
                // that the later checks are reached too.
                p.cbData = static_cast<DWORD>(next() % (sizeof(p) + 2));
            }
            memcpy(bytes.data(), &p, n);
            // A block of exactly the given size lets a memory checker catch a read one byte past
            // the end. For size 0 one byte is allocated, although the sample is told of none.
            BYTE* exact = new BYTE[size ? size : 1];
            memcpy(exact, bytes.data(), size);
            // The result is ignored because a random record may be accepted or refused. What
            // counts is what holds either way: the length stays within 0 and kSize, and the buffer
            // pointer does not move.
            sample->SetProperties(size, exact);
            delete[] exact;
            ASSERT_GE(sample->GetActualDataLength(), 0);
            ASSERT_LE(sample->GetActualDataLength(), kSize);
            BYTE* pointer = nullptr;
            sample->GetPointer(&pointer);
            ASSERT_EQ(pointer, buffer);
            AM_MEDIA_TYPE* attached = nullptr;
            if (sample->GetMediaType(&attached) == S_OK) {
                // GetMediaType returns a fresh copy each time a type is attached, so each one has
                // to be freed in the loop.
                destroyMediaType(attached);
            }
        }
    }
}

}  // namespace
