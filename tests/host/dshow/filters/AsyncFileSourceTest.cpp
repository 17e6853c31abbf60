// File Source (Async): a host file read through IAsyncReader, in queued requests and
// synchronously, equals the file's bytes; flushes give requests back; bad names and bad
// arguments are refused with clear codes.
#include "FilterTestSupport.h"

#include "../../kernel/ScratchFolder.h"

#include <dshowbase/WideStrings.h>
#include <gtest/gtest.h>
#include <host/objbase.h>

#include <fstream>
#include <string>

namespace {

// Each byte becomes one UTF-16 unit, so this holds for ASCII paths only.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A linear congruential generator with a fixed seed gives the same bytes on every run. The byte is
// taken from bit 16 up because the lowest bits of such a generator repeat after a few steps, and a
// block read from the wrong place could then still match.
std::vector<BYTE> patternBytes(size_t size) {
    std::vector<BYTE> bytes(size);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return bytes;
}

// The stream is closed when the function returns, so the file is complete for the filter that
// opens it next.
void writeFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Creates the file source, loads the path and looks up the output pin and its reader. It stops at
// the first step that fails and leaves the later members null, so a test checks loadResult or
// reader before using them. If the filter itself cannot be created, loadResult keeps its E_FAIL.
struct LoadedSource {
    explicit LoadedSource(const std::string& path) {
        filter = createFilter(CLSID_AsyncReader);
        if (!filter) return;
        source = query<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter);
        loadResult = source->Load(wide(path).c_str(), nullptr);
        if (FAILED(loadResult)) return;
        pin = findPin(filter.get(), u"Output");
        if (pin) reader = query<IAsyncReader>(pin.get(), IID_IAsyncReader);
    }
    Ref<IBaseFilter> filter;
    Ref<IFileSourceFilter> source;
    Ref<IPin> pin;
    Ref<IAsyncReader> reader;
    HRESULT loadResult = E_FAIL;
};

// Gives each test a scratch folder with a file of known bytes. The size is chosen against the
// 4096-byte requests: 24 of them cover 98304 bytes and the 25th finds only 1699.
class AsyncFileSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        path = scratch / "data.bin";
        bytes = patternBytes(100003);
        writeFile(path, bytes);
    }
    ScratchFolder scratch;
    std::string path;
    std::vector<BYTE> bytes;
};

// The number of 100 ns units in a second. IAsyncReader carries byte positions in the sample times,
// multiplied by this factor.
constexpr REFERENCE_TIME kUnits = 10000000;

// Writes a byte range into the sample, the stop being the first byte after it. Position 4096 with
// length 4096 gives a start of 40960000000 and a stop of 81920000000.
void setRange(IMediaSample* sample, LONGLONG position, LONGLONG length) {
    REFERENCE_TIME start = position * kUnits, stop = (position + length) * kUnits;
    sample->SetTime(&start, &stop);
}

// A committed allocator of the reader's choosing; null when the reader refused.
Ref<IMemAllocator> committedAllocator(IAsyncReader* reader, LONG count, LONG size) {
    // The fields are the buffer count, the buffer size, an alignment of 1 and no prefix. Alignment
    // 1 lets the tests read from any byte position.
    ALLOCATOR_PROPERTIES props = {count, size, 1, 0};
    Ref<IMemAllocator> allocator;
    // The properties are looked at again after the call, so an allocator that settled on smaller
    // buffers is turned down. Commit comes last, and GetBuffer works only after it.
    if (reader->RequestAllocator(nullptr, &props, allocator.put()) != S_OK ||
        props.cbBuffer < size || allocator->Commit() != S_OK) {
        allocator.reset();
    }
    return allocator;
}

}  // namespace

TEST_F(AsyncFileSourceTest, QueuedRequestsReadTheWholeFile) {
    LoadedSource s(path);
    ASSERT_EQ(s.loadResult, S_OK);
    ASSERT_TRUE(s.reader);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(s.reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(bytes.size()));
    EXPECT_EQ(available, total);

    Ref<IMemAllocator> allocator = committedAllocator(s.reader.get(), 4, 4096);
    ASSERT_TRUE(allocator);

    std::vector<BYTE> read(bytes.size(), 0);
    LONGLONG next = 0;
    int outstanding = 0;
    bool sawShort = false;
    // Keep four requests in flight, collecting them in order.
    while (next < total || outstanding > 0) {
        // The limit equals the number of buffers in the allocator. A fifth GetBuffer would wait
        // for a sample that only this thread could release.
        while (next < total && outstanding < 4) {
            IMediaSample* sample = nullptr;
            ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
            // The last request also asks for the full 4096 bytes and so reaches past the end of
            // the file, which is what brings about the short read.
            setRange(sample, next, 4096);
            // The file position doubles as the user value, so each answer tells where its bytes
            // belong.
            ASSERT_EQ(s.reader->Request(sample, static_cast<DWORD_PTR>(next)), S_OK);
            next += 4096;
            ++outstanding;
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        // S_FALSE is a success here: the sample came back with fewer bytes than asked for.
        HRESULT hr = s.reader->WaitForNext(INFINITE, &done, &user);
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        ASSERT_NE(done, nullptr);
        --outstanding;
        REFERENCE_TIME start = 0, stop = 0;
        done->GetTime(&start, &stop);
        EXPECT_EQ(start / kUnits, static_cast<LONGLONG>(user));
        const LONG length = done->GetActualDataLength();
        // The stop time must follow the bytes really read, so for the short sample it is moved
        // back from the requested end.
        EXPECT_EQ((stop - start) / kUnits, length);
        if (hr == S_FALSE) {
            // Only the request the file ends inside is short, with what was there.
            sawShort = true;
            // Traced: the last request starts at 98304 and returns 1699 bytes, together 100003.
            EXPECT_EQ(static_cast<LONGLONG>(user) + length, total);
        } else {
            EXPECT_EQ(length, 4096);
        }
        BYTE* data = nullptr;
        done->GetPointer(&data);
        memcpy(read.data() + user, data, static_cast<size_t>(length));
        // Releasing the sample hands its buffer back to the allocator, and the inner loop needs it
        // for the next request.
        done->Release();
    }
    EXPECT_TRUE(sawShort);
    EXPECT_EQ(read, bytes);
    allocator->Decommit();
}

TEST_F(AsyncFileSourceTest, SynchronousReadsEqualTheFile) {
    LoadedSource s(path);
    ASSERT_TRUE(s.reader);
    std::vector<BYTE> whole(bytes.size());
    EXPECT_EQ(s.reader->SyncRead(0, static_cast<LONG>(whole.size()), whole.data()), S_OK);
    EXPECT_EQ(whole, bytes);
    // Across the end: what is there, and S_FALSE.
    std::vector<BYTE> tail(100, 0xEE);
    // Only 10 of the 100 bytes asked for exist, so only the first 10 of the buffer are compared.
    EXPECT_EQ(s.reader->SyncRead(static_cast<LONGLONG>(bytes.size()) - 10, 100, tail.data()),
              S_FALSE);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, bytes.end() - 10));

    Ref<IMemAllocator> allocator = committedAllocator(s.reader.get(), 1, 1000);
    ASSERT_TRUE(allocator);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Position 777 is a multiple of no sector size, and the reader must still accept it with the
    // alignment agreed above.
    setRange(sample, 777, 1000);
    EXPECT_EQ(s.reader->SyncReadAligned(sample), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    ASSERT_EQ(sample->GetActualDataLength(), 1000);
    EXPECT_TRUE(std::equal(data, data + 1000, bytes.begin() + 777));
    sample->Release();
    allocator->Decommit();
}

TEST_F(AsyncFileSourceTest, FlushGivesQueuedRequestsBack) {
    LoadedSource s(path);
    ASSERT_TRUE(s.reader);
    Ref<IMemAllocator> allocator = committedAllocator(s.reader.get(), 2, 512);
    ASSERT_TRUE(allocator);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    // With nothing queued and a timeout of zero the call returns at once and gives no sample.
    EXPECT_EQ(s.reader->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(done, nullptr);

    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    setRange(sample, 0, 512);
    ASSERT_EQ(s.reader->Request(sample, 7), S_OK);
    // The read may or may not have finished by now. Either way the sample must come back, with its
    // user value, under VFW_E_WRONG_STATE.
    ASSERT_EQ(s.reader->BeginFlush(), S_OK);
    EXPECT_EQ(s.reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, sample);
    EXPECT_EQ(user, 7u);
    // Nothing left: a flushing reader answers at once rather than waiting.
    EXPECT_EQ(s.reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, nullptr);
    // A refused request leaves the sample with the caller, which is why the same one can be queued
    // again after EndFlush.
    EXPECT_EQ(s.reader->Request(sample, 8), VFW_E_WRONG_STATE);
    ASSERT_EQ(s.reader->EndFlush(), S_OK);
    EXPECT_EQ(s.reader->Request(sample, 9), S_OK);
    EXPECT_EQ(s.reader->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(user, 9u);
    // The pointers done and sample name the same buffer, so a single release gives it back.
    done->Release();
    allocator->Decommit();
}

TEST_F(AsyncFileSourceTest, RefusesBadRequests) {
    LoadedSource s(path);
    ASSERT_TRUE(s.reader);
    Ref<IMemAllocator> allocator = committedAllocator(s.reader.get(), 1, 512);
    ASSERT_TRUE(allocator);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // The sample is fresh from the allocator and has no times yet, so there is no byte range to
    // read.
    EXPECT_EQ(s.reader->Request(sample, 0), VFW_E_SAMPLE_TIME_NOT_SET);
    struct Case {
        LONGLONG position;
        LONGLONG length;
        HRESULT expected;
    };
    const LONGLONG size = static_cast<LONGLONG>(bytes.size());
    // In turn: one byte more than the 512-byte buffer holds, an empty range, a negative start, a
    // start exactly at the end of the file, and one beyond it. The queued and the synchronous call
    // must agree on each code.
    for (const Case& c :
         {Case{0, 513, E_INVALIDARG}, Case{10, 0, E_INVALIDARG}, Case{-1, 10, E_INVALIDARG},
          Case{size, 10, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
          Case{size + 5000, 10, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)}}) {
        setRange(sample, c.position, c.length);
        EXPECT_EQ(s.reader->Request(sample, 0), c.expected) << c.position << "+" << c.length;
        EXPECT_EQ(s.reader->SyncReadAligned(sample), c.expected) << c.position << "+" << c.length;
    }
    EXPECT_EQ(s.reader->SyncRead(-1, 10, bytes.data()), E_INVALIDARG);
    sample->Release();
    allocator->Decommit();
}

TEST_F(AsyncFileSourceTest, NullPointersAreRefusedFirst) {
    LoadedSource s(path);
    ASSERT_TRUE(s.reader);
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    LONGLONG value = 0;
    ALLOCATOR_PROPERTIES props = {1, 16, 1, 0};
    IMemAllocator* allocator = nullptr;
    EXPECT_EQ(s.reader->RequestAllocator(nullptr, nullptr, &allocator), E_POINTER);
    EXPECT_EQ(s.reader->RequestAllocator(nullptr, &props, nullptr), E_POINTER);
    EXPECT_EQ(s.reader->Request(nullptr, 0), E_POINTER);
    // Nothing is queued, so with valid pointers this call would time out. E_POINTER shows that the
    // pointers are checked before the queue.
    EXPECT_EQ(s.reader->WaitForNext(0, nullptr, &user), E_POINTER);
    EXPECT_EQ(s.reader->WaitForNext(0, &sample, nullptr), E_POINTER);
    EXPECT_EQ(s.reader->SyncReadAligned(nullptr), E_POINTER);
    EXPECT_EQ(s.reader->SyncRead(0, 10, nullptr), E_POINTER);
    EXPECT_EQ(s.reader->Length(nullptr, &value), E_POINTER);
    EXPECT_EQ(s.reader->Length(&value, nullptr), E_POINTER);
    // A file is already loaded, which alone would refuse another Load with E_UNEXPECTED; the null
    // name is reported first.
    EXPECT_EQ(s.source->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(s.source->GetCurFile(nullptr, nullptr), E_POINTER);
}

TEST_F(AsyncFileSourceTest, MissingFilesGiveTheSystemCodes) {
    struct Case {
        std::string path;
        HRESULT expected;
    };
    // A missing file in an existing folder and a missing folder have separate codes, and callers
    // can tell them apart.
    for (const Case& c :
         {Case{scratch / "absent.avi", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
          Case{scratch / "nowhere/absent.avi", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)}}) {
        Ref<IBaseFilter> filter = createFilter(CLSID_AsyncReader);
        ASSERT_TRUE(filter);
        auto source = query<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter);
        EXPECT_EQ(source->Load(wide(c.path).c_str(), nullptr), c.expected) << c.path;
        // Nothing loaded: no pin and no current file.
        Ref<IPin> pin;
        EXPECT_EQ(filter->FindPin(u"Output", pin.put()), VFW_E_NOT_FOUND);
        LPOLESTR name = nullptr;
        EXPECT_EQ(source->GetCurFile(&name, nullptr), E_FAIL);
        EXPECT_EQ(name, nullptr);
    }
}

TEST_F(AsyncFileSourceTest, TellsTheStreamTypeFromTheFirstBytes) {
    using namespace std::string_literals;
    // The head is a std::string made with the s suffix, since the RIFF size field holds zero bytes
    // at which a plain C string would end.
    struct Case {
        std::string head;
        const GUID* subtype;
    };
    int n = 0;
    // The type depends on RIFF at the start together with the form name at offset 8. An unknown
    // form, other text and a file shorter than the signature still load, with a null subtype.
    for (const Case& c : {Case{"RIFF\x10\0\0\0AVI LIST"s, &MEDIASUBTYPE_Avi},
                          Case{"RIFF\x10\0\0\0WAVEfmt "s, &MEDIASUBTYPE_WAVE},
                          Case{"RIFF\x10\0\0\0CDXAdata"s, &GUID_NULL},
                          Case{"not media at all"s, &GUID_NULL}, Case{"RIF"s, &GUID_NULL}}) {
        const std::string file = scratch / ("head" + std::to_string(n++));
        const std::string& head = c.head;
        writeFile(file, std::vector<BYTE>(head.begin(), head.end()));
        LoadedSource s(file);
        ASSERT_EQ(s.loadResult, S_OK) << head;
        LPOLESTR name = nullptr;
        AM_MEDIA_TYPE type;
        // This is asserted because the lines below read the name and the type, which are set only
        // on success. The caller owns both and frees them.
        ASSERT_EQ(s.source->GetCurFile(&name, &type), S_OK);
        EXPECT_EQ(std::u16string(name), wide(file));
        EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
        EXPECT_TRUE(IsEqualGUID(type.subtype, *c.subtype)) << head;
        CoTaskMemFree(name);
        clearMediaType(&type);
        // The pin offers that type, and a second Load is refused.
        EXPECT_EQ(s.pin->QueryAccept(&type), S_OK);
        // The path is the valid file of the fixture, so the refusal comes from the source being
        // loaded already.
        EXPECT_EQ(s.source->Load(wide(path).c_str(), nullptr), E_UNEXPECTED);
    }
}
