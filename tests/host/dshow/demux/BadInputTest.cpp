// Bytes that are not what they claim: files cut short and damaged, files that are no media at
// all, sources that fail. Opening and reading must give the platform's codes and end.
#include <host/vfwmsgs.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>

#include "DemuxTestSupport.h"

using host::demux::AsyncReaderSource;
using host::demux::AvDemuxer;
using host::demux::DemuxPacket;
using host::demux::FileByteSource;

namespace demuxtest {
namespace {

// An IAsyncReader over bytes in memory whose reads fail from `failAt` on, and which may say
// fewer bytes are available than the total.
class MemoryReader final : public IAsyncReader {
  public:
    explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    LONGLONG failAt = -1;  // reads touching this byte or later fail with E_FAIL
    LONGLONG available = -1;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
            *out = static_cast<IAsyncReader*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the test's stack
    STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        if (position < 0 || length < 0) return E_INVALIDARG;
        if (failAt >= 0 && position + length > failAt) return E_FAIL;
        LONGLONG size = static_cast<LONGLONG>(bytes_.size());
        LONGLONG n = std::max<LONGLONG>(0, std::min<LONGLONG>(length, size - position));
        if (n > 0) std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(n));
        return n == length ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* avail) override {
        *total = static_cast<LONGLONG>(bytes_.size());
        *avail = available >= 0 ? available : *total;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    ULONG references() const { return refs_; }

  private:
    std::vector<uint8_t> bytes_;
    std::atomic<ULONG> refs_{1};
};

bool isOpenFailureCode(HRESULT hr) {
    return hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_FILE_TOO_SHORT ||
           hr == VFW_E_UNSUPPORTED_STREAM;
}

// Opens the bytes and, when they open, reads every packet, seeks into the middle and reads on:
// every call gives one of the documented codes and reading ends.
void exercise(const std::vector<uint8_t>& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    MemoryReader reader(bytes);
    AsyncReaderSource source(&reader);
    AvDemuxer demuxer;
    HRESULT hr = demuxer.open(&source);
    if (hr != S_OK) {
        EXPECT_TRUE(isOpenFailureCode(hr)) << std::hex << hr;
        EXPECT_FALSE(demuxer.isOpen());
        return;
    }
    ASSERT_FALSE(demuxer.streams().empty());
    for (int pass = 0; pass < 2; ++pass) {
        HRESULT last = S_OK;
        std::vector<DemuxPacket> packets = readAll(demuxer, &last);
        EXPECT_TRUE(last == S_FALSE || last == VFW_E_INVALID_FILE_FORMAT) << std::hex << last;
        for (const DemuxPacket& p : packets) {
            ASSERT_GE(p.stream, 0);
            ASSERT_LT(p.stream, static_cast<int>(demuxer.streams().size()));
            ASSERT_GE(p.size(), 0);
            if (p.size() > 0) {
                ASSERT_NE(p.data(), nullptr);
            }
        }
        HRESULT seek = demuxer.seek(demuxer.duration() / 2);
        EXPECT_TRUE(seek == S_OK || seek == E_FAIL || seek == VFW_E_INVALID_FILE_FORMAT)
            << std::hex << seek;
    }
}

std::vector<uint8_t> fileBytes(const ContainerCase& c) {
    const std::string& path = Files::get().path(c);
    EXPECT_FALSE(path.empty());
    return vfwtest::readBytes(path);
}

class DamagedContainer : public ::testing::TestWithParam<ContainerCase> {
  protected:
    void SetUp() override { SKIP_WITHOUT_FFMPEG(); }
};

TEST_P(DamagedContainer, CutShortReadsWhatIsThereThenEnds) {
    std::vector<uint8_t> whole = fileBytes(GetParam());
    ASSERT_GT(whole.size(), 1000u);
    FileByteSource full(Files::get().path(GetParam()));
    AvDemuxer reference;
    ASSERT_EQ(reference.open(&full), S_OK);
    std::vector<DemuxPacket> all = readAll(reference);

    for (size_t keep : {whole.size() / 3, whole.size() * 2 / 3, whole.size() - 1}) {
        SCOPED_TRACE("kept " + std::to_string(keep) + " of " + std::to_string(whole.size()));
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep));
        MemoryReader reader(cut);
        AsyncReaderSource source(&reader);
        AvDemuxer demuxer;
        HRESULT hr = demuxer.open(&source);
        if (hr != S_OK) {
            // Only a file whose headers (or index) lie beyond the cut may refuse to open.
            EXPECT_EQ(hr, VFW_E_FILE_TOO_SHORT) << std::hex << hr;
            continue;
        }
        HRESULT last = S_OK;
        std::vector<DemuxPacket> packets = readAll(demuxer, &last);
        EXPECT_EQ(last, S_FALSE) << std::hex << last;
        ASSERT_LE(packets.size(), all.size());
        EXPECT_FALSE(packets.empty());
        // Each stream's packets are those of the whole file, up to the one the cut went
        // through (streams cut in the middle of a packet may end in any order).
        std::map<int, std::vector<const DemuxPacket*>> cutStreams;
        std::map<int, std::vector<const DemuxPacket*>> wholeStreams;
        for (const DemuxPacket& p : packets) cutStreams[p.stream].push_back(&p);
        for (const DemuxPacket& p : all) wholeStreams[p.stream].push_back(&p);
        for (auto& [stream, got] : cutStreams) {
            const std::vector<const DemuxPacket*>& want = wholeStreams[stream];
            ASSERT_LE(got.size(), want.size()) << "stream " << stream;
            for (size_t i = 0; i + 1 < got.size(); ++i) {
                SCOPED_TRACE("stream " + std::to_string(stream) + " packet " + std::to_string(i));
                ASSERT_EQ(got[i]->start, want[i]->start);
                ASSERT_EQ(got[i]->keyFrame, want[i]->keyFrame);
                ASSERT_EQ(got[i]->size(), want[i]->size());
                ASSERT_EQ(std::memcmp(got[i]->data(), want[i]->data(),
                                      static_cast<size_t>(got[i]->size())),
                          0);
            }
        }
        // Bytes in the packets cannot come from past the cut.
        int64_t bytes = 0;
        for (const DemuxPacket& p : packets) bytes += p.size();
        EXPECT_LE(bytes, static_cast<int64_t>(keep));
    }
}

TEST_P(DamagedContainer, HeadersCutAreTooShort) {
    std::vector<uint8_t> whole = fileBytes(GetParam());
    // The first bytes alone: enough to tell most containers, not to read their headers.
    // Program and transport streams are told only by a run of their packets.
    std::vector<uint8_t> head(whole.begin(), whole.begin() + 40);
    MemoryReader reader(head);
    AsyncReaderSource source(&reader);
    AvDemuxer demuxer;
    const std::string name = GetParam().name;
    bool untold = name == "mpeg_ps" || name == "mpeg_ts";
    EXPECT_EQ(demuxer.open(&source), untold ? VFW_E_INVALID_FILE_FORMAT : VFW_E_FILE_TOO_SHORT);
}

TEST_P(DamagedContainer, BitFlipsNeverCrashOrHang) {
    std::vector<uint8_t> whole = fileBytes(GetParam());
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::vector<uint8_t> bytes = whole;
        std::mt19937 random(seed * 7919u + static_cast<unsigned>(whole.size()));
        // Few flips anywhere, or many in the first kilobytes where the headers are.
        size_t span = seed % 2 ? bytes.size() : std::min<size_t>(bytes.size(), 4096);
        int flips = seed % 2 ? 16 : 64;
        for (int i = 0; i < flips; ++i)
            bytes[random() % span] ^= static_cast<uint8_t>(1u << (random() % 8));
        exercise(bytes, "seed " + std::to_string(seed));
    }
}

std::string caseName(const ::testing::TestParamInfo<ContainerCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedContainer, ::testing::ValuesIn(containerCases()),
                         caseName);

TEST(NotMedia, RefusedWithThePlatformsCodes) {
    std::string text = "This is a shopping list, not a movie.\nEggs\nMilk\n";
    std::vector<uint8_t> random(65536);
    std::mt19937 generator(42);
    for (uint8_t& b : random) b = static_cast<uint8_t>(generator());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;  // S_OK: any of the open failures
    };
    const Case cases[] = {
        {"empty", {}, VFW_E_FILE_TOO_SHORT},
        {"one byte", {0x47}, VFW_E_INVALID_FILE_FORMAT},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), VFW_E_INVALID_FILE_FORMAT},
        {"zeros", std::vector<uint8_t>(65536, 0), VFW_E_INVALID_FILE_FORMAT},
        {"random", random, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryReader reader(c.bytes);
        AsyncReaderSource source(&reader);
        AvDemuxer demuxer;
        HRESULT hr = demuxer.open(&source);
        if (c.expected == S_OK) {
            EXPECT_TRUE(isOpenFailureCode(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, c.expected) << std::hex << hr;
        }
        EXPECT_FALSE(demuxer.isOpen());
        DemuxPacket p;
        EXPECT_EQ(demuxer.readPacket(p), E_UNEXPECTED);
        EXPECT_EQ(demuxer.seek(0), E_UNEXPECTED);
    }
}

// A stream with only subtitles has nothing a decoder of the graph takes.
TEST(NotMedia, NoUsableStreamIsUnsupported) {
    SKIP_WITHOUT_FFMPEG();
    std::string srt = Files::get().scratch("lines.srt");
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
    std::string mkv = Files::get().scratch("subtitles.mkv");
    ASSERT_TRUE(vfwtest::ffmpeg({"-i", srt, "-c:s", "srt", mkv}));
    FileByteSource source(mkv);
    AvDemuxer demuxer;
    EXPECT_EQ(demuxer.open(&source), VFW_E_UNSUPPORTED_STREAM);
    EXPECT_FALSE(demuxer.isOpen());
}

TEST(Sources, AsyncReaderGivesTheSamePacketsAsTheFile) {
    SKIP_WITHOUT_FFMPEG();
    const ContainerCase& c = caseNamed("mp4_h264_aac");
    FileByteSource file(Files::get().path(c));
    AvDemuxer fromFile;
    ASSERT_EQ(fromFile.open(&file), S_OK);
    std::vector<DemuxPacket> expected = readAll(fromFile);

    MemoryReader reader(fileBytes(c));
    {
        AsyncReaderSource source(&reader);
        EXPECT_EQ(reader.references(), 2u);
        AvDemuxer demuxer;
        ASSERT_EQ(demuxer.open(&source), S_OK);
        std::vector<DemuxPacket> packets = readAll(demuxer);
        ASSERT_EQ(packets.size(), expected.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].size(), expected[i].size());
            ASSERT_EQ(std::memcmp(packets[i].data(), expected[i].data(),
                                  static_cast<size_t>(packets[i].size())),
                      0);
        }
    }
    EXPECT_EQ(reader.references(), 1u);
}

// One demuxer, one file at a time: opening again needs a close first, and then reads the new
// file from its start.
TEST(Sources, OpenWhileOpenIsRefusedAndCloseAllowsAnother) {
    SKIP_WITHOUT_FFMPEG();
    FileByteSource wav(Files::get().path(caseNamed("wav_s16")));
    FileByteSource mp3(Files::get().path(caseNamed("mp3")));
    AvDemuxer demuxer;
    ASSERT_EQ(demuxer.open(&wav), S_OK);
    DemuxPacket first;
    ASSERT_EQ(demuxer.readPacket(first), S_OK);
    EXPECT_EQ(demuxer.open(&mp3), E_UNEXPECTED);
    EXPECT_STREQ(demuxer.formatName(), "wav");
    demuxer.close();
    EXPECT_FALSE(demuxer.isOpen());
    EXPECT_TRUE(demuxer.streams().empty());
    ASSERT_EQ(demuxer.open(&mp3), S_OK);
    EXPECT_STREQ(demuxer.formatName(), "mp3");
    DemuxPacket p;
    ASSERT_EQ(demuxer.readPacket(p), S_OK);
    EXPECT_TRUE(p.discontinuity);
    EXPECT_LE(p.start, 0);
}

// A failing read is the source's failure, not the end of the file.
TEST(Sources, ReadFailuresAreReportedNotTakenForTheEnd) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<uint8_t> bytes = fileBytes(caseNamed("wav_s16"));
    {
        MemoryReader reader(bytes);
        reader.failAt = 0;
        AsyncReaderSource source(&reader);
        AvDemuxer demuxer;
        EXPECT_EQ(demuxer.open(&source), E_FAIL);
    }
    {
        MemoryReader reader(bytes);
        AsyncReaderSource source(&reader);
        AvDemuxer demuxer;
        ASSERT_EQ(demuxer.open(&source), S_OK);
        ASSERT_EQ(demuxer.seek(0), S_OK);
        reader.failAt = static_cast<LONGLONG>(bytes.size() / 2);
        HRESULT last = S_OK;
        std::vector<DemuxPacket> packets = readAll(demuxer, &last);
        EXPECT_EQ(last, E_FAIL);
        EXPECT_FALSE(packets.empty());
    }
}

// A file still arriving is read as far as it has come.
TEST(Sources, OnlyTheAvailableBytesAreRead) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<uint8_t> bytes = fileBytes(caseNamed("wav_s16"));
    MemoryReader reader(bytes);
    reader.available = static_cast<LONGLONG>(bytes.size() / 2);
    reader.failAt = reader.available;  // bytes not there yet cannot be read
    AsyncReaderSource source(&reader);
    EXPECT_EQ(source.length(), reader.available);
    AvDemuxer demuxer;
    ASSERT_EQ(demuxer.open(&source), S_OK);
    HRESULT last = S_OK;
    std::vector<DemuxPacket> packets = readAll(demuxer, &last);
    EXPECT_EQ(last, S_FALSE);
    EXPECT_FALSE(packets.empty());
}

TEST(Sources, ShortReadsAndBadArguments) {
    MemoryReader reader(std::vector<uint8_t>(100, 7));
    AsyncReaderSource source(&reader);
    BYTE buffer[200];
    EXPECT_EQ(source.read(0, 100, buffer), S_OK);
    EXPECT_EQ(source.read(50, 100, buffer), VFW_E_FILE_TOO_SHORT);
    EXPECT_EQ(source.read(-1, 10, buffer), E_INVALIDARG);
    FileByteSource missing("/nonexistent/folder/file.mp4");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_LT(missing.length(), 0);
    EXPECT_EQ(missing.read(0, 1, buffer), E_FAIL);
    AvDemuxer demuxer;
    EXPECT_EQ(demuxer.open(&missing), E_FAIL);
    EXPECT_EQ(demuxer.open(nullptr), E_POINTER);
}

}  // namespace
}  // namespace demuxtest
