// The memory source filter and its output pin through the interfaces a graph and a parser use:
// identity, the offered stream types, connection (a peer must ask for IAsyncReader), allocator
// negotiation, samples turned into reads, flushing through the pin, and the filter's lifetime.
#include <dshowbase/MemoryAllocator.h>
#include <dshowbase/WideStrings.h>
#include <gtest/gtest.h>
#include <host/hostctl.h>

#include <atomic>
#include <thread>

#include "PullFilter.h"
#include "TestStreams.h"
#include "memsource/MemorySourceFilter.h"
#include "memsource/MemoryStream.h"
#include "memsource/StreamSubtypes.h"

namespace {

using kmm::MemorySourceFilter;
using kmm::MemoryStream;
using memtest::holdsPattern;
using memtest::PullFilter;
using memtest::TestStream;

// Drives a filter over a byte stream through its pin and reader interfaces, checking result codes,
// reference counts and the bytes delivered. Most tests go through the fixture's open, which makes
// the filter, offers AVI on its pin and fetches the reader; samples then come from an allocator
// the reader supplies and go back to it as reads. Sample times stand for byte positions scaled by
// this constant, the number of 100-nanosecond units in a second, so byte 100 is time 1000000000.
// Samples and allocators have to be released before the filter's last reference, whose count must
// reach zero.
constexpr LONGLONG kUnit = 10000000;

// The local bytes are gone when this returns, so tests that compare the pattern later rely on the
// stream still holding it by itself.
std::shared_ptr<kmm::ByteStream> patternStream(size_t n) {
    const auto bytes = memtest::patternBytes(n);
    std::shared_ptr<MemoryStream> stream;
    EXPECT_EQ(MemoryStream::create(bytes.data(), static_cast<LONGLONG>(n), MemoryStream::kUnpaced,
                                   &stream),
              S_OK);
    return stream;
}

// A test stream shared with the filter but not freed by it.
std::shared_ptr<kmm::ByteStream> borrowed(TestStream* stream) {
    // The deleter does nothing because the tests declare the TestStream as a local, and the last
    // shared_ptr to go must not delete it.
    return std::shared_ptr<kmm::ByteStream>(stream, [](kmm::ByteStream*) {});
}

// No format block is attached, so the record can be returned by value and the callers have nothing
// to free.
AM_MEDIA_TYPE streamType(const GUID& subtype) {
    AM_MEDIA_TYPE type;
    initMediaTypeRecord(&type);
    type.majortype = MEDIATYPE_Stream;
    type.subtype = subtype;
    return type;
}

// A filter with one reference over the stream, offering an AVI stream.
class MemorySourceFilterTest : public ::testing::Test {
  protected:
    // The filter comes from create with a count of zero, so the AddRef here is the test's own
    // reference and the reader adds a second. The pin is fetched without one and is valid only as
    // long as the filter. A failed ASSERT leaves just this function, not the test that called it.
    void open(std::shared_ptr<kmm::ByteStream> stream) {
        ASSERT_EQ(MemorySourceFilter::create(std::move(stream), &filter), S_OK);
        filter->filterInterface()->AddRef();
        AM_MEDIA_TYPE avi = streamType(MEDIASUBTYPE_Avi);
        ASSERT_EQ(filter->setOfferedType(&avi), S_OK);
        pin = filter->outputPin();
        ASSERT_EQ(static_cast<IPin*>(pin)->QueryInterface(IID_IAsyncReader,
                                                          reinterpret_cast<void**>(&reader)),
                  S_OK);
    }
    // Runs even when a test stopped at a failed ASSERT. The reader goes first because it counts on
    // the filter, and the pin is disconnected while the filter still exists; a final count above
    // zero means that something still holds a reference. A test that closes its filter itself must
    // set both pointers to null.
    void TearDown() override {
        if (reader) reader->Release();
        if (filter) {
            static_cast<IPin*>(pin)->Disconnect();
            EXPECT_EQ(filter->filterInterface()->Release(), 0u);
        }
    }
    // An allocator of `count` buffers of `size` bytes from the reader, committed.
    IMemAllocator* committedAllocator(LONG count, LONG size) {
        // The zeros ask for no particular alignment and no prefix, leaving the alignment to the
        // stream. The allocator is committed here because GetBuffer fails on one that is not; the
        // caller has to decommit and release it.
        ALLOCATOR_PROPERTIES wanted{count, size, 0, 0};
        IMemAllocator* allocator = nullptr;
        EXPECT_EQ(reader->RequestAllocator(nullptr, &wanted, &allocator), S_OK);
        if (allocator) {
            EXPECT_EQ(allocator->Commit(), S_OK);
        }
        return allocator;
    }
    // The range is given in bytes, from the first up to but not including the last, and scaled to
    // times here. GetBuffer waits while all buffers are in use, so a test must release a sample
    // before asking a fully used allocator for another.
    static IMediaSample* timedSample(IMemAllocator* allocator, LONGLONG from, LONGLONG to) {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = from * kUnit;
        REFERENCE_TIME stop = to * kUnit;
        sample->SetTime(&start, &stop);
        return sample;
    }

    MemorySourceFilter* filter = nullptr;
    kmm::MemoryOutputPin* pin = nullptr;
    IAsyncReader* reader = nullptr;
};

TEST_F(MemorySourceFilterTest, IdentityPinAndSetup) {
    open(patternStream(1000));
    IBaseFilter* base = filter->filterInterface();
    CLSID classId{};
    ASSERT_EQ(base->GetClassID(&classId), S_OK);
    EXPECT_TRUE(IsEqualGUID(classId, CLSID_AsyncReader));

    IPin* found = nullptr;
    ASSERT_EQ(base->FindPin(u"Output", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(pin));
    found->Release();
    // Pin names are matched with their case, so the lower-case spelling finds nothing.
    EXPECT_EQ(base->FindPin(u"output", &found), VFW_E_NOT_FOUND);
    LPWSTR id = nullptr;
    ASSERT_EQ(static_cast<IPin*>(pin)->QueryId(&id), S_OK);
    EXPECT_EQ(wideCompare(id, u"Output"), 0);
    CoTaskMemFree(id);
    PIN_DIRECTION direction = PINDIR_INPUT;
    ASSERT_EQ(static_cast<IPin*>(pin)->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);

    IAMovieSetup* setup = nullptr;
    ASSERT_EQ(base->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
    EXPECT_EQ(setup->Register(), S_OK);
    EXPECT_EQ(setup->Unregister(), S_OK);
    setup->Release();

    // The reader interface counts on the filter, like the pin.
    EXPECT_EQ(reader->AddRef(), 3u);
    // The reader and the test's own reference make two, so the count goes to 3 and back to 2. A
    // separate count for the reader would show other numbers here.
    EXPECT_EQ(reader->Release(), 2u);
    IPin* back = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, static_cast<IPin*>(pin));
    back->Release();
}

TEST_F(MemorySourceFilterTest, ThePinOffersOneTypeAtPositionZero) {
    open(patternStream(10));
    MediaTypeRecord type;
    EXPECT_EQ(pin->offeredMediaType(-1, &type), E_INVALIDARG);
    // VFW_S_NO_MORE_ITEMS is a success code, so a caller has to compare with S_OK, not use
    // SUCCEEDED, to know that the record was filled.
    EXPECT_EQ(pin->offeredMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->offeredMediaType(0, &type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_Avi));
}

// Each of the stream subtypes, in the order a movie in memory is offered as: the one type the
// pin enumerates, and which types it takes.
TEST_F(MemorySourceFilterTest, EachStreamSubtypeIsOfferedAndAcceptedAsItsOwn) {
    open(patternStream(10));
    const GUID expected[] = {MEDIASUBTYPE_Avi,          MEDIASUBTYPE_MPEG1System,
                             MEDIASUBTYPE_MPEG1Audio,   MEDIASUBTYPE_MPEG1Video,
                             MEDIASUBTYPE_MPEG1VideoCD, MEDIASUBTYPE_QTMovie,
                             MEDIASUBTYPE_WAVE};
    // Fatal on purpose: the loop uses this count to index the seven entries of expected.
    ASSERT_EQ(kmm::kStreamSubtypeCount, 7);
    for (int i = 0; i < kmm::kStreamSubtypeCount; ++i) {
        SCOPED_TRACE(i);
        const GUID& subtype = *kmm::kStreamSubtypes[i];
        EXPECT_TRUE(IsEqualGUID(subtype, expected[i]));
        MediaTypeRecord offered;
        kmm::makeStreamType(subtype, &offered);
        ASSERT_EQ(filter->setOfferedType(&offered), S_OK);

        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(static_cast<IPin*>(pin)->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* got[2] = {};
        ULONG fetched = 0;
        // Two are asked for to show that there is no second type: S_FALSE with a fetched count of
        // 1 means the enumeration ran out.
        EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
        types->Release();
        ASSERT_EQ(fetched, 1u);
        EXPECT_TRUE(IsEqualGUID(got[0]->majortype, MEDIATYPE_Stream));
        EXPECT_TRUE(IsEqualGUID(got[0]->subtype, subtype));
        EXPECT_TRUE(got[0]->bFixedSizeSamples);
        EXPECT_FALSE(got[0]->bTemporalCompression);
        EXPECT_EQ(got[0]->lSampleSize, 1u);
        EXPECT_TRUE(IsEqualGUID(got[0]->formattype, GUID_NULL));
        EXPECT_EQ(got[0]->cbFormat, 0u);
        // Next hands over records that the caller owns, so each one has to be destroyed here.
        destroyMediaType(got[0]);

        AM_MEDIA_TYPE same = streamType(subtype);
        // Has to differ from the subtype on offer, so WAVE's own turn falls back to AVI; otherwise
        // this would equal the type that must be accepted.
        AM_MEDIA_TYPE other =
            streamType(subtype == MEDIASUBTYPE_WAVE ? MEDIASUBTYPE_Avi : MEDIASUBTYPE_WAVE);
        AM_MEDIA_TYPE video = streamType(subtype);
        video.majortype = MEDIATYPE_Video;
        EXPECT_EQ(static_cast<IPin*>(pin)->QueryAccept(&same), S_OK);
        EXPECT_EQ(static_cast<IPin*>(pin)->QueryAccept(&other), S_FALSE);
        EXPECT_EQ(static_cast<IPin*>(pin)->QueryAccept(&video), S_FALSE);
    }
    // Offering no subtype takes any stream, but still only streams.
    AM_MEDIA_TYPE anyStream = streamType(GUID_NULL);
    ASSERT_EQ(filter->setOfferedType(&anyStream), S_OK);
    AM_MEDIA_TYPE wave = streamType(MEDIASUBTYPE_WAVE);
    EXPECT_EQ(static_cast<IPin*>(pin)->QueryAccept(&wave), S_OK);
    wave.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(static_cast<IPin*>(pin)->QueryAccept(&wave), S_FALSE);
}

TEST_F(MemorySourceFilterTest, APeerMustAskForTheReaderWhileItConnects) {
    open(patternStream(1000));
    // The first two rows connect, one with a peer of no subtype and one with a peer that wants
    // AVI. In the third the types agree but the peer does not ask for the reader, which leaves no
    // way to move data. In the fourth the peer wants WAVE while the pin offers AVI, so no type is
    // agreed.
    struct Case {
        bool askForReader;
        GUID subtype;
        HRESULT expected;
    } cases[] = {
        {true, GUID_NULL, S_OK},
        {true, MEDIASUBTYPE_Avi, S_OK},
        {false, GUID_NULL, VFW_E_NO_TRANSPORT},
        {true, MEDIASUBTYPE_WAVE, VFW_E_NO_ACCEPTABLE_TYPES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        PullFilter* sink = PullFilter::create();
        sink->pin.askForReader = c.askForReader;
        sink->pin.subtype = c.subtype;
        EXPECT_EQ(static_cast<IPin*>(pin)->Connect(&sink->pin, nullptr), c.expected);
        EXPECT_EQ(pin->isConnected(), c.expected == S_OK);
        EXPECT_EQ(sink->pin.isConnected(), c.expected == S_OK);
        if (c.expected == S_OK) {
            EXPECT_TRUE(IsEqualGUID(pin->connectionType().subtype, MEDIASUBTYPE_Avi));
            EXPECT_NE(sink->pin.reader, nullptr);
            // Disconnecting one pin does not tell the other, so both ends are disconnected by
            // hand, as a filter graph would do.
            EXPECT_EQ(static_cast<IPin*>(pin)->Disconnect(), S_OK);
            EXPECT_EQ(sink->pin.Disconnect(), S_OK);
        }
        // Holds for refused connections as well: a reader kept by the peer would also keep a
        // reference on the filter, and the count in TearDown would not reach zero.
        EXPECT_EQ(sink->pin.reader, nullptr);
        EXPECT_EQ(sink->base()->Release(), 0u);
    }
    // A peer of the same direction is refused before anything else.
    MemorySourceFilter* second = nullptr;
    ASSERT_EQ(MemorySourceFilter::create(patternStream(10), &second), S_OK);
    second->filterInterface()->AddRef();
    EXPECT_EQ(static_cast<IPin*>(pin)->Connect(second->outputPin(), nullptr),
              VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(pin->isConnected());
    EXPECT_EQ(second->filterInterface()->Release(), 0u);
}

// An allocator of the tests' own whose agreement a test chooses.
class ChoosyAllocator : public IMemAllocator {
  public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    // The request is recorded before the answer is given, so a test can see what was asked even
    // when this allocator refuses. When it agrees, it accepts everything as requested except the
    // alignment, which is the one the test chose.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override {
        asked = *request;
        if (FAILED(answer)) return answer;
        *actual = *request;
        actual->cbAlign = agreedAlign;
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return E_NOTIMPL; }
    STDMETHODIMP Decommit() override { return E_NOTIMPL; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    // Starts at one for the test's own hold. Release only counts down and deletes nothing, since
    // the object lives on the stack.
    ULONG references = 1;
    HRESULT answer = S_OK;
    LONG agreedAlign = 4;
    ALLOCATOR_PROPERTIES asked{};
};

// On a stream of alignment 4: the preferred allocator when it agrees to an alignment that fits,
// else a new memory allocator with the stream's alignment.
TEST_F(MemorySourceFilterTest, RequestAllocatorPrefersTheCallersAllocatorWhenItFits) {
    TestStream stream(1000, 4);
    open(borrowed(&stream));
    // With the stream's alignment of 4, an allocator that agrees to 4 or 8 is kept, while one that
    // settles on 2 or returns an error is replaced. A requested 6 is no multiple of 4 and becomes
    // 4; a requested 8 is one and stays 8.
    struct Case {
        bool preferred;
        HRESULT answer;
        LONG agreedAlign;
        LONG requestedAlign;
        bool keepsPreferred;
    } cases[] = {
        {true, S_OK, 4, 0, true},          {true, S_OK, 8, 8, true},   {true, S_OK, 2, 0, false},
        {true, E_UNEXPECTED, 4, 0, false}, {false, S_OK, 0, 0, false}, {false, S_OK, 0, 6, false},
        {false, S_OK, 0, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.preferred << " " << c.agreedAlign << " " << c.requestedAlign);
        ChoosyAllocator choosy;
        choosy.answer = c.answer;
        choosy.agreedAlign = c.agreedAlign;
        ALLOCATOR_PROPERTIES wanted{3, 1000, c.requestedAlign, 0};
        IMemAllocator* got = nullptr;
        ASSERT_EQ(reader->RequestAllocator(c.preferred ? &choosy : nullptr, &wanted, &got), S_OK);
        ASSERT_NE(got, nullptr);
        // An alignment the stream cannot use is replaced by its own.
        const LONG needed =
            c.requestedAlign > 0 && c.requestedAlign % 4 == 0 ? c.requestedAlign : 4;
        if (c.preferred) {
            EXPECT_EQ(choosy.asked.cbAlign, needed);
        }
        if (c.keepsPreferred) {
            EXPECT_EQ(got, &choosy);
            // One reference is the test's own and the other belongs to the caller of
            // RequestAllocator, which has to release it. A rejected allocator must be back at one.
            EXPECT_EQ(choosy.references, 2u);
            got->Release();
            continue;
        }
        EXPECT_NE(got, &choosy);
        EXPECT_EQ(choosy.references, 1u);
        ALLOCATOR_PROPERTIES agreed{};
        ASSERT_EQ(got->GetProperties(&agreed), S_OK);
        EXPECT_EQ(agreed.cBuffers, 3);
        EXPECT_EQ(agreed.cbAlign, needed);
        EXPECT_EQ(agreed.cbBuffer % needed, 0);
        // The buffers may be larger than the 1000 bytes wanted, because their size has to be a
        // multiple of the alignment, but not smaller.
        EXPECT_GE(agreed.cbBuffer, 1000);
        EXPECT_EQ(got->Release(), 0u);
    }
    IMemAllocator* got = nullptr;
    ALLOCATOR_PROPERTIES wanted{1, 10, 0, 0};
    EXPECT_EQ(reader->RequestAllocator(nullptr, nullptr, &got), E_POINTER);
    EXPECT_EQ(reader->RequestAllocator(nullptr, &wanted, nullptr), E_POINTER);
}

// Samples on 1000 bytes (alignment 1) and 1001 bytes (alignment 4): the read each asks for,
// the count that comes back and the stop time the sample ends with.
TEST_F(MemorySourceFilterTest, SampleTimesBecomeReadsCutAtTheEndOfTheData) {
    // In the rows of 1001 bytes the end is rounded up to 1004. A sample for 1000 to 1008 is cut to
    // 1000 to 1004, a read of 4 bytes of which only one exists, so its length is 1, its stop time
    // is 1004 and the synchronous read gives S_FALSE. With alignment 1, the sample for 0 to 2000
    // is cut to exactly the 1000 bytes present, so that read is complete and gives S_OK.
    struct Case {
        LONGLONG length;
        DWORD alignment;
        LONGLONG from, to;
        LONG actual;
        LONGLONG stopAfter;
        HRESULT sync;  // SyncReadAligned reports a read shorter than the cut one
    } cases[] = {
        {1000, 1, 0, 2000, 1000, 1000, S_OK},  // past the end: cut there
        {1000, 1, 100, 300, 200, 300, S_OK},   // inside: the sample keeps its times
        {1000, 1, 996, 1000, 4, 1000, S_OK},
        {1001, 4, 1000, 1008, 1, 1004, S_FALSE},  // cut at the end rounded up to the alignment
        {1001, 4, 0, 1004, 1001, 1004, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.from << ".." << c.to);
        TestStream stream(c.length, c.alignment);
        open(borrowed(&stream));
        // At 4096 bytes the buffers hold the longest range asked for, 2000, so only the end of the
        // data can shorten a read.
        IMemAllocator* allocator = committedAllocator(2, 4096);
        ASSERT_NE(allocator, nullptr);
        // Each row is read once through the queue and once synchronously, with a fresh sample each
        // time because the read may have moved the stop time.
        for (int way = 0; way < 2; ++way) {
            IMediaSample* sample = timedSample(allocator, c.from, c.to);
            // A stale length that no row expects, so the count checked below must have been set by
            // the read.
            sample->SetActualDataLength(77);
            if (way == 0) {
                ASSERT_EQ(reader->Request(sample, 42), S_OK);
                IMediaSample* done = nullptr;
                DWORD_PTR user = 0;
                // S_OK even in the rows where the synchronous read gives S_FALSE: here a short
                // read shows only in the sample's actual length.
                EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), S_OK);
                EXPECT_EQ(done, sample);
                EXPECT_EQ(user, 42u);
            } else {
                EXPECT_EQ(reader->SyncReadAligned(sample), c.sync);
            }
            EXPECT_EQ(sample->GetActualDataLength(), c.actual);
            REFERENCE_TIME start = 0;
            REFERENCE_TIME stop = 0;
            ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
            EXPECT_EQ(start, c.from * kUnit);
            EXPECT_EQ(stop, c.stopAfter * kUnit);
            BYTE* bytes = nullptr;
            sample->GetPointer(&bytes);
            EXPECT_TRUE(holdsPattern(bytes, c.from, c.actual));
            sample->Release();
        }
        allocator->Decommit();
        allocator->Release();
        // The stream is a local of this loop, so the filter over it is closed before the row ends.
        // The pointers are set to null for TearDown, which would otherwise release them again, and
        // the next row's open fills them anew.
        reader->Release();
        reader = nullptr;
        EXPECT_EQ(filter->filterInterface()->Release(), 0u);
        filter = nullptr;
    }
}

TEST_F(MemorySourceFilterTest, SamplesThatCannotBeReadAreRefused) {
    TestStream stream(100000, 4);
    open(borrowed(&stream));
    IMemAllocator* allocator = committedAllocator(1, 4096);
    ASSERT_NE(allocator, nullptr);
    // The range 100 to 50 also stops off the alignment of 4, yet E_INVALIDARG is expected, so the
    // order of the times is judged before the alignment.
    struct Case {
        bool timed;
        LONGLONG from, to;
        HRESULT expected;
    } cases[] = {
        {false, 0, 0, VFW_E_SAMPLE_TIME_NOT_SET},
        {true, 0, 8192, VFW_E_BUFFER_OVERFLOW},  // more than the buffer holds
        {true, 100, 50, E_INVALIDARG},           // stops before it starts
        {true, 2, 10, VFW_E_BADALIGN},           // not on the stream's alignment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        IMediaSample* sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        if (c.timed) {
            REFERENCE_TIME start = c.from * kUnit;
            REFERENCE_TIME stop = c.to * kUnit;
            sample->SetTime(&start, &stop);
        }
        EXPECT_EQ(reader->Request(sample, 0), c.expected);
        // Set after Request and before the synchronous read, so the length checked below shows
        // only what SyncReadAligned did to it.
        sample->SetActualDataLength(77);
        EXPECT_EQ(reader->SyncReadAligned(sample), c.expected);
        // Refused for its alignment, the sample says nothing was read.
        EXPECT_EQ(sample->GetActualDataLength(), c.expected == VFW_E_BADALIGN ? 0 : 77);
        // The allocator has a single buffer, so without this release the next row's GetBuffer
        // would wait forever.
        sample->Release();
    }
    // Each refusal has to come before the stream is touched.
    EXPECT_EQ(stream.reads, 0);
    allocator->Decommit();
    allocator->Release();

    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    LONGLONG total = 0;
    EXPECT_EQ(reader->Request(nullptr, 0), E_POINTER);
    EXPECT_EQ(reader->SyncReadAligned(nullptr), E_POINTER);
    EXPECT_EQ(reader->WaitForNext(0, nullptr, &user), E_POINTER);
    EXPECT_EQ(reader->WaitForNext(0, &sample, nullptr), E_POINTER);
    EXPECT_EQ(reader->Length(nullptr, &total), E_POINTER);
    EXPECT_EQ(reader->Length(&total, nullptr), E_POINTER);
    EXPECT_EQ(reader->SyncRead(0, 10, nullptr), E_POINTER);
    EXPECT_EQ(reader->SyncRead(0, -1, reinterpret_cast<BYTE*>(&total)), E_INVALIDARG);
    // A pointer that is not null but must not be used, to show that a wait which times out clears
    // the caller's variable.
    sample = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(reader->WaitForNext(0, &sample, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(sample, nullptr);
}

TEST_F(MemorySourceFilterTest, SyncReadAndLengthReachTheStream) {
    open(patternStream(5000));
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(available, 5000);
    std::vector<BYTE> buffer(300);
    // An odd address and an odd count: a stream from memory asks for no alignment.
    EXPECT_EQ(reader->SyncRead(4800, 123, buffer.data() + 1), S_OK);
    EXPECT_TRUE(holdsPattern(buffer.data() + 1, 4800, 123));
    // Only 100 of the 200 bytes lie before the end at 5000. They are still delivered, and S_FALSE
    // tells the caller that the read was short.
    EXPECT_EQ(reader->SyncRead(4900, 200, buffer.data()), S_FALSE);
    EXPECT_TRUE(holdsPattern(buffer.data(), 4900, 100));
}

// A read held in progress and two samples queued behind it; the flush goes through the pin.
TEST_F(MemorySourceFilterTest, WaitForNextAfterBeginFlushHandsBackTheQueuedSamples) {
    TestStream stream(100000, 1);
    open(borrowed(&stream));
    IMemAllocator* allocator = committedAllocator(3, 100);
    ASSERT_NE(allocator, nullptr);
    IMediaSample* samples[3];
    for (int i = 0; i < 3; ++i) {
        samples[i] = timedSample(allocator, i * 100, i * 100 + 100);
        samples[i]->SetActualDataLength(7);
    }
    // The gate is closed before the first request, so that read stays in progress inside the
    // stream. Waiting until it has entered makes sure that the next two samples are queued behind
    // it and not yet started.
    stream.closeGate();
    ASSERT_EQ(reader->Request(samples[0], 0), S_OK);
    ASSERT_TRUE(stream.waitUntilEntered());
    ASSERT_EQ(reader->Request(samples[1], 1), S_OK);
    ASSERT_EQ(reader->Request(samples[2], 2), S_OK);

    std::atomic<bool> flushed{false};
    // Runs on its own thread because BeginFlush may wait for the read held at the gate, which this
    // thread opens only later.
    std::thread flush([&] {
        static_cast<IPin*>(pin)->BeginFlush();
        flushed = true;
    });
    for (int i = 1; i <= 2; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 99;
        // A flushed sample comes back with VFW_E_TIMEOUT and a pointer that is not null, which is
        // how a caller tells it from a real timeout. The infinite wait also covers the case that
        // the flush thread has not started yet.
        EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), VFW_E_TIMEOUT);
        EXPECT_EQ(done, samples[i]);
        EXPECT_EQ(user, static_cast<DWORD_PTR>(i));
        // Still the length set before the request, so nothing was read into this sample.
        EXPECT_EQ(samples[i]->GetActualDataLength(), 7);
    }
    stream.openGate();
    flush.join();
    EXPECT_TRUE(flushed);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 99;
    // The read that was already in progress is not cancelled: once the gate opens it finishes and
    // is handed back as a normal success with all its bytes.
    EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done, samples[0]);
    EXPECT_EQ(samples[0]->GetActualDataLength(), 100);
    // With nothing left to hand back during a flush, even an infinite wait has to return at once.
    // New requests are refused in the same state.
    EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(reader->Request(samples[1], 1), VFW_E_WRONG_STATE);

    // The reader's EndFlush is the pin's: reads are taken again.
    EXPECT_EQ(reader->EndFlush(), S_OK);
    ASSERT_EQ(reader->Request(samples[1], 1), S_OK);
    EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done, samples[1]);
    for (IMediaSample* s : samples) s->Release();
    allocator->Decommit();
    allocator->Release();
}

// The stream goes with the last filter made over it, after the filter's worker has stopped.
TEST_F(MemorySourceFilterTest, TheStreamIsReleasedWithTheLastFilterOverIt) {
    // A weak pointer watches the stream without keeping it alive. The block below ends the test's
    // own shared pointer, which leaves the two filters as the only owners.
    std::weak_ptr<kmm::ByteStream> watch;
    MemorySourceFilter* first = nullptr;
    MemorySourceFilter* second = nullptr;
    {
        auto stream = patternStream(1000);
        watch = stream;
        ASSERT_EQ(MemorySourceFilter::create(stream, &first), S_OK);
        ASSERT_EQ(MemorySourceFilter::create(stream, &second), S_OK);
    }
    first->filterInterface()->AddRef();
    second->filterInterface()->AddRef();
    IAsyncReader* firstReader = nullptr;
    ASSERT_EQ(static_cast<IPin*>(first->outputPin())
                  ->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&firstReader)),
              S_OK);
    BYTE buffer[10];
    ASSERT_EQ(firstReader->SyncRead(0, 10, buffer), S_OK);
    // The reader counts on the filter, so it has to go before the release that is expected to
    // bring the count to zero.
    firstReader->Release();
    EXPECT_EQ(first->filterInterface()->Release(), 0u);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(second->filterInterface()->Release(), 0u);
    EXPECT_TRUE(watch.expired());

    EXPECT_EQ(MemorySourceFilter::create(nullptr, &first), E_POINTER);
    EXPECT_EQ(MemorySourceFilter::create(patternStream(1), nullptr), E_POINTER);
}

}  // namespace
