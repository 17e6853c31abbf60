// RIFF file I/O: buffered and unbuffered files, chunks written and read back byte for byte.
#include <gtest/gtest.h>

#include <host/mmsystem.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the RIFF calls from both sides: files they write are read back as raw bytes and compared
// at known offsets, and files built by hand are given to them to read. Each test works in a folder
// that SetUp makes from its name and TearDown removes with its contents. In the chunk tests a
// chunk is created or descended into, its data moved, and then ascended out of, children before
// their parent, because ascending is what fixes the size and the position. The parameterised
// fixture below reuses the folder and the raw reader to hold several buffer sizes to one model.
class MmioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A parameterised test's name holds a '/': one folder, not a folder in a folder that
        // would stay behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() /
               ("mmio_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + name);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) { return (dir_ / name).string(); }

    // Reads past the library, through a plain stream in binary mode, so a mistake shared by the
    // library's writer and reader would still show.
    static std::vector<BYTE> fileBytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }

    // Puts the little-endian bytes together by hand, so the result does not depend on the machine.
    // The top byte is widened first, since a value of 0x80 or more shifted by 24 would not fit an
    // int. The caller makes sure that four bytes are there.
    static DWORD dwordAt(const std::vector<BYTE>& b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (DWORD(b[at + 3]) << 24);
    }

    static std::string fourccAt(const std::vector<BYTE>& b, size_t at) {
        return std::string(reinterpret_cast<const char*>(&b[at]), 4);
    }

    // The argument takes the place of the buffer flag and is not added to it: passing 0 opens the
    // file without a buffer.
    HMMIO create(const std::string& p, DWORD extra = MMIO_ALLOCBUF) {
        return mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_CREATE | MMIO_WRITE | extra);
    }

    fs::path dir_;
};

WAVEFORMATEX monoPcm16() {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 11025;
    // 11025 samples a second times 2 bytes each.
    f.nAvgBytesPerSec = 22050;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

TEST_F(MmioTest, WaveFileRoundTrip) {
    const std::string p = path("tone.wav");
    const WAVEFORMATEX format = monoPcm16();
    // Five bytes, an odd length, so that the data chunk needs a pad byte.
    const char sound[5] = {1, 2, 3, 4, 5};

    HMMIO out = create(p);
    ASSERT_NE(out, nullptr);
    MMCKINFO riff = {}, fmt = {}, data = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioCreateChunk(out, &riff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    // The data begins after the 4-byte id and the 4-byte size. The form type at offset 8 counts as
    // data of the RIFF chunk.
    EXPECT_EQ(riff.dwDataOffset, 8u);
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // The size is right from the start, whereas the data chunk below is created with 0 and gets
    // its size when it is ascended.
    fmt.cksize = sizeof format;
    ASSERT_EQ(mmioCreateChunk(out, &fmt, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(out, reinterpret_cast<const char*>(&format), sizeof format), 18);
    // A new chunk starts where the last one ended, so the format chunk is left before the data
    // chunk is created.
    ASSERT_EQ(mmioAscend(out, &fmt, 0), MMSYSERR_NOERROR);
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioCreateChunk(out, &data, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(out, sound, sizeof sound), 5);
    ASSERT_EQ(mmioAscend(out, &data, 0), MMSYSERR_NOERROR);
    // The ascend stores the size it measured, and the pad byte is not part of it.
    EXPECT_EQ(data.cksize, 5u);
    // The RIFF chunk comes last because its size spans its children and their padding.
    ASSERT_EQ(mmioAscend(out, &riff, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioClose(out, 0), MMSYSERR_NOERROR);

    // The bytes as a RIFF reader expects them: sizes little-endian, the odd data padded.
    const auto b = fileBytes(p);
    // 52 bytes: the RIFF header with its form type, the format chunk's header and body, the data
    // chunk's header, 5 bytes of sound and one of padding.
    ASSERT_EQ(b.size(), 12u + 8 + 18 + 8 + 5 + 1);
    EXPECT_EQ(fourccAt(b, 0), "RIFF");
    // The RIFF size leaves out its own id and size fields: 52 - 8 = 44.
    EXPECT_EQ(dwordAt(b, 4), b.size() - 8);
    EXPECT_EQ(fourccAt(b, 8), "WAVE");
    EXPECT_EQ(fourccAt(b, 12), "fmt ");
    EXPECT_EQ(dwordAt(b, 16), 18u);
    // The first chunk's body starts at 12 + 8 = 20. Its 18 bytes end at 38, where the data chunk's
    // id follows.
    EXPECT_EQ(std::memcmp(&b[20], &format, 18), 0);
    EXPECT_EQ(fourccAt(b, 38), "data");
    EXPECT_EQ(dwordAt(b, 42), 5u);
    EXPECT_EQ(std::memcmp(&b[46], sound, 5), 0);
    // 46 + 5 = 51, the last byte of the file.
    EXPECT_EQ(b[51], 0);

    // And back through the reader.
    HMMIO in = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(in, nullptr);
    MMCKINFO r = {}, f = {}, d = {};
    r.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    // The search goes by the form type. The id and the size are filled in by the call.
    ASSERT_EQ(mmioDescend(in, &r, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(r.cksize, b.size() - 8);
    f.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ASSERT_EQ(mmioDescend(in, &f, &r, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    WAVEFORMATEX readBack = {};
    ASSERT_EQ(mmioRead(in, reinterpret_cast<char*>(&readBack), f.cksize), 18);
    EXPECT_EQ(std::memcmp(&readBack, &format, 18), 0);
    // Ascending moves to the chunk's end, where the next header starts, however much of the body
    // was read.
    ASSERT_EQ(mmioAscend(in, &f, 0), MMSYSERR_NOERROR);
    d.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioDescend(in, &d, &r, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    char got[8] = {};
    EXPECT_EQ(mmioRead(in, got, sizeof got), 6);  // the data and its pad: the file ends there
    EXPECT_EQ(std::memcmp(got, sound, 5), 0);
    ASSERT_EQ(mmioAscend(in, &d, 0), MMSYSERR_NOERROR);
    MMCKINFO none = {};
    none.ckid = mmioFOURCC('f', 'a', 'c', 't');
    // The position is now at the end of the RIFF chunk, so there is nothing left to search.
    EXPECT_EQ(mmioDescend(in, &none, &r, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));
    EXPECT_EQ(mmioClose(in, 0), MMSYSERR_NOERROR);
}

TEST_F(MmioTest, AscendPadsOddChunksAndKeepsTheOddSize) {
    const std::string p = path("odd.riff");
    HMMIO out = create(p, 0);
    ASSERT_NE(out, nullptr);
    MMCKINFO list = {}, a = {}, b = {};
    list.fccType = mmioFOURCC('t', 'e', 's', 't');
    ASSERT_EQ(mmioCreateChunk(out, &list, MMIO_CREATELIST), MMSYSERR_NOERROR);
    a.ckid = mmioFOURCC('a', 'a', 'a', 'a');
    a.cksize = 3;  // right from the start: nothing to patch
    ASSERT_EQ(mmioCreateChunk(out, &a, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(out, "xyz", 3), 3);
    ASSERT_EQ(mmioAscend(out, &a, 0), MMSYSERR_NOERROR);
    // 12 for the list's header and type, 8 for the chunk's header, then 3 bytes and their pad: 24.
    EXPECT_EQ(mmioSeek(out, 0, SEEK_CUR), 12 + 8 + 4);  // past the pad byte
    b.ckid = mmioFOURCC('b', 'b', 'b', 'b');
    ASSERT_EQ(mmioCreateChunk(out, &b, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(out, "12", 2), 2);
    ASSERT_EQ(mmioAscend(out, &b, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(out, &list, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioClose(out, 0), MMSYSERR_NOERROR);

    const auto bytes = fileBytes(p);
    // The list's header, then 8 + 3 + 1 bytes for the first chunk and 8 + 2 for the second: 34 in
    // all.
    ASSERT_EQ(bytes.size(), 12u + 12 + 10);
    EXPECT_EQ(fourccAt(bytes, 0), "LIST");
    // The parent counts the pad byte, as the 12 shows, while the padded chunk itself says 3.
    EXPECT_EQ(dwordAt(bytes, 4), 4u + 12 + 10);
    EXPECT_EQ(dwordAt(bytes, 16), 3u);
    EXPECT_EQ(bytes[23], 0);  // the pad
    EXPECT_EQ(fourccAt(bytes, 24), "bbbb");
    // Created with size 0 and patched to 2 by the ascend, without a buffer to hold the header
    // back.
    EXPECT_EQ(dwordAt(bytes, 28), 2u);

    // Reading walks over the pad to the next chunk.
    HMMIO in = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_READ);
    MMCKINFO l = {}, c = {};
    l.fccType = mmioFOURCC('t', 'e', 's', 't');
    ASSERT_EQ(mmioDescend(in, &l, nullptr, MMIO_FINDLIST), MMSYSERR_NOERROR);
    // Without a search flag the next chunk is taken, whatever its id.
    ASSERT_EQ(mmioDescend(in, &c, &l, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(c.ckid, mmioFOURCC('a', 'a', 'a', 'a'));
    ASSERT_EQ(mmioAscend(in, &c, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioDescend(in, &c, &l, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(c.ckid, mmioFOURCC('b', 'b', 'b', 'b'));
    // The second header sits at 24, so its data begins at 32.
    EXPECT_EQ(c.dwDataOffset, 32u);
    ASSERT_EQ(mmioAscend(in, &c, 0), MMSYSERR_NOERROR);
    // The parent's end bounds the search.
    EXPECT_EQ(mmioDescend(in, &c, &l, 0), UINT(MMIOERR_CHUNKNOTFOUND));
    mmioClose(in, 0);
}

// Chunks after the parent's end belong to someone else: a search inside the parent stops at its
// end even when the file goes on, whichever way the search is asked for.
TEST_F(MmioTest, DescendStopsAtTheParentsEndWhenTheFileGoesOn) {
    const std::string p = path("siblings.riff");
    {
        // RIFF 'WAVE' { "fmt " 2 bytes } then, outside it, "data" 4 bytes and LIST 'info' {}.
        const std::vector<BYTE> bytes = {'R', 'I', 'F', 'F', 14, 0, 0,   0,   'W', 'A', 'V', 'E',
                                         'f', 'm', 't', ' ', 2,  0, 0,   0,   1,   2,   'd', 'a',
                                         't', 'a', 4,   0,   0,  0, 9,   9,   9,   9,   'L', 'I',
                                         'S', 'T', 4,   0,   0,  0, 'i', 'n', 'f', 'o'};
        // The inner block closes the stream, so the bytes are on disk before the file is opened
        // again below.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The three ways to search. The id and the type are copied into the request, and the flag
    // decides which of them counts.
    struct Case {
        const char* name;
        UINT flags;
        FOURCC id;
        FOURCC type;
    } cases[] = {{"next chunk", 0, 0, 0},
                 {"chunk by name", MMIO_FINDCHUNK, mmioFOURCC('d', 'a', 't', 'a'), 0},
                 {"list by type", MMIO_FINDLIST, 0, mmioFOURCC('i', 'n', 'f', 'o')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, so a search starts from the beginning of the file and not
        // from where the last one stopped.
        HMMIO in = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF);
        ASSERT_NE(in, nullptr);
        MMCKINFO riff = {}, fmt = {};
        riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
        ASSERT_EQ(mmioDescend(in, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
        fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
        ASSERT_EQ(mmioDescend(in, &fmt, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
        // The RIFF chunk has 14 bytes of data, so it ends at 8 + 14 = 22. The format chunk ends
        // there too, and the next header in the file is already outside the parent.
        ASSERT_EQ(mmioAscend(in, &fmt, 0), MMSYSERR_NOERROR);
        MMCKINFO child = {};
        child.ckid = c.id;
        child.fccType = c.type;
        // The parent is what makes the search fail: the wanted chunk lies at or after offset 22.
        EXPECT_EQ(mmioDescend(in, &child, &riff, c.flags), UINT(MMIOERR_CHUNKNOTFOUND));
        // The chunk is there for a search that is not bounded by the parent.
        ASSERT_EQ(mmioAscend(in, &riff, 0), MMSYSERR_NOERROR);
        MMCKINFO free = {};
        free.ckid = c.id;
        free.fccType = c.type;
        ASSERT_EQ(mmioDescend(in, &free, nullptr, c.flags), MMSYSERR_NOERROR);
        // The first two searches stop at the data chunk. The third walks over it, from 22 to 34,
        // and finds the list.
        EXPECT_EQ(free.ckid,
                  c.flags == MMIO_FINDLIST ? FOURCC_LIST : mmioFOURCC('d', 'a', 't', 'a'));
        mmioClose(in, 0);
    }
}

TEST_F(MmioTest, WriterPatchesAValueAfterTheFact) {
    // The streaming WAV writer's pattern: a count written as 0, patched at close by seeking back.
    const std::string p = path("fact.wav");
    HMMIO out = create(p);
    MMCKINFO riff = {}, fact = {}, data = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    mmioCreateChunk(out, &riff, MMIO_CREATERIFF);
    fact.ckid = mmioFOURCC('f', 'a', 'c', 't');
    fact.cksize = 4;
    mmioCreateChunk(out, &fact, 0);
    // The place of the count is taken before the zero is written: 12 + 8 = 20, the offset checked
    // at the end.
    const LONG factPos = mmioSeek(out, 0, SEEK_CUR);
    const DWORD zero = 0;
    mmioWrite(out, reinterpret_cast<const char*>(&zero), 4);
    mmioAscend(out, &fact, 0);
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    mmioCreateChunk(out, &data, 0);
    std::vector<char> sound(22050, 'S');
    // 22 writes of 1000 bytes and a last one of 50, so the data does not arrive in one piece.
    for (size_t at = 0; at < sound.size(); at += 1000)
        ASSERT_EQ(
            mmioWrite(out, sound.data() + at, LONG(std::min<size_t>(1000, sound.size() - at))),
            LONG(std::min<size_t>(1000, sound.size() - at)));
    ASSERT_EQ(mmioAscend(out, &data, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(out, &riff, 0), MMSYSERR_NOERROR);
    // The seek back comes after both ascends. They measure sizes from the current position, so
    // moving earlier would give wrong ones. Overwriting four bytes in place changes no size.
    ASSERT_EQ(mmioSeek(out, factPos, SEEK_SET), factPos);
    const DWORD count = 11025;
    ASSERT_EQ(mmioWrite(out, reinterpret_cast<const char*>(&count), 4), 4);
    ASSERT_EQ(mmioClose(out, 0), MMSYSERR_NOERROR);

    const auto b = fileBytes(p);
    ASSERT_EQ(b.size(), 12u + 12 + 8 + 22050);
    EXPECT_EQ(dwordAt(b, 4), b.size() - 8);
    EXPECT_EQ(dwordAt(b, 20), 11025u);
    // The data chunk starts at 24, so its size field is at 28.
    EXPECT_EQ(dwordAt(b, 28), 22050u);
}

// Buffered or not, with any buffer size, the same bytes come out.
class MmioBufferTest : public MmioTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(MmioBufferTest, RandomWritesSeeksAndReadsAgreeWithAModel) {
    const LONG bufferSize = GetParam();
    const std::string p = path("random.bin");
    MMIOINFO info = {};
    info.cchBuffer = bufferSize;
    // A negative parameter asks for no buffer, and then no info structure is passed either. Zero
    // still asks for one and leaves its size to the library.
    const DWORD buffered = bufferSize >= 0 ? MMIO_ALLOCBUF : 0;
    HMMIO f = mmioOpenA(const_cast<char*>(p.c_str()), bufferSize >= 0 ? &info : nullptr,
                        MMIO_CREATE | MMIO_READWRITE | buffered);
    ASSERT_NE(f, nullptr);
    std::vector<char> model;
    // Follows the file's position beside the model's bytes, so each call can be checked at once.
    // It stays between 0 and the model's size.
    LONG pos = 0;
    // A fixed seed: the same steps run for each buffer size, and a failure comes back on the next
    // run.
    std::mt19937 rng(1234);
    for (int step = 0; step < 400; ++step) {
        const int op = rng() % 3;
        if (op == 0) {
            // Up to 299 bytes, longer than the small buffers and far shorter than the largest.
            // Zero is possible, so empty writes are covered.
            std::vector<char> chunk(rng() % 300);
            for (char& c : chunk) c = static_cast<char>(rng());
            ASSERT_EQ(mmioWrite(f, chunk.data(), LONG(chunk.size())), LONG(chunk.size()));
            // The model grows only when the write passes its end. A write in the middle replaces
            // bytes and leaves the length alone.
            if (model.size() < pos + chunk.size()) model.resize(pos + chunk.size());
            std::copy(chunk.begin(), chunk.end(), model.begin() + pos);
            pos += LONG(chunk.size());
        } else if (op == 1) {
            // The end itself is a valid target, hence the + 1. Nothing past it is chosen, so the
            // file gets no gaps.
            LONG target = model.empty() ? 0 : LONG(rng() % (model.size() + 1));
            ASSERT_EQ(mmioSeek(f, target, SEEK_SET), target);
            pos = target;
        } else {
            std::vector<char> got(rng() % 300);
            LONG n = mmioRead(f, got.data(), LONG(got.size()));
            // A read near the end gives what is left. With 10 bytes in the file and the position
            // at 8, asking for 5 gives 2, and at the end it gives 0.
            LONG expected = std::min<LONG>(LONG(got.size()), LONG(model.size()) - pos);
            ASSERT_EQ(n, expected);
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + pos));
            pos += n;
        }
    }
    EXPECT_EQ(mmioSeek(f, 0, SEEK_END), LONG(model.size()));
    // After a flush another reader sees every byte.
    ASSERT_EQ(mmioFlush(f, 0), MMSYSERR_NOERROR);
    const auto disk = fileBytes(p);
    EXPECT_EQ(std::vector<char>(disk.begin(), disk.end()), model);
    ASSERT_EQ(mmioClose(f, 0), MMSYSERR_NOERROR);
}

// -1: unbuffered; 0: the default buffer; else that many bytes.
INSTANTIATE_TEST_SUITE_P(Buffers, MmioBufferTest, ::testing::Values(-1, 0, 1, 7, 64, 100000));

TEST_F(MmioTest, BufferedBytesReachTheDiskOnFlushAndClose) {
    const std::string p = path("flush.bin");
    HMMIO f = create(p);
    ASSERT_EQ(mmioWrite(f, "hello", 5), 5);
    EXPECT_EQ(fs::file_size(p), 0u);  // still in the buffer
    ASSERT_EQ(mmioFlush(f, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(fs::file_size(p), 5u);
    ASSERT_EQ(mmioWrite(f, " world", 6), 6);
    // No flush before this close: it has to write out what is still buffered.
    ASSERT_EQ(mmioClose(f, 0), MMSYSERR_NOERROR);
    const auto b = fileBytes(p);
    EXPECT_EQ(std::string(b.begin(), b.end()), "hello world");
}

TEST_F(MmioTest, SeeksAndTheEndOfTheFile) {
    const std::string p = path("seek.bin");
    HMMIO f = create(p, 0);
    mmioWrite(f, "0123456789", 10);
    mmioClose(f, 0);
    f = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(f, nullptr);
    // The offset is added to the end: 10 - 3 = 7.
    EXPECT_EQ(mmioSeek(f, -3, SEEK_END), 7);
    char c[4] = {};
    // Four bytes asked for and three left: a short read reports its length and is no error.
    EXPECT_EQ(mmioRead(f, c, 4), 3);
    EXPECT_EQ(std::string(c, 3), "789");
    EXPECT_EQ(mmioRead(f, c, 4), 0);  // at the end
    // From the end at 10 back by 8 gives 2.
    EXPECT_EQ(mmioSeek(f, -8, SEEK_CUR), 2);
    // A target before the start is refused, and so is 7 below, which is not one of the three
    // origins.
    EXPECT_EQ(mmioSeek(f, -1, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(f, 0, 7), -1);
    EXPECT_EQ(mmioSeek(f, 0, SEEK_CUR), 2);  // a refused seek leaves the position
    // Not opened for writing.
    EXPECT_EQ(mmioWrite(f, "x", 1), -1);
    mmioClose(f, 0);
    f = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_WRITE);
    // Opened for writing alone, so reading is refused, the mirror of the write above.
    EXPECT_EQ(mmioRead(f, c, 1), -1);
    mmioClose(f, 0);
}

TEST_F(MmioTest, BadInputGivesThePlatformCodes) {
    MMIOINFO info = {};
    std::string missing = path("missing.wav");
    EXPECT_EQ(mmioOpenA(missing.data(), &info, MMIO_READ), nullptr);
    // The open returns just a null handle, so the reason is passed back in the info structure.
    EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_FILENOTFOUND));
    std::string noDir = path("no/such/dir.wav");
    EXPECT_EQ(mmioOpenA(noDir.data(), &info, MMIO_CREATE | MMIO_WRITE), nullptr);
    // Creating makes a missing file but no missing folders, and that has its own code.
    EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_PATHNOTFOUND));
    EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALPARAM);
    // 3 is none of the access modes, which are 0 for reading, 1 for writing and 2 for both.
    EXPECT_EQ(mmioOpenA(missing.data(), &info, MMIO_CREATE | 3), nullptr);
    EXPECT_EQ(info.wErrorRet, MMSYSERR_INVALFLAG);
    MMIOINFO memory = {};
    memory.fccIOProc = FOURCC_MEM;
    // A null name is refused as a parameter above. Here the answer is that memory files are not
    // supported, so their kind is looked at before the name.
    EXPECT_EQ(mmioOpenA(nullptr, &memory, MMIO_READ), nullptr);
    EXPECT_EQ(memory.wErrorRet, MMSYSERR_NOTSUPPORTED);

    const std::string p = path("closed.riff");
    HMMIO f = create(p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mmioCreateChunk(f, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mmioAscend(f, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mmioDescend(f, nullptr, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mmioWrite(f, nullptr, 4), -1);
    ASSERT_EQ(mmioClose(f, 0), MMSYSERR_NOERROR);
    MMCKINFO ck = {};
    char byte;
    // A closed handle and a null one are answered alike. Calls that return a length or position
    // give -1, and those that return a code name the handle.
    for (HMMIO h : {f, static_cast<HMMIO>(nullptr)}) {
        EXPECT_EQ(mmioClose(h, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(mmioRead(h, &byte, 1), -1);
        EXPECT_EQ(mmioWrite(h, &byte, 1), -1);
        EXPECT_EQ(mmioSeek(h, 0, SEEK_SET), -1);
        EXPECT_EQ(mmioFlush(h, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(mmioCreateChunk(h, &ck, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMSYSERR_INVALHANDLE);
    }
}

TEST_F(MmioTest, DescendSurvivesTruncatedAndLyingChunks) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    };
    // Sizes here do not fit the file. A descend that trusted them could read past the end, or jump
    // back to the same header and search without end.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"half header", {'R', 'I', 'F', 'F', 10, 0}},
        {"riff without form type", {'R', 'I', 'F', 'F', 4, 0, 0, 0}},
        {"huge size", {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
        {"size past the end", {'j', 'u', 'n', 'k', 100, 0, 0, 0, 1, 2}},
        // 8 + 0xFFFFFFF8 is 2^32: a size that wraps to the chunk's own start.
        {"size wrapping to itself", {'J', 'U', 'N', 'K', 0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"size past 2 GB", {'j', 'u', 'n', 'k', 0x00, 0x00, 0x00, 0x80, 1, 2, 3, 4}},
        {"riff wrapping to itself",
         {'R', 'I', 'F', 'F', 0xF8, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("bad.riff");
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      std::streamsize(c.bytes.size()));
        }
        HMMIO f = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF);
        ASSERT_NE(f, nullptr);
        MMCKINFO ck = {};
        ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
        // None of these files holds the wanted chunk, so each search has to end with this code and
        // not hang or report a success.
        EXPECT_EQ(mmioDescend(f, &ck, nullptr, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));
        // The failed search leaves a usable handle, and going back to the start gives the next
        // search the whole file.
        EXPECT_EQ(mmioSeek(f, 0, SEEK_SET), 0);
        MMCKINFO riff = {};
        // A form type that none of the cases has, so the intact WAVE header in the last one is no
        // match either.
        riff.fccType = mmioFOURCC('A', 'V', 'I', ' ');
        EXPECT_EQ(mmioDescend(f, &riff, nullptr, MMIO_FINDRIFF), UINT(MMIOERR_CHUNKNOTFOUND));
        mmioClose(f, 0);
    }
}

// Offsets are 32-bit: no seek, write, chunk or ascend may move past the last one a LONG holds.
TEST_F(MmioTest, PositionsStayWithinTheThirtyTwoBitRange) {
    const std::string p = path("edge.riff");
    HMMIO f = create(p, 0);
    ASSERT_NE(f, nullptr);
    const LONG last = 0x7FFFFFFF;
    // A seek past the end of an empty file is allowed and does not make it grow.
    EXPECT_EQ(mmioSeek(f, last - 2, SEEK_SET), last - 2);
    // Two short of the last offset plus 3 is one too many. The position stays where it was, and
    // the next write starts there.
    EXPECT_EQ(mmioSeek(f, 3, SEEK_CUR), -1);
    EXPECT_EQ(mmioWrite(f, "abcd", 4), -1);  // would end past the last offset
    MMCKINFO ck = {};
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The chunk's header alone is 8 bytes, and 2 are left.
    EXPECT_EQ(mmioCreateChunk(f, &ck, 0), UINT(MMIOERR_CANNOTSEEK));
    EXPECT_EQ(mmioSeek(f, 0, SEEK_CUR), last - 2);
    mmioClose(f, 0);
    // The refused write and the refused chunk left nothing behind, not even a part.
    EXPECT_EQ(fs::file_size(p), 0u);

    // A chunk read from a file whose size reaches past 2 GB cannot be ascended out of.
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        const BYTE bytes[] = {'j', 'u', 'n', 'k', 0xF9, 0xFF, 0xFF, 0x7F, 1, 2};
        out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    f = mmioOpenA(const_cast<char*>(p.c_str()), nullptr, MMIO_READ);
    ASSERT_NE(f, nullptr);
    MMCKINFO junk = {};
    // Going in succeeds despite the size, because the chunk's data begins at offset 8, well within
    // range.
    ASSERT_EQ(mmioDescend(f, &junk, nullptr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(junk.cksize, 0x7FFFFFF9u);  // its end and pad byte lie past the last offset
    // 8 + 0x7FFFFFF9 is 0x80000001, and the pad byte makes it 0x80000002. The largest offset is
    // 0x7FFFFFFF.
    EXPECT_EQ(mmioAscend(f, &junk, 0), UINT(MMIOERR_CANNOTSEEK));
    mmioClose(f, 0);
}

TEST(Mmio, FourccIsLittleEndianCharacters) {
    // The first character is the lowest byte, 0x52 for R, so the code stored in a file as a
    // little-endian number reads in the order it was written.
    EXPECT_EQ(mmioFOURCC('R', 'I', 'F', 'F'), 0x46464952u);
    EXPECT_EQ(FOURCC_LIST, 0x5453494Cu);
}

}  // namespace
