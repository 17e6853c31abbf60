// The stream functions as a program calls them: information records, formats, reads and
// writes with their size queries and limits, time conversions, sample search, references and
// the error codes.
#include <gtest/gtest.h>
#include <host/avifile.h>
#include <algorithm>

#include "AviFixture.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// Every test runs on a new fixture object, so the folder starts afresh and file names such as
// new.avi can repeat between tests. The library is opened in SetUp and closed in TearDown; the
// handles inside a test body are locals and are gone before TearDown runs.
class AviStreamApiTest : public ::testing::Test {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }

    // A new file with one video stream of 4x2 24-bit frames.
    void createVideo(FileRef& file, StreamRef& stream, const AVISTREAMINFOA& si) {
        // The ASSERT macros need a function that returns void, and a failure here leaves this
        // helper, not the test that called it.
        ASSERT_EQ(
            AVIFileOpenA(file.put(), (folder / "new.avi").c_str(), OF_CREATE | OF_WRITE, nullptr),
            AVIERR_OK);
        // The create call takes a pointer to a non-const record, while callers pass theirs as
        // const and compare against it later.
        AVISTREAMINFOA copy = si;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, stream.put(), &copy), AVIERR_OK);
        BITMAPINFOHEADER h = bitmapHeader(4, 2, 24);
        // The format has to be set before the first write, because a stream without one answers
        // AVIERR_BADFORMAT. A frame is then 24 bytes: 4 pixels of 3 bytes make a 12-byte row that
        // needs no padding, times 2 rows.
        ASSERT_EQ(AVIStreamSetFormat(stream.p, 0, &h, sizeof h), AVIERR_OK);
    }

    ScratchFolder folder;
};

// Each value is a failure code of the interface facility, 0x80040000, plus 0x4000 and a small
// error number. AVIERR_UNSUPPORTED is number 101, or 0x65, which gives 0x80044065.
TEST_F(AviStreamApiTest, ResultCodesAreThePlatformsOwn) {
    // The library maps these numbers; they must be the platform's.
    struct {
        HRESULT code;
        uint32_t value;
    } codes[] = {{AVIERR_UNSUPPORTED, 0x80044065},  {AVIERR_BADFORMAT, 0x80044066},
                 {AVIERR_MEMORY, 0x80044067},       {AVIERR_INTERNAL, 0x80044068},
                 {AVIERR_BADFLAGS, 0x80044069},     {AVIERR_BADPARAM, 0x8004406A},
                 {AVIERR_BADSIZE, 0x8004406B},      {AVIERR_BADHANDLE, 0x8004406C},
                 {AVIERR_FILEREAD, 0x8004406D},     {AVIERR_FILEWRITE, 0x8004406E},
                 {AVIERR_FILEOPEN, 0x8004406F},     {AVIERR_COMPRESSOR, 0x80044070},
                 {AVIERR_NOCOMPRESSOR, 0x80044071}, {AVIERR_READONLY, 0x80044072},
                 {AVIERR_NODATA, 0x80044073},       {AVIERR_BUFFERTOOSMALL, 0x80044074},
                 {AVIERR_CANTCOMPRESS, 0x80044075}, {AVIERR_USERABORT, 0x800440C6},
                 {AVIERR_ERROR, 0x800440C7}};
    // HRESULT is signed and these codes have the top bit set, so they are compared as unsigned
    // numbers.
    for (const auto& c : codes) EXPECT_EQ(static_cast<uint32_t>(c.code), c.value);
}

TEST_F(AviStreamApiTest, NullHandlesAndArgumentsAreRefused) {
    // The pointer starts as a non-null dummy, so the null check after the failed open proves that
    // the call cleared it. The stream pointer further down is prepared in the same way.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, nullptr, OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(AVIFileOpenA(nullptr, "x.avi", OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIFileOpenA(&file, "x.avi", 0x80000, nullptr), AVIERR_BADFLAGS);
    // These are two access modes at once, 1 | 2 = 3, which names no single mode.
    EXPECT_EQ(AVIFileOpenA(&file, "x.avi", OF_WRITE | OF_READWRITE, nullptr), AVIERR_BADFLAGS);
    // A handler class that is not registered gives the COM error, not one of the AVIERR codes.
    CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(AVIFileOpenA(&file, "x.avi", OF_READ, &other), REGDB_E_CLASSNOTREG);
    AVIFILEINFOA fi{};
    EXPECT_EQ(AVIFileInfoA(nullptr, &fi, sizeof fi), AVIERR_BADHANDLE);
    PAVISTREAM s = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_EQ(AVIFileGetStream(nullptr, &s, 0, 0), AVIERR_BADHANDLE);
    EXPECT_EQ(s, nullptr);
    AVISTREAMINFOA si{};
    EXPECT_EQ(AVIFileCreateStreamA(nullptr, &s, &si), AVIERR_BADHANDLE);
    EXPECT_EQ(AVIStreamInfoA(nullptr, &si, sizeof si), AVIERR_BADHANDLE);
    LONG size = 0;
    EXPECT_EQ(AVIStreamReadFormat(nullptr, 0, nullptr, &size), AVIERR_BADHANDLE);
    EXPECT_EQ(AVIStreamSetFormat(nullptr, 0, &si, 4), AVIERR_BADHANDLE);
    // Both counts start at 5, so the zeros below show that a failed read still sets them.
    LONG bytes = 5, samples = 5;
    EXPECT_EQ(AVIStreamRead(nullptr, 0, 1, nullptr, 0, &bytes, &samples), AVIERR_BADHANDLE);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(AVIStreamWrite(nullptr, 0, 1, &si, 4, 0, nullptr, nullptr), AVIERR_BADHANDLE);
    // These functions return a position or a time instead of a result code, so -1 is their failure
    // value. The reference counting calls below report 0 for a null handle.
    EXPECT_EQ(AVIStreamStart(nullptr), -1);
    EXPECT_EQ(AVIStreamLength(nullptr), -1);
    EXPECT_EQ(AVIStreamSampleToTime(nullptr, 1), -1);
    EXPECT_EQ(AVIStreamTimeToSample(nullptr, 1), -1);
    EXPECT_EQ(AVIStreamFindSample(nullptr, 0, FIND_KEY | FIND_PREV), -1);
    EXPECT_EQ(AVIStreamAddRef(nullptr), 0u);
    EXPECT_EQ(AVIStreamRelease(nullptr), 0u);
    EXPECT_EQ(AVIFileAddRef(nullptr), 0u);
    EXPECT_EQ(AVIFileRelease(nullptr), 0u);
    EXPECT_EQ(AVIStreamGetFrameOpen(nullptr, nullptr), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(nullptr, 0), nullptr);
    EXPECT_EQ(AVIStreamGetFrameClose(nullptr), AVIERR_BADHANDLE);
    // The place for the result is null here too, and the expected answer is BADPARAM. The edit
    // calls below get a null stream and answer BADHANDLE.
    EXPECT_EQ(CreateEditableStream(nullptr, nullptr), AVIERR_BADPARAM);
    LONG start = 0, length = 1;
    EXPECT_EQ(EditStreamCut(nullptr, &start, &length, &s), AVIERR_BADHANDLE);
    EXPECT_EQ(EditStreamCopy(nullptr, &start, &length, &s), AVIERR_BADHANDLE);
    EXPECT_EQ(EditStreamPaste(nullptr, &start, &length, nullptr, 0, -1), AVIERR_BADHANDLE);
    EXPECT_EQ(EditStreamClone(nullptr, &s), AVIERR_BADHANDLE);
    EXPECT_EQ(EditStreamSetInfoA(nullptr, &si, sizeof si), AVIERR_BADHANDLE);
}

// Sends a filled record through a written file and compares it after reopening. Most members get a
// value other than zero, so one that is dropped on the way shows up as a mismatch.
TEST_F(AviStreamApiTest, InformationRecordGivesEveryMember) {
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.fccHandler = MAKEFOURCC('D', 'I', 'B', ' ');
    si.dwFlags = AVISTREAMINFO_DISABLED;
    si.wPriority = 3;
    si.wLanguage = 0x0409;
    si.dwScale = 1001;
    si.dwRate = 30000;
    // The first sample has number 2, so the writes below begin at 2 as well.
    si.dwStart = 2;
    si.dwInitialFrames = 1;
    // Smaller than a frame on purpose: the reopened stream must report 24, the size of the largest
    // frame, instead of this 10.
    si.dwSuggestedBufferSize = 10;
    si.dwQuality = 7500;
    si.rcFrame = RECT{0, 0, 4, 2};
    std::strcpy(si.szName, "Kamera \xC3\xBC");  // UTF-8, kept whole
    {
        FileRef file;
        StreamRef stream;
        createVideo(file, stream, si);
        std::vector<uint8_t> pixels(24, 9);
        // Writes samples 2 to 6. The length is the number of samples, 7 - 2 = 5, and not the
        // position of the end.
        for (LONG i = 2; i < 7; ++i)
            ASSERT_EQ(AVIStreamWrite(stream.p, i, 1, pixels.data(), 24, i == 2 ? AVIIF_KEYFRAME : 0,
                                     nullptr, nullptr),
                      AVIERR_OK);
        // Asked while the file is still open for writing, so the length must already count the
        // frames and the capabilities must include writing.
        AVISTREAMINFOA live = infoOf(stream.p);
        EXPECT_EQ(live.dwLength, 5u);
        EXPECT_NE(live.dwCaps & AVIFILECAPS_CANWRITE, 0u);
    }
    // The writing handles went out of scope above, which finished the file. From here on the
    // values come from disk.
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(folder / "new.avi", OF_READ, file, streams), AVIERR_OK);
    AVISTREAMINFOA got = infoOf(streams[0].p);
    EXPECT_EQ(got.fccType, streamtypeVIDEO);
    EXPECT_EQ(got.fccHandler, si.fccHandler);
    EXPECT_EQ(got.dwFlags, static_cast<DWORD>(AVISTREAMINFO_DISABLED));
    // An exact comparison, so a stream of a file opened for reading must not claim that it can be
    // written.
    EXPECT_EQ(got.dwCaps, static_cast<DWORD>(AVIFILECAPS_CANREAD));
    EXPECT_EQ(got.wPriority, 3);
    EXPECT_EQ(got.wLanguage, 0x0409);
    EXPECT_EQ(got.dwScale, 1001u);
    EXPECT_EQ(got.dwRate, 30000u);
    EXPECT_EQ(got.dwStart, 2u);
    EXPECT_EQ(got.dwLength, 5u);
    EXPECT_EQ(got.dwInitialFrames, 1u);
    EXPECT_EQ(got.dwSuggestedBufferSize, 24u);  // the largest frame
    EXPECT_EQ(got.dwQuality, 7500u);
    // Zero means that samples may differ in size, as video frames do. A fixed size would be given
    // here for PCM sound.
    EXPECT_EQ(got.dwSampleSize, 0u);
    EXPECT_EQ(got.rcFrame.right, 4);
    EXPECT_EQ(got.rcFrame.bottom, 2);
    EXPECT_EQ(got.dwEditCount, 0u);
    EXPECT_EQ(got.dwFormatChangeCount, 0u);
    EXPECT_STREQ(got.szName, si.szName);
    // A short record gets the members that fit.
    AVISTREAMINFOA part;
    // The fill pattern makes bytes that the call leaves alone recognizable.
    std::memset(&part, 0xEE, sizeof part);
    // Eight bytes hold exactly the two four-character codes. dwFlags starts at offset 8 and must
    // keep the fill value 0xEEEEEEEE.
    ASSERT_EQ(AVIStreamInfoA(streams[0].p, &part, 8), AVIERR_OK);
    EXPECT_EQ(part.fccType, streamtypeVIDEO);
    EXPECT_EQ(part.fccHandler, si.fccHandler);
    EXPECT_EQ(part.dwFlags, 0xEEEEEEEEu);
    // A short size is served in part, but a negative one is an error.
    EXPECT_EQ(AVIStreamInfoA(streams[0].p, &part, -1), AVIERR_BADSIZE);

    // The file record takes its picture size from the video stream. The suggested buffer size has
    // only a lower bound here: it must hold at least one 24-byte frame.
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(file.p, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 1u);
    EXPECT_EQ(fi.dwWidth, 4u);
    EXPECT_EQ(fi.dwHeight, 2u);
    EXPECT_EQ(fi.dwCaps & AVIFILECAPS_CANWRITE, 0u);
    EXPECT_NE(fi.dwFlags & AVIFILEINFO_HASINDEX, 0u);
    EXPECT_GE(fi.dwSuggestedBufferSize, 24u);
}

// A frame rectangle that is not the whole picture must come back as written, from a header of
// exactly the classic size (no trailing bytes after the rectangle) as well as through the writer.
TEST_F(AviStreamApiTest, FrameRectangleReadsBackUnchanged) {
    // The first three rectangles begin away from the origin, and the last is the whole 4x2
    // picture. Code that kept just width and height would turn {1, 0, 3, 1} into {0, 0, 2, 1},
    // which the last case alone could not reveal.
    const RECT cases[] = {{1, 0, 3, 1}, {0, 1, 4, 2}, {2, 1, 3, 2}, {0, 0, 4, 2}};
    for (const RECT& want : cases) {
        SCOPED_TRACE(testing::Message() << "rect {" << want.left << ", " << want.top << ", "
                                        << want.right << ", " << want.bottom << "}");
        FixtureStream video = videoFixture(2);
        video.frame = want;
        std::vector<uint8_t> bytes = buildAvi({video}, {});
        // The fixture writes the 56-byte stream header; make sure of it so the case stays exact.
        auto strh = std::search(bytes.begin(), bytes.end(), "strh", "strh" + 4);
        ASSERT_NE(strh, bytes.end());
        // The chunk size follows the four-character code. The members before the rectangle take 48
        // bytes and the rectangle is four 16-bit numbers, 8 bytes more, so 56 ends exactly behind
        // it.
        ASSERT_EQ(rd32(&*strh + 4), 56u);
        writeBytes(folder / "hand.avi", bytes);
        {
            // The inner scope closes hand.avi before the next round writes it again.
            FileRef file;
            std::vector<StreamRef> streams;
            ASSERT_EQ(openStreams(folder / "hand.avi", OF_READ, file, streams), AVIERR_OK);
            AVISTREAMINFOA got = infoOf(streams[0].p);
            EXPECT_EQ(got.rcFrame.left, want.left);
            EXPECT_EQ(got.rcFrame.top, want.top);
            EXPECT_EQ(got.rcFrame.right, want.right);
            EXPECT_EQ(got.rcFrame.bottom, want.bottom);
        }

        // The second half sends the same rectangle through the writer, so an error in writing can
        // be told from one in reading.
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 10;
        si.rcFrame = want;
        {
            FileRef file;
            StreamRef stream;
            // OF_CREATE starts new.avi over in every round. The handles of the round before are
            // released by then.
            createVideo(file, stream, si);
            std::vector<uint8_t> pixels(24, 5);
            ASSERT_EQ(
                AVIStreamWrite(stream.p, 0, 1, pixels.data(), 24, AVIIF_KEYFRAME, nullptr, nullptr),
                AVIERR_OK);
        }
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(folder / "new.avi", OF_READ, file, streams), AVIERR_OK);
        AVISTREAMINFOA got = infoOf(streams[0].p);
        EXPECT_EQ(got.rcFrame.left, want.left);
        EXPECT_EQ(got.rcFrame.top, want.top);
        EXPECT_EQ(got.rcFrame.right, want.right);
        EXPECT_EQ(got.rcFrame.bottom, want.bottom);
    }
}

TEST_F(AviStreamApiTest, FormatSizeQueryAndShortBuffer) {
    ScratchFolder f;
    writeBytes(f / "a.avi", buildAvi({videoFixture(2)}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(f / "a.avi", OF_READ, file, s), AVIERR_OK);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(s[0].p, 0, nullptr, &size), AVIERR_OK);
    // A null buffer asks for the size: 40 bytes, a bare BITMAPINFOHEADER, since 24-bit pictures
    // carry no colour table.
    EXPECT_EQ(size, 40);
    // Two bytes longer than the size passed below, so a write past the limit would change
    // buffer[16].
    std::vector<uint8_t> buffer(18, 0xCC);
    size = 16;
    // Unlike a sample read, a format read into a short buffer succeeds. It copies what fits and
    // sets the size to the bytes copied, 16 and not 40.
    ASSERT_EQ(AVIStreamReadFormat(s[0].p, 0, buffer.data(), &size), AVIERR_OK);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(buffer[16], 0xCC);
    EXPECT_EQ(rd32(buffer.data() + 4), 4u);  // biWidth
    EXPECT_EQ(AVIStreamReadFormat(s[0].p, 0, buffer.data(), nullptr), AVIERR_BADPARAM);
}

TEST_F(AviStreamApiTest, VideoReadsOneFrameWithSizeQueryAndShortBuffer) {
    ScratchFolder f;
    writeBytes(f / "a.avi", buildAvi({videoFixture(3)}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(f / "a.avi", OF_READ, file, s), AVIERR_OK);
    LONG bytes = 0, samples = 0;
    // Five samples are asked for, but a video read delivers one frame per call, and the size query
    // must count in the same way.
    ASSERT_EQ(AVIStreamRead(s[0].p, 1, 5, nullptr, 0, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(bytes, 24);
    EXPECT_EQ(samples, 1);
    std::vector<uint8_t> buffer(24);
    // One byte too few. The call reports the 24 bytes it needs and zero samples, so a caller can
    // enlarge its buffer and try again.
    EXPECT_EQ(AVIStreamRead(s[0].p, 1, 1, buffer.data(), 23, &bytes, &samples),
              AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(bytes, 24);
    EXPECT_EQ(samples, 0);
    ASSERT_EQ(
        AVIStreamRead(s[0].p, 2, AVISTREAMREAD_CONVENIENT, buffer.data(), 24, &bytes, &samples),
        AVIERR_OK);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(buffer[0], 3);
    // At the end nothing is read; past it, or before the start, is an error.
    ASSERT_EQ(AVIStreamRead(s[0].p, 3, 1, buffer.data(), 24, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(AVIStreamRead(s[0].p, 4, 1, buffer.data(), 24, &bytes, &samples), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamRead(s[0].p, -1, 1, buffer.data(), 24, &bytes, &samples), AVIERR_BADPARAM);
    // AVISTREAMREAD_CONVENIENT is -1 and is the one negative count with a meaning, so -5 must not
    // pass for it.
    EXPECT_EQ(AVIStreamRead(s[0].p, 0, -5, buffer.data(), 24, &bytes, &samples), AVIERR_BADPARAM);
}

TEST_F(AviStreamApiTest, AudioBufferSmallerThanOneSample) {
    ScratchFolder f;
    writeBytes(f / "a.avi", buildAvi({audioFixture(2, 10)}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(f / "a.avi", OF_READ, file, s), AVIERR_OK);
    uint8_t one = 0;
    LONG bytes = 0, samples = 0;
    // A sample takes 2 bytes, so a one-byte buffer cannot hold a whole one. The byte count still
    // tells the size of the full request, 4 * 2 = 8.
    EXPECT_EQ(AVIStreamRead(s[0].p, 0, 4, &one, 1, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(bytes, 8);
    EXPECT_EQ(samples, 0);
    ASSERT_EQ(AVIStreamRead(s[0].p, 0, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples),
              AVIERR_OK);
    EXPECT_EQ(samples, 10);  // to the end of the first chunk
}

TEST_F(AviStreamApiTest, WritesGrowTheStreamAtItsEndOnly) {
    FileRef file;
    StreamRef stream;
    createVideo(file, stream, videoStreamInfo(25, 1, 4, 2));
    std::vector<uint8_t> pixels(24, 1);
    // Starting at -1 lets the checks tell a count that was set to 0 from one that was never
    // touched.
    LONG sw = -1, bw = -1;
    // The stream is empty, so its end is 0, and a write at 1 would leave a gap.
    EXPECT_EQ(AVIStreamWrite(stream.p, 1, 1, pixels.data(), 24, 0, &sw, &bw), AVIERR_BADPARAM);
    EXPECT_EQ(sw, 0);
    ASSERT_EQ(AVIStreamWrite(stream.p, 0, 1, pixels.data(), 24, AVIIF_KEYFRAME, &sw, &bw),
              AVIERR_OK);
    // Sample 0 exists by now. Replacing it is a different refusal from leaving a gap: UNSUPPORTED,
    // not BADPARAM.
    EXPECT_EQ(AVIStreamWrite(stream.p, 0, 1, pixels.data(), 24, 0, &sw, &bw), AVIERR_UNSUPPORTED);
    // A video write carries one frame, so a count of 2 is refused even at the right position. The
    // next call is refused because it names 24 bytes without giving any data.
    EXPECT_EQ(AVIStreamWrite(stream.p, 1, 2, pixels.data(), 24, 0, &sw, &bw), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamWrite(stream.p, 1, 1, nullptr, 24, 0, &sw, &bw), AVIERR_BADPARAM);
    // An empty frame is a frame that repeats the one before.
    ASSERT_EQ(AVIStreamWrite(stream.p, 1, 1, nullptr, 0, 0, &sw, &bw), AVIERR_OK);
    EXPECT_EQ(bw, 0);
    // Only the two accepted writes count; the refused ones must leave the length alone.
    EXPECT_EQ(AVIStreamLength(stream.p), 2);
    // The format of written frames stays.
    BITMAPINFOHEADER same = bitmapHeader(4, 2, 24);
    // Setting the format again is allowed as long as it is the same one, even after frames were
    // written. A different width is refused.
    EXPECT_EQ(AVIStreamSetFormat(stream.p, 0, &same, sizeof same), AVIERR_OK);
    BITMAPINFOHEADER other = bitmapHeader(8, 2, 24);
    EXPECT_EQ(AVIStreamSetFormat(stream.p, 0, &other, sizeof other), AVIERR_UNSUPPORTED);

    AVISTREAMINFOA none = videoStreamInfo(25, 1, 4, 2);
    StreamRef noFormat;
    // This stream gets no format, so writing fails with BADFORMAT, while reading the format gives
    // NODATA and sets the size to 0.
    ASSERT_EQ(AVIFileCreateStreamA(file.p, noFormat.put(), &none), AVIERR_OK);
    EXPECT_EQ(AVIStreamWrite(noFormat.p, 0, 1, pixels.data(), 24, 0, &sw, &bw), AVIERR_BADFORMAT);
    LONG size = 9;
    EXPECT_EQ(AVIStreamReadFormat(noFormat.p, 0, nullptr, &size), AVIERR_NODATA);
    EXPECT_EQ(size, 0);
    // Twenty bytes are less than the 40-byte header, so the format is refused although this stream
    // has no frames yet.
    EXPECT_EQ(AVIStreamSetFormat(noFormat.p, 0, &other, 20), AVIERR_BADFORMAT);

    WAVEFORMATEX pcm = pcmFormat(2, 8000, 16);
    AVISTREAMINFOA ai = audioStreamInfo(pcm);
    StreamRef audio;
    ASSERT_EQ(AVIFileCreateStreamA(file.p, audio.put(), &ai), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(audio.p, 0, &pcm, sizeof pcm), AVIERR_OK);
    std::vector<uint8_t> sound(400);
    // One sample is 2 channels * 2 bytes = 4 bytes, so 101 samples would need 404 bytes and the
    // buffer has 400. Exactly 100 samples fit, as the next call shows.
    EXPECT_EQ(AVIStreamWrite(audio.p, 0, 101, sound.data(), 400, 0, &sw, &bw), AVIERR_BADSIZE);
    ASSERT_EQ(AVIStreamWrite(audio.p, 0, 100, sound.data(), 400, 0, &sw, &bw), AVIERR_OK);
    EXPECT_EQ(sw, 100);
    EXPECT_EQ(bw, 400);
    EXPECT_EQ(AVIStreamLength(audio.p), 100);

    // A rate of 0 would leave the time conversions to divide by zero, so the stream is refused
    // when it is created.
    AVISTREAMINFOA badRate = videoStreamInfo(0, 1, 4, 2);
    PAVISTREAM refused = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file.p, &refused, &badRate), AVIERR_BADPARAM);
    EXPECT_EQ(refused, nullptr);
}

// Samples per second as the fraction rate / scale, so 30000 / 1001 is about 29.97.
struct Rate {
    DWORD rate;
    DWORD scale;
};

class SampleTimeTest : public AviStreamApiTest, public ::testing::WithParamInterface<Rate> {};

// Time and sample conversions must undo each other, which works when the time is rounded up and
// the sample down. At 30000/1001 sample 1 starts at 33.37 ms: rounded up, 34 ms lies inside sample
// 1, while 33 ms would still belong to sample 0. This holds up to 1000 samples a second; beyond
// that, samples would share a millisecond.
TEST_P(SampleTimeTest, EverySampleSurvivesTheRoundTrip) {
    FileRef file;
    StreamRef stream;
    createVideo(file, stream, videoStreamInfo(GetParam().rate, GetParam().scale, 4, 2));
    const double msPerSample = 1000.0 * GetParam().scale / GetParam().rate;
    // Tries every sample up to 2000 and then each 97th, which reaches large numbers without 20000
    // rounds.
    for (LONG n = 0; n < 20000; n += (n < 2000 ? 1 : 97)) {
        LONG t = AVIStreamSampleToTime(stream.p, n);
        // Of the rates below only 1/3600 gets here. Its samples last 3600000 ms, so sample 596
        // starts at 2145600000 and still fits, while sample 597 starts at 2149200000 and does not.
        if (n * msPerSample > INT32_MAX) {
            // Past 2^31 milliseconds there is no time to give.
            EXPECT_EQ(t, -1) << n;
            break;
        }
        ASSERT_GE(t, 0) << n;
        // The first millisecond inside the sample.
        EXPECT_GE(t, n * msPerSample - 1e-6) << n;
        // Together with the check above this pins the result to the start rounded up. The small
        // tolerance there absorbs the rounding of the floating-point product.
        EXPECT_LT(t, n * msPerSample + 1) << n;
        ASSERT_EQ(AVIStreamTimeToSample(stream.p, t), n) << "sample " << n << " time " << t;
    }
    EXPECT_EQ(AVIStreamSampleToTime(stream.p, -1), -1);
    EXPECT_EQ(AVIStreamTimeToSample(stream.p, -1), -1);
}

// The list mixes whole and fractional rates with the limits of the rule: at 1000/1 a sample lasts
// exactly one millisecond, and at 1/3600 it lasts an hour.
INSTANTIATE_TEST_SUITE_P(VideoRates, SampleTimeTest,
                         ::testing::Values(Rate{25, 1}, Rate{30000, 1001}, Rate{24000, 1001},
                                           Rate{60000, 1001}, Rate{15, 2}, Rate{1, 1},
                                           Rate{1, 3600}, Rate{1000, 1}, Rate{999, 1},
                                           Rate{10000000, 333667}, Rate{2997, 100}));

TEST_F(AviStreamApiTest, TimesOfAudioAndLongStreams) {
    FileRef file;
    ASSERT_EQ(AVIFileOpenA(file.put(), (folder / "a.avi").c_str(), OF_CREATE | OF_WRITE, nullptr),
              AVIERR_OK);
    WAVEFORMATEX pcm = pcmFormat(1, 44100, 16);
    AVISTREAMINFOA ai = audioStreamInfo(pcm);
    StreamRef audio;
    ASSERT_EQ(AVIFileCreateStreamA(file.p, audio.put(), &ai), AVIERR_OK);
    // Nothing has been written to this stream and no format is set; the conversions need just the
    // rate and scale of its record.
    EXPECT_EQ(AVIStreamSampleToTime(audio.p, 44100), 1000);
    // One sample after the full second begins at 1000.02 ms, which rounds up to 1001.
    EXPECT_EQ(AVIStreamSampleToTime(audio.p, 44101), 1001);
    EXPECT_EQ(AVIStreamTimeToSample(audio.p, 1000), 44100);
    // Large values do not overflow: two billion samples are 45 million milliseconds.
    EXPECT_EQ(AVIStreamSampleToTime(audio.p, 2000000000), 45351474);
    // Sound does not survive the round trip, because about 44 samples share a millisecond. The
    // time above was rounded up from 45351473.92, and 45351474 * 44.1 is 2000000003.4, three
    // samples further on.
    EXPECT_EQ(AVIStreamTimeToSample(audio.p, 45351474), 2000000003);
    // A time that does not fit in 32 bits.
    AVISTREAMINFOA slow = videoStreamInfo(1, 3600, 4, 2);
    StreamRef video;
    ASSERT_EQ(AVIFileCreateStreamA(file.p, video.put(), &slow), AVIERR_OK);
    // Sample 1000 would start at 3600000000 ms, above the largest LONG, 2147483647.
    EXPECT_EQ(AVIStreamSampleToTime(video.p, 1000), -1);
}

TEST_F(AviStreamApiTest, FindSampleByKindAndDirection) {
    FileRef file;
    StreamRef stream;
    createVideo(file, stream, videoStreamInfo(25, 1, 4, 2));
    // Key frames at 0 and 4; frame 6 is empty.
    std::vector<uint8_t> pixels(24, 1);
    for (LONG i = 0; i < 8; ++i)
        ASSERT_EQ(AVIStreamWrite(stream.p, i, 1, i == 6 ? nullptr : pixels.data(), i == 6 ? 0 : 24,
                                 (i == 0 || i == 4) ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                  AVIERR_OK);
    PAVISTREAM s = stream.p;
    EXPECT_EQ(AVIStreamFindSample(s, 3, FIND_KEY | FIND_PREV), 0);
    // The sample at which the search begins counts as a match.
    EXPECT_EQ(AVIStreamFindSample(s, 4, FIND_KEY | FIND_PREV), 4);
    EXPECT_EQ(AVIStreamFindSample(s, 5, FIND_KEY | FIND_NEXT), -1);
    EXPECT_EQ(AVIStreamFindSample(s, 1, FIND_KEY | FIND_NEXT), 4);
    // A start beyond the end searches back from the last sample, but a negative start, in the last
    // check, finds nothing.
    EXPECT_EQ(AVIStreamFindSample(s, 100, FIND_KEY | FIND_PREV), 4);
    // FIND_FROM_START ignores the position given and searches from the beginning.
    EXPECT_EQ(AVIStreamFindSample(s, 7, FIND_KEY | FIND_FROM_START), 0);
    // FIND_ANY looks for samples that hold data, so the empty frame 6 is passed over in both
    // directions.
    EXPECT_EQ(AVIStreamFindSample(s, 6, FIND_ANY | FIND_PREV), 5);
    EXPECT_EQ(AVIStreamFindSample(s, 6, FIND_ANY | FIND_NEXT), 7);
    // FIND_SIZE changes what is returned: the size of the sample found, 24 bytes, in place of its
    // position 5.
    EXPECT_EQ(AVIStreamFindSample(s, 5, FIND_ANY | FIND_PREV | FIND_SIZE), 24);
    // The format applies from sample 0 and does not change later, so a search back ends at 0 and a
    // search forward finds nothing.
    EXPECT_EQ(AVIStreamFindSample(s, 3, FIND_FORMAT | FIND_PREV), 0);
    EXPECT_EQ(AVIStreamFindSample(s, 3, FIND_FORMAT | FIND_NEXT), -1);
    EXPECT_EQ(AVIStreamFindSample(s, -3, FIND_KEY | FIND_PREV), -1);
}

TEST_F(AviStreamApiTest, StreamsKeepTheirFileAlive) {
    {
        FileRef file;
        StreamRef stream;
        createVideo(file, stream, videoStreamInfo(25, 1, 4, 2));
        // AddRef returns the new count. Getting 2 shows that the caller held the one counted
        // reference before.
        EXPECT_EQ(AVIStreamAddRef(stream.p), 2u);
        EXPECT_EQ(AVIStreamRelease(stream.p), 1u);
        // The file goes from the caller's view but lives on through its stream.
        file.reset();
        std::vector<uint8_t> pixels(24, 3);
        ASSERT_EQ(
            AVIStreamWrite(stream.p, 0, 1, pixels.data(), 24, AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_OK);
        // While the stream is still held, the target file has no content; the frame just written
        // reaches it when the scope ends.
        EXPECT_EQ(fileSize(folder / "new.avi"), 0u);
    }
    // Written when the last reference went.
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(folder / "new.avi", OF_READ, file, s), AVIERR_OK);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(readSample(s[0].p, 0), std::vector<uint8_t>(24, 3));
    // With a single stream the valid index is 0, so both 1 and -1 answer that there is no data.
    EXPECT_EQ(AVIFileGetStream(file.p, s[0].put(), 0, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(file.p, s[0].put(), 0, -1), AVIERR_NODATA);
}

TEST_F(AviStreamApiTest, InterfacesAnswerTheirIdentities) {
    FileRef file;
    StreamRef stream;
    createVideo(file, stream, videoStreamInfo(25, 1, 4, 2));
    void* p = nullptr;
    ASSERT_EQ(file.p->QueryInterface(IID_IAVIFile, &p), S_OK);
    EXPECT_EQ(p, file.p);
    // A successful query adds a reference, and p is a plain pointer, so it is given back by hand.
    file.p->Release();
    EXPECT_EQ(file.p->QueryInterface(IID_IAVIStream, &p), E_NOINTERFACE);
    // p still held the file from the query above, so null here means that the failed query cleared
    // it.
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(stream.p->QueryInterface(IID_IUnknown, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    // A stream taken straight from a file offers no edit interface.
    EXPECT_EQ(stream.p->QueryInterface(IID_IAVIEditStream, &p), E_NOINTERFACE);
    EXPECT_EQ(stream.p->QueryInterface(IID_IAVIStream, nullptr), E_POINTER);
}

}  // namespace
}  // namespace vfwtest
