// Clipboard transfer: a two-stream movie through the clipboard and into an edit, a CF_DIB picture
// as a one-frame movie, a CF_WAVE sound as an audio stream, the order of the formats, and what
// cannot be opened. Temporary files go to a scratch folder (TMPDIR) so none may stay behind.
#include <gtest/gtest.h>
#include <host/aviclipboard.h>
#include <host/avisave.h>
#include <host/kernel.h>
#include <host/user.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "DibPictures.h"
#include "ExternalTools.h"
#include "SaveMovies.h"
#include "VfwTestSupport.h"

using namespace vfwtest;
using namespace savetest;

namespace {

// The handler an opened picture must report; OpensAsOneFrameMovie compares fccHandler with it.
constexpr DWORD kDib = MAKEFOURCC('D', 'I', 'B', ' ');

// Runs before and after each test of the fixture, so no content carries over from one to the next.
// The close matters as much as the emptying: a clipboard left open would refuse a later opener on
// another thread.
void emptyClipboard() {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
}

// Adds `bytes` under `format` beside what the clipboard holds (or alone, when `replace`).
void putOnClipboard(UINT format, const std::vector<uint8_t>& bytes, bool replace = true) {
    // The clipboard takes movable global memory. The handle is not an address, so the bytes are
    // copied through GlobalLock and the block is unlocked before it is handed over.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    ASSERT_NE(h, nullptr);
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // With `replace` false the formats already there stay, which the test of the format order
    // needs to have two of them side by side.
    if (replace) EmptyClipboard();
    // After a successful SetClipboardData the clipboard owns the block, so there is no GlobalFree
    // here.
    EXPECT_EQ(SetClipboardData(format, h), h);
    CloseClipboard();
}

// RIFF sizes are little-endian: the lowest byte goes first, so 0x12345678 becomes 78 56 34 12.
void append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Writes the id, the length and the body. The length leaves out the padding byte: the five bytes
// INFOx give a length of 5 and then six bytes, 14 in all. `id` must have four characters, hence
// the space in "fmt ".
void appendChunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body) {
    v.insert(v.end(), id, id + 4);
    append32(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
}
// Wraps the chunks, in the order given, in a RIFF header. The outer size counts WAVE and the
// padded chunks but not the eight bytes of the header itself: a lone data chunk of two bytes gives
// 4 + 8 + 2 = 14, and 22 bytes in all.
std::vector<uint8_t> riffWave(
    const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (auto& [id, bytes] : chunks) appendChunk(body, id, bytes);
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F'};
    append32(riff, static_cast<uint32_t>(body.size()));
    riff.insert(riff.end(), body.begin(), body.end());
    return riff;
}
// Copies raw memory into a vector so that EXPECT_EQ can compare it by content; `n` bytes must be
// readable at `p`.
std::vector<uint8_t> bytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

class ClipboardTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned. hadTmpdir keeps a variable that was unset apart from one that was
        // empty.
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmpdir = old;
        hadTmpdir = old != nullptr;
        setenv("TMPDIR", temporaries.path().c_str(), 1);
        emptyClipboard();
    }
    // Runs after the locals of the test body are gone. AVIFileExit balances the AVIFileInit of
    // SetUp.
    void TearDown() override {
        emptyClipboard();
        // The environment belongs to the whole process, so later tests would see the scratch
        // folder if TMPDIR were not put back, or removed when it did not exist before.
        if (hadTmpdir)
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        AVIFileExit();
    }
    // The movie of the first `frames` frames and `samples` samples of the source movie.
    void openSource(const MovieShape& shape = MovieShape{}) {
        source = folder / "source.avi";
        // A failed ASSERT leaves this helper but not the test that called it, which would then go
        // on with no streams.
        ASSERT_TRUE(writeMovie(source, shape));
        // The streams arrive in file order. With the default shape, index 0 is the video and index
        // 1 the sound, and the tests rely on that.
        ASSERT_EQ(openStreams(source, OF_READ, sourceFile, sourceStreams), AVIERR_OK);
    }

    // Members are destroyed in reverse order, so the source streams and the source file are
    // released before the two folders go.
    ScratchFolder folder;       // movies
    ScratchFolder temporaries;  // what the layer makes in the temporary folder
    std::string oldTmpdir;
    bool hadTmpdir = false;
    std::string source;
    FileRef sourceFile;
    std::vector<StreamRef> sourceStreams;
};

TEST_F(ClipboardTransferTest, TwoStreamMovieRoundTripAndPaste) {
    openSource();
    StreamRef video, audio, videoCopy, audioCopy;
    ASSERT_EQ(CreateEditableStream(video.put(), sourceStreams[0].p), AVIERR_OK);
    ASSERT_EQ(CreateEditableStream(audio.put(), sourceStreams[1].p), AVIERR_OK);
    // Frames 5 to 9 are copied, not the first ones, so that frame 0 of the copy carries pattern 5
    // and a lost offset would show. Both values are passed by pointer because the call may adjust
    // them to what it copied.
    LONG start = 5, length = 5;
    ASSERT_EQ(EditStreamCopy(video.p, &start, &length, videoCopy.put()), AVIERR_OK);
    LONG aStart = 4000, aLength = 4000;
    ASSERT_EQ(EditStreamCopy(audio.p, &aStart, &aLength, audioCopy.put()), AVIERR_OK);

    {
        // The scope releases the made file before anything is read back, so the clipboard's
        // content cannot lean on this object.
        FileRef movie;
        PAVISTREAM copies[2] = {videoCopy.p, audioCopy.p};
        ASSERT_EQ(AVIMakeFileFromStreams(movie.put(), 2, copies), AVIERR_OK);
        ASSERT_EQ(AVIPutFileOnClipboard(movie.p), AVIERR_OK);
    }
    // Registering a name a second time returns the number it already has, so this asks for the
    // very format the movie was stored under.
    EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormatA("KRVID10N AVI movie")));
    EXPECT_TRUE(temporaries.names().empty()) << "the bytes went to the clipboard";

    FileRef pasted;
    ASSERT_EQ(AVIGetFromClipboard(pasted.put()), AVIERR_OK);
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(pasted.p, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 2u);
    EXPECT_EQ(fi.dwWidth, static_cast<DWORD>(kWidth));
    StreamRef clipVideo, clipAudio, none;
    ASSERT_EQ(AVIFileGetStream(pasted.p, clipVideo.put(), streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(pasted.p, clipAudio.put(), streamtypeAUDIO, 0), AVIERR_OK);
    // Type 0 counts streams of any type, so index 2 is the first one past the video and the sound.
    EXPECT_EQ(AVIFileGetStream(pasted.p, none.put(), 0, 2), AVIERR_NODATA);
    ASSERT_EQ(AVIStreamLength(clipVideo.p), 5);
    ASSERT_EQ(AVIStreamLength(clipAudio.p), 4000);
    for (LONG i = 0; i < 5; ++i)
        EXPECT_EQ(readSample(clipVideo.p, i),
                  patternFrame(kFrameBytes, static_cast<uint32_t>(5 + i)));
    EXPECT_EQ(readAllSamples(clipAudio.p), readAllSamples(audioCopy.p));
    EXPECT_EQ(formatOf(clipAudio.p), formatOf(audio.p));

    // Pasted into the edit, the clipboard's frames outlive its file and streams.
    LONG at = 0, added = 0;
    // A length of -1 pastes the clip to its end, and `added` reports how many frames that was.
    ASSERT_EQ(EditStreamPaste(video.p, &at, &added, clipVideo.p, 0, -1), AVIERR_OK);
    EXPECT_EQ(added, 5);
    // With all three references dropped, what is left in the temporary folder is held by the edit
    // alone.
    clipVideo.reset();
    clipAudio.reset();
    pasted.reset();
    EXPECT_EQ(temporaries.names().size(), 1u) << "the edit still reads the clipboard's movie";
    // The source has 20 frames and the five pasted at position 0 push them back, giving 25; frames
    // 0 to 4 now carry patterns 5 to 9.
    ASSERT_EQ(AVIStreamLength(video.p), 25);
    for (LONG i = 0; i < 5; ++i)
        EXPECT_EQ(readSample(video.p, i), patternFrame(kFrameBytes, static_cast<uint32_t>(5 + i)));
    // `audio` and the two copies are still alive here, but they come from the source movie and so
    // must not keep the clipboard's temporary file.
    video.reset();
    EXPECT_TRUE(temporaries.names().empty()) << "the last stream took the temporary file along";
}

struct PictureCase {
    const char* name;
    int bits;
    bool topDown;
    DWORD clrUsed;  // 0: the full table
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures instead of its raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface and the clipboard and TMPDIR handling is inherited.
class PictureTest : public ClipboardTransferTest,
                    public ::testing::WithParamInterface<PictureCase> {};

// The frame is the picture as AVI files keep it: bottom-up rows, a 40-byte header stating the
// image size and a full colour table at 8 bits or fewer.
TEST_P(PictureTest, OpensAsOneFrameMovie) {
    const PictureCase& c = GetParam();
    // One bit can tell just two colours apart. The width of 11 makes rows need padding below 32
    // bits: at 24 bits 33 bytes become 36, at 1 bit 2 bytes become 4.
    const dibtest::Picture p = dibtest::pattern(11, 7, c.bits == 1 ? 2 : 8);
    dibtest::PackedDib given = dibtest::encode(p, c.bits, c.topDown);
    if (c.clrUsed) {
        // Only the first clrUsed entries of the table are in the clipboard's DIB.
        given.header()->biClrUsed = c.clrUsed;
        const size_t full = (size_t{1} << c.bits) * 4;
        // For 4 bits and three colours the full table takes 16 * 4 = 64 bytes. The header and
        // three entries end at 52, so bytes 52 to 103 are cut and the picture bits move up to
        // offset 52.
        given.bytes.erase(given.bytes.begin() + 40 + c.clrUsed * 4,
                          given.bytes.begin() + 40 + full);
        given.bitsOffset = 40 + c.clrUsed * 4;
    }
    given.header()->biSizeImage = 0;  // BI_RGB allows it; the stream's format states it
    putOnClipboard(CF_DIB, given.bytes);

    FileRef picture;
    ASSERT_EQ(AVIGetFromClipboard(picture.put()), AVIERR_OK);
    StreamRef frame, second;
    ASSERT_EQ(AVIFileGetStream(picture.p, frame.put(), 0, 0), AVIERR_OK);
    EXPECT_EQ(AVIFileGetStream(picture.p, second.put(), 0, 1), AVIERR_NODATA);
    AVISTREAMINFOA si = infoOf(frame.p);
    EXPECT_EQ(si.fccType, streamtypeVIDEO);
    EXPECT_EQ(si.fccHandler, kDib);
    EXPECT_EQ(si.dwRate, 15u);
    EXPECT_EQ(si.dwScale, 1u);
    EXPECT_EQ(si.dwLength, 1u);
    EXPECT_EQ(si.rcFrame.right, 11);
    EXPECT_EQ(si.rcFrame.bottom, 7);

    // Encoded bottom-up whatever the case's own row order, so the top-down cases pass only when
    // the rows were turned over.
    const dibtest::PackedDib expected = dibtest::encode(p, c.bits, false);
    // At 24 bits this is 36 * 7 = 252 bytes with no table; at 1 bit it is 4 * 7 = 28 bytes and a
    // table of 8.
    const size_t image = dibtest::stride(11, c.bits) * 7;
    const size_t table = c.bits <= 8 ? (size_t{1} << c.bits) * 4 : 0;
    std::vector<uint8_t> format = formatOf(frame.p);
    ASSERT_EQ(format.size(), 40 + table);
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), 40);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biHeight, 7);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biSizeImage, image);
    // The count is that of the full table even when fewer colours were given: 16 for the
    // three-colour case.
    EXPECT_EQ(h.biClrUsed, table / 4);
    // Splits the table into the entries that were given and those filled in. With three colours
    // the first 12 bytes must match and the remaining 52 must be zero.
    const size_t given_table = c.clrUsed ? c.clrUsed * 4 : table;
    EXPECT_EQ(bytesOf(format.data() + 40, given_table),
              bytesOf(expected.bytes.data() + 40, given_table));
    for (size_t i = given_table; i < table; ++i) EXPECT_EQ(format[40 + i], 0) << "padding entry";
    EXPECT_EQ(readSample(frame.p, 0), bytesOf(expected.bytes.data() + expected.bitsOffset, image));
}

// The last argument turns each case's name into part of the test name, so names may hold only
// letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(Kinds, PictureTest,
                         ::testing::Values(PictureCase{"bits8", 8, false, 0},
                                           PictureCase{"bits4_three_colours", 4, false, 3},
                                           PictureCase{"bits1", 1, true, 0},
                                           PictureCase{"bits24_top_down", 24, true, 0},
                                           PictureCase{"bits32", 32, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture becomes a frame of a movie the way an edit does it, and the movie saves.
TEST_F(ClipboardTransferTest, PictureFramePastesIntoAMovieAndSaves) {
    SKIP_WITHOUT_FFMPEG();
    openSource();
    // A 24-bit DIB has no colour table, so the picture bits follow the 40-byte header directly.
    std::vector<uint8_t> dib(40 + kFrameBytes);
    BITMAPINFOHEADER h = bitmapHeader(kWidth, kHeight, 24);
    std::memcpy(dib.data(), &h, 40);
    // Pattern 99 lies beyond the 20 frames of the source, so the pasted frame cannot be taken for
    // one of them.
    const std::vector<uint8_t> bits = patternFrame(kFrameBytes, 99);
    std::memcpy(dib.data() + 40, bits.data(), bits.size());
    putOnClipboard(CF_DIB, dib);

    StreamRef video, frame;
    ASSERT_EQ(CreateEditableStream(video.put(), sourceStreams[0].p), AVIERR_OK);
    {
        // The picture file is released before the paste, which leaves the frame stream to keep its
        // own data alive.
        FileRef picture;
        ASSERT_EQ(AVIGetFromClipboard(picture.put()), AVIERR_OK);
        ASSERT_EQ(AVIFileGetStream(picture.p, frame.put(), 0, 0), AVIERR_OK);
    }
    // Position 20 is just past the last source frame, 19, so the paste appends.
    LONG at = 20, added = 0;
    ASSERT_EQ(EditStreamPaste(video.p, &at, &added, frame.p, AVIStreamStart(frame.p), -1),
              AVIERR_OK);
    frame.reset();
    ASSERT_EQ(AVIStreamLength(video.p), 21);
    EXPECT_EQ(readSample(video.p, 20), bits);

    const std::string saved = folder / "with-picture.avi";
    PAVISTREAM streams[1] = {video.p};
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, streams, nullptr), AVIERR_OK);
    // ffprobe counts the packets independently of this layer; the frame's content is then checked
    // by reading the saved file back.
    std::vector<ProbeStream> probe = ffprobeStreams(saved, true);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0]["nb_read_packets"], "21");
    FileRef back;
    std::vector<StreamRef> backStreams;
    ASSERT_EQ(openStreams(saved, OF_READ, back, backStreams), AVIERR_OK);
    EXPECT_EQ(readSample(backStreams[0].p, 20), bits);
}

TEST_F(ClipboardTransferTest, SoundOpensAsAudioStream) {
    SKIP_WITHOUT_FFMPEG();
    WAVEFORMATEX f = pcmFormat(2, 22050, 16);
    std::vector<uint8_t> samples(1001);  // 250 blocks and a byte that makes no block
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 + 3);
    // An odd-sized chunk first: chunks are padded to even sizes.
    putOnClipboard(CF_WAVE, riffWave({{"LIST", {'I', 'N', 'F', 'O', 'x'}},
                                      {"fmt ", bytesOf(&f, 16)},
                                      {"data", samples}}));

    FileRef sound;
    ASSERT_EQ(AVIGetFromClipboard(sound.put()), AVIERR_OK);
    StreamRef audio;
    ASSERT_EQ(AVIFileGetStream(sound.p, audio.put(), streamtypeAUDIO, 0), AVIERR_OK);
    AVISTREAMINFOA si = infoOf(audio.p);
    // Two channels of 16 bits make a block of 4 bytes, so 1001 bytes hold 250 whole blocks and the
    // last byte is dropped from the stream.
    EXPECT_EQ(si.dwSampleSize, 4u);
    // The quotient is checked because rate and scale may both carry a common factor.
    EXPECT_EQ(si.dwRate / si.dwScale, 22050u);
    EXPECT_EQ(si.dwLength, 250u);
    std::vector<uint8_t> format = formatOf(audio.p);
    // The sound's own format chunk has 16 bytes; the stream reports the full structure, with the
    // cbSize field added as zero.
    ASSERT_EQ(format.size(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(bytesOf(format.data(), 16), bytesOf(&f, 16));
    EXPECT_EQ(format[16] | format[17] << 8, 0) << "cbSize";
    EXPECT_EQ(readAllSamples(audio.p), bytesOf(samples.data(), 1000));

    const std::string saved = folder / "sound.avi";
    PAVISTREAM streams[1] = {audio.p};
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, streams, nullptr), AVIERR_OK);
    std::vector<ProbeStream> probe = ffprobeStreams(saved, false);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0]["codec_name"], "pcm_s16le");
    EXPECT_EQ(probe[0]["channels"], "2");
    EXPECT_EQ(probe[0]["sample_rate"], "22050");
}

TEST_F(ClipboardTransferTest, MovieComesBeforePictureAndPictureBeforeSound) {
    // Four frames tell this movie from the picture, which has one.
    openSource(MovieShape{4, 10, 0, 1, 0});
    WAVEFORMATEX f = pcmFormat(1, 8000, 8);
    const std::vector<uint8_t> wave = riffWave({{"fmt ", bytesOf(&f, 16)}, {"data", {1, 2, 3}}});
    const dibtest::PackedDib dib = dibtest::encode(dibtest::pattern(3, 3), 24, false);

    // The sound goes on first and the picture second, yet the picture must be opened, so the
    // choice cannot be the first format placed.
    putOnClipboard(CF_WAVE, wave);
    putOnClipboard(CF_DIB, dib.bytes, false);
    FileRef picture;
    ASSERT_EQ(AVIGetFromClipboard(picture.put()), AVIERR_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(picture.p, s.put(), 0, 0), AVIERR_OK);
    EXPECT_EQ(infoOf(s.p).fccType, streamtypeVIDEO);
    EXPECT_EQ(infoOf(s.p).dwLength, 1u);

    ASSERT_EQ(AVIPutFileOnClipboard(sourceFile.p), AVIERR_OK);
    // Now the picture is the later arrival and the movie must still win, so the choice is not the
    // last format placed either.
    putOnClipboard(CF_DIB, dib.bytes, false);
    FileRef movie;
    ASSERT_EQ(AVIGetFromClipboard(movie.put()), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(movie.p, s.put(), 0, 0), AVIERR_OK);
    EXPECT_EQ(infoOf(s.p).dwLength, 4u) << "the movie, not the picture";
}

// A sound whose header claims gigabytes a second asks no reader for more than it holds.
TEST_F(ClipboardTransferTest, SoundWithALyingRateAsksForNoHugeBuffer) {
    WAVEFORMATEX f = pcmFormat(1, 8000, 16);
    // One channel of 16 bits at 8000 samples a second really needs 16000 bytes a second. The
    // suggested buffer must follow the 1000 bytes present and not this field.
    f.nAvgBytesPerSec = 0x7FFFFFFF;
    const std::vector<uint8_t> samples(1000, 3);
    putOnClipboard(CF_WAVE, riffWave({{"fmt ", bytesOf(&f, 16)}, {"data", samples}}));
    FileRef sound;
    ASSERT_EQ(AVIGetFromClipboard(sound.put()), AVIERR_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(sound.p, s.put(), streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(infoOf(s.p).dwSuggestedBufferSize, samples.size());
    EXPECT_EQ(readAllSamples(s.p), samples);
}

TEST_F(ClipboardTransferTest, NothingToOpen) {
    EXPECT_EQ(AVIGetFromClipboard(nullptr), AVIERR_BADPARAM);
    // The pointer starts out non-null to show that a failed call writes null into it. The value is
    // never a real file and must not be used as one.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(0x1);
    EXPECT_EQ(AVIGetFromClipboard(&file), AVIERR_NODATA);
    EXPECT_EQ(file, nullptr);
    putOnClipboard(CF_TEXT, {'h', 'i', 0});
    EXPECT_EQ(AVIGetFromClipboard(&file), AVIERR_NODATA);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(AVIPutFileOnClipboard(nullptr), AVIERR_BADPARAM);
}

TEST_F(ClipboardTransferTest, DamagedContentIsRefused) {
    // Four pixels of 3 bytes fill a 12-byte row exactly, so header and picture take 40 + 48 = 88
    // bytes. The picture cases built from this spoil it one way at a time.
    BITMAPINFOHEADER good = bitmapHeader(4, 4, 24);
    std::vector<uint8_t> goodDib = bytesOf(&good, 40);
    goodDib.resize(40 + 4 * 12);
    // Works on a copy of the good picture and hands the change both the header and the bytes. The
    // header reference points into the vector, so it must not be used after a change that makes
    // the vector grow.
    auto dibWith = [&](auto change) {
        std::vector<uint8_t> d = goodDib;
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
        change(*h, d);
        return d;
    };
    WAVEFORMATEX f = pcmFormat(1, 8000, 16);
    WAVEFORMATEX noBlock = f;
    // The block size divides the data length to give the sample count, so zero has to be refused
    // before that division.
    noBlock.nBlockAlign = 0;
    struct Case {
        const char* what;
        UINT format;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };
    // The impossible size tests overflow: 0x40000000 pixels of 24 bits are 3 * 2^33 bits, which is
    // 0 in 32-bit arithmetic and would seem to fit. The picture cut to 60 bytes keeps 20 of its 48
    // picture bytes, and the 14-byte format ends before the bits per sample.
    const Case cases[] = {
        {"picture shorter than a header", CF_DIB, {1, 2, 3, 4, 5}, AVIERR_BADFORMAT},
        {"picture without a header size", CF_DIB,
         dibWith([](BITMAPINFOHEADER& h, auto&) { h.biSize = 0; }), AVIERR_BADFORMAT},
        {"picture of an impossible size", CF_DIB,
         dibWith([](BITMAPINFOHEADER& h, auto&) { h.biWidth = h.biHeight = 0x40000000; }),
         AVIERR_BADFORMAT},
        {"picture cut short", CF_DIB, dibWith([](auto&, std::vector<uint8_t>& d) { d.resize(60); }),
         AVIERR_BADFORMAT},
        {"compressed picture", CF_DIB, dibWith([](BITMAPINFOHEADER& h, auto&) {
             // RLE8 goes with 8 bits a pixel, so the depth gives no other reason to refuse. The 88
             // bytes are too few for a 256-entry table as well, yet the answer must be
             // unsupported, so the compression counts before the length.
             h.biBitCount = 8;
             h.biCompression = BI_RLE8;
         }),
         AVIERR_UNSUPPORTED},
        {"sound that is not RIFF",
         CF_WAVE,
         {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
         AVIERR_BADFORMAT},
        {"sound without a format", CF_WAVE, riffWave({{"data", {1, 2}}}), AVIERR_BADFORMAT},
        {"sound without data", CF_WAVE, riffWave({{"fmt ", bytesOf(&f, 16)}}), AVIERR_BADFORMAT},
        {"sound with a short format", CF_WAVE,
         riffWave({{"fmt ", bytesOf(&f, 14)}, {"data", {1, 2}}}), AVIERR_BADFORMAT},
        {"sound without a block size", CF_WAVE,
         riffWave({{"fmt ", bytesOf(&noBlock, 16)}, {"data", {1, 2}}}), AVIERR_BADFORMAT},
    };
    // The checks are EXPECTs, so a failing case does not hide the ones after it, and c.what names
    // it.
    for (const Case& c : cases) {
        putOnClipboard(c.format, c.bytes);
        PAVIFILE file = reinterpret_cast<PAVIFILE>(0x1);
        EXPECT_EQ(AVIGetFromClipboard(&file), c.expected) << c.what;
        EXPECT_EQ(file, nullptr) << c.what;
    }

    // A movie whose bytes are not an AVI file fails to open, and its temporary file goes.
    putOnClipboard(RegisterClipboardFormatA("KRVID10N AVI movie"), {'R', 'I', 'F', 'F', 1, 2});
    PAVIFILE file = nullptr;
    EXPECT_TRUE(FAILED(AVIGetFromClipboard(&file)));
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(temporaries.names().empty());
}

TEST_F(ClipboardTransferTest, ClipboardHeldByAnotherThread) {
    openSource(MovieShape{2, 10, 0, 1, 0});
    // `opened` tells the test that the clipboard is held, and `done` tells the holder to let go;
    // without the first the calls below could run too early.
    std::promise<void> opened, done;
    std::thread holder([&] {
        // An EXPECT, because the promise must be set even when opening fails, or the test would
        // wait for ever. Between the thread's start and its join the test uses no ASSERT either:
        // returning early would destroy a joinable thread and end the process.
        EXPECT_TRUE(OpenClipboard(nullptr));
        opened.set_value();
        done.get_future().wait();
        CloseClipboard();
    });
    opened.get_future().wait();
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIGetFromClipboard(&file), AVIERR_ERROR);
    EXPECT_EQ(AVIPutFileOnClipboard(sourceFile.p), AVIERR_ERROR);
    EXPECT_TRUE(temporaries.names().empty());
    // This has to come before the join, since the holder waits for it. After the join
    // CloseClipboard has surely run, so the last put must succeed.
    done.set_value();
    holder.join();
    EXPECT_EQ(AVIPutFileOnClipboard(sourceFile.p), AVIERR_OK);
}

TEST_F(ClipboardTransferTest, FileMadeOfStreams) {
    openSource();
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    PAVISTREAM withNull[2] = {sourceStreams[0].p, nullptr};
    PAVIFILE file = reinterpret_cast<PAVIFILE>(0x1);
    EXPECT_EQ(AVIMakeFileFromStreams(nullptr, 2, streams), AVIERR_BADPARAM);
    EXPECT_EQ(AVIMakeFileFromStreams(&file, 0, streams), AVIERR_BADPARAM);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(AVIMakeFileFromStreams(&file, 2, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIMakeFileFromStreams(&file, 2, withNull), AVIERR_BADPARAM);

    FileRef made;
    ASSERT_EQ(AVIMakeFileFromStreams(made.put(), 2, streams), AVIERR_OK);
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(made.p, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 2u);
    EXPECT_EQ(fi.dwWidth, static_cast<DWORD>(kWidth));
    EXPECT_EQ(fi.dwHeight, static_cast<DWORD>(kHeight));
    EXPECT_EQ(fi.dwRate / fi.dwScale, 10u);
    EXPECT_EQ(fi.dwLength, 20u);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(made.p, s.put(), streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(s.p, sourceStreams[1].p) << "the file hands out the streams it was made of";
    EXPECT_EQ(AVIFileGetStream(made.p, s.put(), streamtypeAUDIO, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(made.p, s.put(), 0, -1), AVIERR_BADPARAM);
    AVISTREAMINFOA si = videoStreamInfo(10, 1, 4, 4);
    // A file made of streams takes no new ones, and the refusal also clears the output pointer.
    EXPECT_EQ(AVIFileCreateStreamA(made.p, s.put(), &si), AVIERR_READONLY);
    EXPECT_EQ(s.p, nullptr);

    // The file holds references of its own: the streams outlive their first owners.
    ASSERT_EQ(AVIFileGetStream(made.p, s.put(), streamtypeVIDEO, 0), AVIERR_OK);
    // From here on `made` and `s` are what keep the video alive, and frame 3 must still be
    // readable.
    sourceStreams.clear();
    sourceFile.reset();
    EXPECT_EQ(readSample(s.p, 3), patternFrame(kFrameBytes, 3));
}

}  // namespace
