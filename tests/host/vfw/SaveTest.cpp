// AVISaveV: edited streams saved and read back (by the layer and by ffprobe/ffmpeg), interleaving,
// sound converted to another PCM format, progress and stopping, and refused saves that leave
// nothing behind.
#include <gtest/gtest.h>
#include <host/avisave.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "ExternalTools.h"
#include "SaveMovies.h"
#include "VfwTestSupport.h"

using namespace vfwtest;
using namespace savetest;

namespace {

class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        source = folder / "source.avi";
        // The default movie is two seconds long in both streams: 20 frames at 10 a second and
        // 16000 samples at 8000 Hz.
        ASSERT_TRUE(writeMovie(source, MovieShape{}));
        ASSERT_EQ(openStreams(source, OF_READ, sourceFile, sourceStreams), AVIERR_OK);
        ASSERT_EQ(sourceStreams.size(), 2u);
    }
    void TearDown() override {
        // The fixture's members are destroyed only after TearDown, so without these two lines the
        // streams and the file would still be held when AVIFileExit runs.
        sourceStreams.clear();
        sourceFile.reset();
        AVIFileExit();
    }
    // What is in the folder besides the source: no temporary file may stay.
    std::vector<std::string> othersInFolder() {
        std::vector<std::string> names = folder.names();
        names.erase(std::remove(names.begin(), names.end(), "source.avi"), names.end());
        // Sorted, so tests can compare with a fixed list whatever order the folder gives.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Checks length, format and data. A failed ASSERT leaves this helper only; the calling test
    // goes on.
    void expectSameSamples(PAVISTREAM saved, PAVISTREAM original) {
        ASSERT_EQ(AVIStreamLength(saved), AVIStreamLength(original));
        EXPECT_EQ(formatOf(saved), formatOf(original));
        AVISTREAMINFOA si = infoOf(original);
        // A sample size other than zero means samples of one fixed size, such as PCM, which can be
        // read as one run. Zero means each sample has a size of its own, so they are read one at a
        // time.
        if (si.dwSampleSize) {
            EXPECT_EQ(readAllSamples(saved), readAllSamples(original));
            return;
        }
        // Positions are taken from each stream's own start, so the two streams may begin at
        // different numbers.
        for (LONG i = 0; i < AVIStreamLength(original); ++i)
            ASSERT_EQ(readSample(saved, AVIStreamStart(saved) + i),
                      readSample(original, AVIStreamStart(original) + i))
                << "sample " << i;
    }

    ScratchFolder folder;
    std::string source;
    FileRef sourceFile;
    std::vector<StreamRef> sourceStreams;
};

// The data chunks of a file's movi list in file order, as (stream number, size), read from the
// bytes (rec lists are looked into).
std::vector<std::pair<int, uint32_t>> moviChunks(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    std::vector<std::pair<int, uint32_t>> out;
    size_t movi = findFourcc(bytes, "movi");
    // The size of a list stands in the four bytes before its type, and its LIST tag before that,
    // so a match nearer than 8 bytes to the beginning cannot be a list.
    if (movi == std::string::npos || movi < 8) return out;
    // Capped at the bytes read, so a size field larger than the file cannot lead the walk outside
    // the buffer.
    const size_t end = std::min(bytes.size(), movi - 4 + 8 + rd32(&bytes[movi - 4]));
    for (size_t at = movi + 4; at + 8 <= end;) {
        const uint32_t size = rd32(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "LIST", 4) == 0) {
            // A list header is 12 bytes: tag, size and type. Stepping over just these makes the
            // loop meet the chunks inside, where adding the list's size would skip them.
            at += 12;  // into the rec list
            continue;
        }
        // Data chunks begin with two decimal digits for the stream, so 01wb counts as stream 1.
        // Chunks without them, such as JUNK, are passed over but not reported.
        if (std::isdigit(bytes[at]) && std::isdigit(bytes[at + 1]))
            out.emplace_back((bytes[at] - '0') * 10 + (bytes[at + 1] - '0'), size);
        // RIFF pads chunks to even length without counting the pad byte: a size of 5 moves on by 8
        // + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return out;
}

// Counts neighbours that belong to different streams: 0, 1, 0, 1 gives 3 and 0, 0, 1, 1 gives 1.
// Few changes for many chunks mean long runs of one stream. An empty list gives 0.
int streamChanges(const std::vector<std::pair<int, uint32_t>>& chunks) {
    int changes = 0;
    for (size_t i = 1; i < chunks.size(); ++i) changes += chunks[i].first != chunks[i - 1].first;
    return changes;
}

TEST_F(SaveTest, EditedStreamsSavedReadBackTheSame) {
    SKIP_WITHOUT_FFMPEG();
    StreamRef video, audio, cutVideo, cutAudio;
    ASSERT_EQ(CreateEditableStream(video.put(), sourceStreams[0].p), AVIERR_OK);
    ASSERT_EQ(CreateEditableStream(audio.put(), sourceStreams[1].p), AVIERR_OK);
    // Frames 3..6 move to the end; 2000 samples are cut out of the sound.
    LONG start = 3, length = 4;
    // The cut leaves 16 frames, so the length read next is 16 and the paste appends there. The
    // order becomes 0-2, 7-19, 3-6, again 20 frames with frame 6 last.
    ASSERT_EQ(EditStreamCut(video.p, &start, &length, cutVideo.put()), AVIERR_OK);
    LONG end = AVIStreamLength(video.p), pasted = 0;
    // A length of -1 pastes everything from position 0 to the end of the cut piece.
    ASSERT_EQ(EditStreamPaste(video.p, &end, &pasted, cutVideo.p, 0, -1), AVIERR_OK);
    LONG aStart = 1000, aLength = 2000;
    ASSERT_EQ(EditStreamCut(audio.p, &aStart, &aLength, cutAudio.put()), AVIERR_OK);
    ASSERT_EQ(AVIStreamLength(video.p), 20);
    ASSERT_EQ(AVIStreamLength(audio.p), 14000);

    // audioOptions keeps a pointer into this vector, so it must stay alive and unchanged until the
    // save is done.
    std::vector<uint8_t> ownFormat = formatOf(audio.p);
    // The stream's own handler and its own sound format are asked for, so the save has nothing to
    // convert and the samples can be compared byte for byte.
    AVICOMPRESSOPTIONS vo = videoOptions(infoOf(video.p).fccHandler);
    AVICOMPRESSOPTIONS ao = audioOptions(ownFormat.data(), static_cast<DWORD>(ownFormat.size()));
    PAVISTREAM streams[2] = {video.p, audio.p};
    LPAVICOMPRESSOPTIONS options[2] = {&vo, &ao};
    const std::string saved = folder / "saved.avi";
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, streams, options), AVIERR_OK);
    EXPECT_EQ(othersInFolder(), std::vector<std::string>{"saved.avi"});

    FileRef file;
    std::vector<StreamRef> back;
    ASSERT_EQ(openStreams(saved, OF_READ, file, back), AVIERR_OK);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(infoOf(back[0].p).fccType, streamtypeVIDEO);
    EXPECT_EQ(infoOf(back[0].p).dwRate, 10u);
    // Compared with the edited streams, which are still open, and not with the source, whose order
    // and length differ.
    expectSameSamples(back[0].p, video.p);
    expectSameSamples(back[1].p, audio.p);

    std::vector<ProbeStream> probe = ffprobeStreams(saved, true);
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[0]["codec_name"], "rawvideo");
    EXPECT_EQ(probe[0]["width"], "16");
    EXPECT_EQ(probe[0]["height"], "8");
    EXPECT_EQ(probe[0]["nb_read_packets"], "20");
    EXPECT_EQ(probe[1]["codec_name"], "pcm_s16le");
    EXPECT_EQ(probe[1]["sample_rate"], "8000");
    // ffmpeg decodes the moved frames where the edit put them.
    std::string pixels = ffmpegDecode(saved, "0:v:0", "bgr24", true);
    ASSERT_EQ(pixels.size(), 20 * kFrameBytes);
    // The edit put source frame 6 last, so the final 384 bytes decoded by ffmpeg must be the
    // pattern with seed 6.
    std::vector<uint8_t> lastFrame(pixels.end() - kFrameBytes, pixels.end());
    // Builds a packed DIB in place, a 40-byte header followed by 384 bytes of pixels, so that
    // dibRowsTopDown brings the expected rows into ffmpeg's order. The temporary vector lives
    // until the comparison is over.
    EXPECT_EQ(lastFrame, dibRowsTopDown([&] {
                  std::vector<uint8_t> dib(40 + kFrameBytes);
                  BITMAPINFOHEADER h = bitmapHeader(kWidth, kHeight, 24);
                  std::memcpy(dib.data(), &h, 40);
                  std::vector<uint8_t> f = patternFrame(kFrameBytes, 6);
                  std::memcpy(dib.data() + 40, f.data(), f.size());
                  return dib;
              }()
                                            .data()));
}

// A null options array asks for no change to any stream, so both must come back with the same
// format and samples.
TEST_F(SaveTest, NoOptionsCopiesEveryStream) {
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    const std::string saved = folder / "copy.avi";
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, streams, nullptr), AVIERR_OK);
    FileRef file;
    std::vector<StreamRef> back;
    ASSERT_EQ(openStreams(saved, OF_READ, file, back), AVIERR_OK);
    ASSERT_EQ(back.size(), 2u);
    expectSameSamples(back[0].p, sourceStreams[0].p);
    expectSameSamples(back[1].p, sourceStreams[1].p);
}

// One period per frame by default: the sound of each frame sits beside it in the file.
TEST_F(SaveTest, StreamsAreInterleaved) {
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    const std::string everyFrame = folder / "every.avi";
    ASSERT_EQ(AVISaveVA(everyFrame.c_str(), nullptr, nullptr, 2, streams, nullptr), AVIERR_OK);
    auto chunks = moviChunks(everyFrame);
    // Each of the 20 frames gives one video and one sound chunk, 40 in all. Strict alternation
    // changes stream at each of the 39 steps between them; a file with all video first would give
    // just 1.
    ASSERT_EQ(chunks.size(), 40u);
    EXPECT_EQ(streamChanges(chunks), 39);
    for (auto& [stream, size] : chunks) {
        if (stream == 1) {
            EXPECT_EQ(size, 800u * 2) << "a tenth of a second of sound";
        }
    }

    AVICOMPRESSOPTIONS every5 = videoOptions(0);
    every5.dwFlags |= AVICOMPRESSF_INTERLEAVE;
    every5.dwInterleaveEvery = 5;
    // A null entry is allowed beside a filled one: the sound has no options of its own here, and
    // the interval comes from the video's.
    LPAVICOMPRESSOPTIONS options[2] = {&every5, nullptr};
    const std::string fiveFrames = folder / "five.avi";
    ASSERT_EQ(AVISaveVA(fiveFrames.c_str(), nullptr, nullptr, 2, streams, options), AVIERR_OK);
    chunks = moviChunks(fiveFrames);
    // 20 frames in groups of 5 make 4 groups, each of 5 video chunks and 1 sound chunk: 24 chunks.
    // They form 8 runs, video and sound in turn, hence 7 changes.
    ASSERT_EQ(chunks.size(), 24u);
    EXPECT_EQ(streamChanges(chunks), 7);
    for (auto& [stream, size] : chunks) {
        if (stream == 1) {
            // Five frames at 10 a second last half a second, which is 4000 samples of 2 bytes.
            EXPECT_EQ(size, 4000u * 2);
        }
    }
}

// The sound becomes 8-bit stereo at 11025 Hz: ffprobe agrees on the format and the tone keeps its
// pitch and loudness in both channels.
TEST_F(SaveTest, SoundIsConvertedToTheAskedPcmFormat) {
    SKIP_WITHOUT_FFMPEG();
    WAVEFORMATEX wanted = pcmFormat(2, 11025, 8);
    AVICOMPRESSOPTIONS vo = videoOptions(0);
    AVICOMPRESSOPTIONS ao = audioOptions(&wanted, sizeof wanted);
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    LPAVICOMPRESSOPTIONS options[2] = {&vo, &ao};
    const std::string saved = folder / "converted.avi";
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, streams, options), AVIERR_OK);

    FileRef file;
    std::vector<StreamRef> back;
    ASSERT_EQ(openStreams(saved, OF_READ, file, back), AVIERR_OK);
    ASSERT_EQ(back.size(), 2u);
    expectSameSamples(back[0].p, sourceStreams[0].p);
    std::vector<uint8_t> format = formatOf(back[1].p);
    ASSERT_GE(format.size(), 16u);
    WAVEFORMATEX got{};
    // A PCM format may be stored as 16 bytes, without the last field of WAVEFORMATEX, so no more
    // than the stored bytes are copied and the rest stays zero.
    std::memcpy(&got, format.data(), std::min(format.size(), sizeof got));
    EXPECT_EQ(got.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(got.nChannels, 2);
    EXPECT_EQ(got.nSamplesPerSec, 11025u);
    EXPECT_EQ(got.wBitsPerSample, 8);
    EXPECT_EQ(got.nBlockAlign, 2);
    const LONG length = AVIStreamLength(back[1].p);
    // 2 seconds at 11025 Hz are 22050 samples; the margin of 2 allows for rounding while
    // resampling.
    EXPECT_NEAR(length, 22050, 2) << "two seconds at the new rate";

    std::vector<uint8_t> pcm = readAllSamples(back[1].p);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(length) * 2);
    int crossings = 0, differentChannels = 0;
    double energy = 0;
    // Starting at 200 also means that sample i - 1, read in the loop, exists.
    const size_t from = 200, to = static_cast<size_t>(length) - 200;  // away from the edges
    for (size_t i = from; i < to; ++i) {
        // 8-bit PCM is unsigned with silence at 128, so 128 is taken off to get signed values.
        // Left and right bytes alternate.
        const int left = pcm[2 * i] - 128, right = pcm[2 * i + 1] - 128;
        differentChannels += left != right;
        energy += double(left) * left;
        const int previous = pcm[2 * (i - 1)] - 128;
        // A crossing is a change of sign from one left sample to the next, with zero counted as
        // positive. The 21650 or so samples measured last about 1.96 seconds, so some 1964
        // crossings are expected.
        crossings += (previous < 0) != (left < 0);
    }
    EXPECT_EQ(differentChannels, 0) << "mono spread over both channels";
    const double seconds = double(to - from) / 11025;
    EXPECT_NEAR(crossings / seconds, 1000, 20) << "a 500 Hz tone crosses zero 1000 times a second";
    const double rms = std::sqrt(energy / double(to - from));
    // Going from 16 to 8 bits divides the peak of 12000 by 256, giving 46.875. The RMS of a sine
    // is its peak over the root of 2, about 33.1. Lost or doubled volume would fall far outside
    // the margin.
    EXPECT_NEAR(rms, 12000.0 / 256 / std::sqrt(2.0), 2.0);

    std::vector<ProbeStream> probe = ffprobeStreams(saved, false);
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[1]["codec_name"], "pcm_u8");
    EXPECT_EQ(probe[1]["sample_rate"], "11025");
    EXPECT_EQ(probe[1]["channels"], "2");
}

TEST_F(SaveTest, ProgressRunsFromZeroToHundred) {
    // The callback is a plain function pointer, so the lambda cannot capture; a static list is how
    // it hands its values back. Clearing it keeps values of an earlier run in the same process
    // out.
    static std::vector<int> heard;
    heard.clear();
    AVISAVECALLBACK listen = [](int percent) -> BOOL {
        heard.push_back(percent);
        // FALSE lets the save go on; a TRUE answer stops it, as the next test does.
        return FALSE;
    };
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    const std::string saved = folder / "progress.avi";
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, listen, 2, streams, nullptr), AVIERR_OK);
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard.front(), 0);
    EXPECT_EQ(heard.back(), 100);
    // The same percentage may be reported twice, but it may never go back.
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
}

// A stop half way leaves no file under the target name, keeps an older file there as it was,
// and leaves no temporary file behind.
TEST_F(SaveTest, StoppedSaveLeavesNothingBehind) {
    AVISAVECALLBACK stopHalfWay = [](int percent) -> BOOL { return percent >= 50; };
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    const std::string saved = folder / "stopped.avi";
    EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, stopHalfWay, 2, streams, nullptr),
              AVIERR_USERABORT);
    EXPECT_TRUE(othersInFolder().empty());

    const std::vector<uint8_t> older = {'o', 'l', 'd'};
    // The older file is just three bytes and no AVI at all, so any write to it, or its replacement
    // by a partial save, would show.
    writeBytes(saved, older);
    EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, stopHalfWay, 2, streams, nullptr),
              AVIERR_USERABORT);
    EXPECT_EQ(readBytes(saved), older);
    EXPECT_EQ(othersInFolder(), std::vector<std::string>{"stopped.avi"});

    // Answers TRUE to the very first call, so the stop comes before half the work is done. The
    // older file must survive this too.
    AVISAVECALLBACK stopAtOnce = [](int) -> BOOL { return TRUE; };
    EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, stopAtOnce, 2, streams, nullptr), AVIERR_USERABORT);
    EXPECT_EQ(readBytes(saved), older);
}

TEST_F(SaveTest, VideoHandlersThatNeedACompressor) {
    SKIP_WITHOUT_FFMPEG();
    // A compressed source, for a handler that would have to recompress it.
    const std::string mjpeg = folder / "mjpeg.avi";
    // Five small frames are enough: what matters is that the stored samples are compressed, so DIB
    // output needs them decoded first.
    ASSERT_TRUE(ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=5:duration=1", "-c:v", "mjpeg", mjpeg}));
    FileRef mjpegFile;
    std::vector<StreamRef> mjpegStreams;
    ASSERT_EQ(openStreams(mjpeg, OF_READ, mjpegFile, mjpegStreams), AVIERR_OK);
    ASSERT_FALSE(mjpegStreams.empty());

    struct Case {
        const char* what;
        // Borrowed pointers: sourceStreams and mjpegStreams own the streams and outlive the table.
        PAVISTREAM stream;
        DWORD handler;
        HRESULT expected;
    };
    // The handler of an uncompressed stream is matched without regard to letter case, zero asks
    // for nothing, and other codes are refused. The compressed stream may keep its own handler or
    // be unpacked to DIB.
    const Case cases[] = {
        {"no handler", sourceStreams[0].p, 0, AVIERR_OK},
        {"its own handler", sourceStreams[0].p, MAKEFOURCC('D', 'I', 'B', ' '), AVIERR_OK},
        {"its own in other letters", sourceStreams[0].p, MAKEFOURCC('d', 'i', 'b', ' '), AVIERR_OK},
        {"an unknown handler", sourceStreams[0].p, MAKEFOURCC('N', 'O', 'N', 'E'),
         AVIERR_NOCOMPRESSOR},
        {"a code too small to be one", sourceStreams[0].p, 3, AVIERR_NOCOMPRESSOR},
        {"compressed, decompressed into DIB", mjpegStreams[0].p, MAKEFOURCC('D', 'I', 'B', ' '),
         AVIERR_OK},
        {"compressed, its own handler", mjpegStreams[0].p, infoOf(mjpegStreams[0].p).fccHandler,
         AVIERR_OK},
    };
    const std::string saved = folder / "handler.avi";
    for (const Case& c : cases) {
        AVICOMPRESSOPTIONS o = videoOptions(c.handler);
        LPAVICOMPRESSOPTIONS options[1] = {&o};
        PAVISTREAM streams[1] = {c.stream};
        EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, streams, options), c.expected)
            << c.what;
        EXPECT_EQ(fileSize(saved) > 0, c.expected == AVIERR_OK) << c.what;
        // Clears the name for the next case. If the file of a successful save stayed, a refused
        // one after it would find a size above zero and fail the check above.
        std::remove(saved.c_str());
    }
    // Without AVICOMPRESSF_VALID the handler means nothing.
    AVICOMPRESSOPTIONS unset = videoOptions(MAKEFOURCC('X', 'V', 'I', 'D'));
    // With the flags cleared the save must ignore the compressor code and succeed as a plain copy.
    unset.dwFlags = 0;
    LPAVICOMPRESSOPTIONS options[1] = {&unset};
    PAVISTREAM streams[1] = {sourceStreams[0].p};
    EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, streams, options), AVIERR_OK);
}

TEST_F(SaveTest, SoundFormatsThatCannotBeMade) {
    WAVEFORMATEX unknown = pcmFormat(2, 44100, 16);
    unknown.wFormatTag = 0x7A7A;  // no audio codec has this tag
    WAVEFORMATEX empty{};  // what an unknown PCM code gives: the tag and nothing else
    empty.wFormatTag = WAVE_FORMAT_PCM;
    WAVEFORMATEX oddBlock = pcmFormat(2, 22050, 16);
    // Two channels of 16 bits need a block of 4 bytes, so 3 contradicts the other fields.
    oddBlock.nBlockAlign = 3;
    WAVEFORMATEX twelveBits = pcmFormat(1, 22050, 12);
    // This format is valid in itself; its case fails because the size given is too short.
    WAVEFORMATEX fine = pcmFormat(1, 22050, 16);
    struct Case {
        const char* what;
        const WAVEFORMATEX* format;
        DWORD size;
        HRESULT expected;
    };
    // Two kinds of refusal: AVIERR_BADFORMAT for records that are cut short or contradict
    // themselves, AVIERR_NOCOMPRESSOR for complete ones that describe sound nothing can produce.
    // At 14 bytes a record ends just before wBitsPerSample.
    const Case cases[] = {
        {"a format no codec makes", &unknown, sizeof unknown, AVIERR_NOCOMPRESSOR},
        {"an empty PCM record", &empty, sizeof empty, AVIERR_BADFORMAT},
        {"a block that does not fit", &oddBlock, sizeof oddBlock, AVIERR_BADFORMAT},
        {"12-bit samples", &twelveBits, sizeof twelveBits, AVIERR_NOCOMPRESSOR},
        {"a record cut short", &fine, 14, AVIERR_BADFORMAT},
    };
    const std::string saved = folder / "sound.avi";
    for (const Case& c : cases) {
        AVICOMPRESSOPTIONS o = audioOptions(const_cast<WAVEFORMATEX*>(c.format), c.size);
        // The video entry is null, so the sound format alone decides the result.
        LPAVICOMPRESSOPTIONS options[2] = {nullptr, &o};
        PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
        EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, streams, options), c.expected)
            << c.what;
    }
    // One check after the loop is enough, as each case must be refused and none may leave a file.
    EXPECT_TRUE(othersInFolder().empty());
}

// A video file of `frames` frames in the given format (header, then colour table), each frame
// patternFrame(size, seed + n).
bool writeVideo(const std::string& path, const std::vector<uint8_t>& format, int frames,
                uint32_t seed) {
    // The format must hold at least a whole header; it is copied out so its fields can be read
    // without caring how the bytes are aligned.
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    FileRef file;
    StreamRef video;
    AVISTREAMINFOA vi = videoStreamInfo(10, 1, h.biWidth, h.biHeight);
    if (AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK ||
        AVIFileCreateStreamA(file.p, video.put(), &vi) != AVIERR_OK ||
        AVIStreamSetFormat(video.p, 0, const_cast<uint8_t*>(format.data()),
                           static_cast<LONG>(format.size())) != AVIERR_OK)
        return false;
    for (int f = 0; f < frames; ++f) {
        // The frame size is taken from the header, so biSizeImage must be filled in by whoever
        // builds the format.
        std::vector<uint8_t> bits = patternFrame(h.biSizeImage, seed + f);
        if (AVIStreamWrite(video.p, f, 1, bits.data(), static_cast<LONG>(bits.size()),
                           AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK)
            return false;
    }
    return true;
}

std::vector<uint8_t> formatBytes(int width, int height, WORD bits, uint8_t paletteSeed = 0) {
    BITMAPINFOHEADER h = bitmapHeader(width, height, bits);
    std::vector<uint8_t> f(sizeof h);
    // Set before the header is copied into the result, so the stored count matches the entries
    // appended below. For 8 bits this is 256 colours, and the format is 40 + 1024 = 1064 bytes
    // long.
    if (bits <= 8) h.biClrUsed = 1u << bits;
    std::memcpy(f.data(), &h, sizeof h);
    for (DWORD i = 0; i < h.biClrUsed; ++i) {
        // Entries are blue, green, red and a zero byte. The seed shifts green alone: entry 10 is
        // {10, 30, 245, 0} with seed 0 and {10, 39, 245, 0} with seed 9. Green wraps at 256, so
        // entry 100 with seed 0 has 44.
        const uint8_t q[4] = {uint8_t(i), uint8_t(i * 3 + paletteSeed), uint8_t(255 - i), 0};
        f.insert(f.end(), q, q + 4);
    }
    return f;
}

// A frame pasted from a stream of another format is written in the edited stream's format, or
// the save says it cannot be.
TEST_F(SaveTest, PastedFramesOfAnotherFormat) {
    StreamRef video;
    ASSERT_EQ(CreateEditableStream(video.put(), sourceStreams[0].p), AVIERR_OK);
    // Appends the first frame of a new two-frame file to the stream. The file and its streams are
    // released when the lambda returns, so the edited stream must itself keep the pasted source
    // alive until the save reads it.
    auto pasteFrom = [&](const std::string& name, const std::vector<uint8_t>& format,
                         PAVISTREAM into) {
        const std::string path = folder / name;
        EXPECT_TRUE(writeVideo(path, format, 2, 500));
        FileRef file;
        std::vector<StreamRef> streams;
        EXPECT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
        LONG at = AVIStreamLength(into), added = 0;
        EXPECT_EQ(EditStreamPaste(into, &at, &added, streams[0].p, 0, 1), AVIERR_OK);
    };
    pasteFrom("bits32.avi", formatBytes(kWidth, kHeight, 32), video.p);
    pasteFrom("bits8.avi", formatBytes(kWidth, kHeight, 8), video.p);
    // The 20 source frames, then the 32-bit frame at position 20 and the 8-bit one at 21.
    ASSERT_EQ(AVIStreamLength(video.p), 22);

    const std::string saved = folder / "mixed.avi";
    PAVISTREAM streams[1] = {video.p};
    ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, streams, nullptr), AVIERR_OK);
    FileRef file;
    std::vector<StreamRef> back;
    ASSERT_EQ(openStreams(saved, OF_READ, file, back), AVIERR_OK);
    ASSERT_EQ(AVIStreamLength(back[0].p), 22);
    // The stream's own 24-bit format stays in force; the pasted frames are converted to it.
    EXPECT_EQ(formatOf(back[0].p), formatOf(sourceStreams[0].p));
    EXPECT_EQ(readSample(back[0].p, 19), patternFrame(kFrameBytes, 19));
    // 32-bit pixels lose their fourth byte; 8-bit ones become their palette's colours.
    const std::vector<uint8_t> wide = patternFrame(kWidth * kHeight * 4, 500);
    // Seed 500 is that of the first frame written by pasteFrom, the one pasted. Rows of 16 pixels
    // are 64, 48 or 16 bytes at these depths, all multiples of 4, so there is no padding and
    // pixels can be converted in one straight run.
    const std::vector<uint8_t> indices = patternFrame(kWidth * kHeight, 500);
    const std::vector<uint8_t> palette = formatBytes(kWidth, kHeight, 8);
    std::vector<uint8_t> fromWide, fromIndices;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        fromWide.insert(fromWide.end(), wide.begin() + 4 * i, wide.begin() + 4 * i + 3);
        // The colour table follows the 40-byte header with 4 bytes an entry, so index 3 is at byte
        // 52. Its first three bytes are already in the blue, green, red order of a 24-bit pixel.
        const uint8_t* q = palette.data() + 40 + 4 * indices[i];
        fromIndices.insert(fromIndices.end(), q, q + 3);
    }
    EXPECT_EQ(readSample(back[0].p, 20), fromWide);
    EXPECT_EQ(readSample(back[0].p, 21), fromIndices);

    // Into a palette stream, or at another size, a frame cannot go; nothing is left behind.
    struct Case {
        const char* what;
        std::vector<uint8_t> streamFormat, pastedFormat;
    };
    // The first pair differs in palette seed alone, the second in height alone (8 against 16), so
    // each case has a single reason to be refused.
    const Case cases[] = {
        {"another palette", formatBytes(kWidth, kHeight, 8, 0), formatBytes(kWidth, kHeight, 8, 9)},
        {"another size", formatBytes(kWidth, kHeight, 24), formatBytes(kWidth, kHeight * 2, 24)},
    };
    for (const Case& c : cases) {
        const std::string base = folder / "base.avi";
        ASSERT_TRUE(writeVideo(base, c.streamFormat, 3, 1));
        FileRef baseFile;
        std::vector<StreamRef> baseStreams;
        ASSERT_EQ(openStreams(base, OF_READ, baseFile, baseStreams), AVIERR_OK);
        // Declared inside the loop, so the edit and the base streams are gone before the next case
        // writes base.avi and other.avi again.
        StreamRef edit;
        ASSERT_EQ(CreateEditableStream(edit.put(), baseStreams[0].p), AVIERR_OK);
        pasteFrom("other.avi", c.pastedFormat, edit.p);
        const std::string refused = folder / "refused.avi";
        PAVISTREAM one[1] = {edit.p};
        // The paste itself succeeds, as pasteFrom expects; the mismatch is reported by the save,
        // when the frame has to be written in the stream's format.
        EXPECT_EQ(AVISaveVA(refused.c_str(), nullptr, nullptr, 1, one, nullptr), AVIERR_BADFORMAT)
            << c.what;
        EXPECT_EQ(fileSize(refused), 0u) << c.what;
    }
}

TEST_F(SaveTest, RefusedArguments) {
    PAVISTREAM streams[2] = {sourceStreams[0].p, sourceStreams[1].p};
    // The first entry is valid, so the check has to look beyond it to find the null.
    PAVISTREAM withNull[2] = {sourceStreams[0].p, nullptr};
    const std::string saved = folder / "refused.avi";
    const char* name = saved.c_str();
    CLSID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(AVISaveVA(nullptr, nullptr, nullptr, 2, streams, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveVA("", nullptr, nullptr, 2, streams, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveVA(name, nullptr, nullptr, 0, streams, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveVA(name, nullptr, nullptr, -1, streams, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveVA(name, nullptr, nullptr, 2, nullptr, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveVA(name, nullptr, nullptr, 2, withNull, nullptr), AVIERR_BADPARAM);
    // The other arguments are good here, so the class id is the one reason for the refusal.
    EXPECT_EQ(AVISaveVA(name, &other, nullptr, 2, streams, nullptr), REGDB_E_CLASSNOTREG);
    const std::string nowhere = folder / "no/such/folder/x.avi";
    // The save does not create missing folders; a target in one is a file that cannot be opened.
    EXPECT_EQ(AVISaveVA(nowhere.c_str(), nullptr, nullptr, 2, streams, nullptr), AVIERR_FILEOPEN);
    // Covers all the calls above at once: none may leave a target or a temporary file.
    EXPECT_TRUE(othersInFolder().empty());
}

}  // namespace
