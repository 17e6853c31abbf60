// Saving video through the installed compressors (AVISaveV with a handler, and
// AVIMakeCompressedStream): files ffprobe and ffmpeg read with the codec, frame count and rate
// asked for and pictures that match the source, quality and key frame settings that take effect,
// and edited compressed streams saved with their own codec that decode as the edited stream reads.
#include <gtest/gtest.h>
#include <host/avisave.h>
#include <host/msacm.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "ExternalTools.h"
#include "PictureMatch.h"
#include "SaveMovies.h"
#include "VfwTestSupport.h"

using namespace vfwtest;
using namespace savetest;

namespace {

constexpr int kW = 64, kH = 48, kFrameCount = 12;
constexpr DWORD kFps = 10;

class CompressedSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        // Smooth moving pictures from ffmpeg, which every codec keeps well enough to tell a wrong
        // picture from a right one, written by the layer as a 24-bit DIB movie.
        reference = ffmpegDecodeLavfi("gradients");
        ASSERT_EQ(reference.size(), static_cast<size_t>(kW * kH * 3 * kFrameCount));
        source = folder / "source.avi";
        ASSERT_TRUE(writeDibMovie(source, reference));
        ASSERT_EQ(openStreams(source, OF_READ, sourceFile, sourceStreams), AVIERR_OK);
    }
    void TearDown() override {
        sourceStreams.clear();
        sourceFile.reset();
        AVIFileExit();
    }

    // `source`: "gradients", or "testsrc" for sharp edges that take many bits.
    static std::string ffmpegDecodeLavfi(const std::string& source, int w = kW, int h = kH) {
        std::string out;
        std::ostringstream filter;
        filter << source << "=size=" << w << "x" << h << ":rate=" << kFps;
        // The gradients' colours are random unless seeded.
        if (source == "gradients") filter << ":speed=0.1:seed=7";
        ffmpeg({"-f", "lavfi", "-i", filter.str(), "-frames:v", std::to_string(kFrameCount), "-f",
                "rawvideo", "-pix_fmt", "bgr24", "-"},
               &out);
        return out;
    }

    static bool writeDibMovie(const std::string& path, const std::string& topDownBgr, int w = kW,
                              int hgt = kH) {
        FileRef file;
        if (AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK)
            return false;
        AVISTREAMINFOA vi = videoStreamInfo(kFps, 1, w, hgt);
        vi.fccHandler = MAKEFOURCC('D', 'I', 'B', ' ');
        BITMAPINFOHEADER h = bitmapHeader(w, hgt, 24);
        StreamRef video;
        if (AVIFileCreateStreamA(file.p, video.put(), &vi) != AVIERR_OK ||
            AVIStreamSetFormat(video.p, 0, &h, sizeof h) != AVIERR_OK)
            return false;
        const size_t row = static_cast<size_t>(w) * 3, frame = row * hgt;
        for (int f = 0; f < kFrameCount; ++f) {
            std::vector<uint8_t> bits(frame);
            for (int y = 0; y < hgt; ++y)
                std::memcpy(&bits[(hgt - 1 - y) * row], &topDownBgr[f * frame + y * row], row);
            if (AVIStreamWrite(video.p, f, 1, bits.data(), static_cast<LONG>(frame), AVIIF_KEYFRAME,
                               nullptr, nullptr) != AVIERR_OK)
                return false;
        }
        return true;
    }

    HRESULT saveWith(const std::string& path, const AVICOMPRESSOPTIONS& options) {
        AVICOMPRESSOPTIONS o = options;
        LPAVICOMPRESSOPTIONS list[1] = {&o};
        PAVISTREAM streams[1] = {sourceStreams[0].p};
        return AVISaveVA(path.c_str(), nullptr, nullptr, 1, streams, list);
    }

    ScratchFolder folder;
    std::string reference;
    std::string source;
    FileRef sourceFile;
    std::vector<StreamRef> sourceStreams;
};

// ffmpeg decodes the whole file without a word on standard error.
void expectCleanDecode(const std::string& path) {
    RunResult r = run({ffmpegPath(), "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The key-frame flags ffprobe reads from a file's first video stream, one per packet.
std::vector<bool> probedKeyFrames(const std::string& path) {
    RunResult r = run({ffprobePath(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "packet=flags", "-of", "csv=p=0", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<bool> keys;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) keys.push_back(line.find('K') != std::string::npos);
    return keys;
}

TEST_F(CompressedSaveTest, EveryEncoderWritesAFileFfmpegReads) {
    struct Case {
        DWORD handler;
        const char* codec;  // as ffprobe names it
        double minPsnr;     // infinity: lossless
    };
    const double lossless = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {MAKEFOURCC('M', 'J', 'P', 'G'), "mjpeg", 38},
        {MAKEFOURCC('F', 'M', 'P', '4'), "mpeg4", 30},
        {MAKEFOURCC('H', '2', '6', '4'), "h264", 33},
        {MAKEFOURCC('H', 'F', 'Y', 'U'), "huffyuv", lossless},
        {MAKEFOURCC('F', 'F', 'V', '1'), "ffv1", lossless},
        {MAKEFOURCC('U', 'L', 'R', 'G'), "utvideo", lossless},
        {MAKEFOURCC('c', 'v', 'i', 'd'), "cinepak", 32},
        {MAKEFOURCC('C', 'R', 'A', 'M'), "msvideo1", 28},
        {MAKEFOURCC('Z', 'M', 'B', 'V'), "zmbv", lossless},
        {MAKEFOURCC('D', 'I', 'B', ' '), "rawvideo", lossless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string saved = folder / (std::string(c.codec) + ".avi");
        ASSERT_EQ(saveWith(saved, videoOptions(c.handler)), AVIERR_OK);
        std::vector<ProbeStream> probe = ffprobeStreams(saved, true);
        ASSERT_EQ(probe.size(), 1u);
        EXPECT_EQ(probe[0]["codec_name"], c.codec);
        EXPECT_EQ(probe[0]["nb_read_packets"], std::to_string(kFrameCount));
        EXPECT_EQ(probe[0]["r_frame_rate"], std::to_string(kFps) + "/1");
        EXPECT_EQ(probe[0]["width"], std::to_string(kW));
        EXPECT_EQ(probe[0]["height"], std::to_string(kH));
        expectCleanDecode(saved);
        const std::string decoded = ffmpegDecode(saved, "0:v:0", "bgr24", true);
        ASSERT_EQ(decoded.size(), reference.size());
        if (c.minPsnr == lossless)
            EXPECT_TRUE(decoded == reference);
        else
            EXPECT_GE(picturetest::psnr(decoded, reference), c.minPsnr);

        // The layer reads its own file back with the codec's handler.
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(saved, OF_READ, file, streams), AVIERR_OK);
        EXPECT_EQ(AVIStreamLength(streams[0].p), kFrameCount);
        EXPECT_EQ(infoOf(streams[0].p).dwRate, kFps);
    }
}

// The bytes of a file's video frames.
uint64_t videoBytes(const std::string& path) {
    FileRef file;
    std::vector<StreamRef> streams;
    EXPECT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    uint64_t total = 0;
    for (LONG i = 0; !streams.empty() && i < AVIStreamLength(streams[0].p); ++i)
        total += readSample(streams[0].p, i).size();
    return total;
}

TEST_F(CompressedSaveTest, HigherQualityGivesLargerFiles) {
    const std::string detailed = folder / "detailed.avi";
    ASSERT_TRUE(writeDibMovie(detailed, ffmpegDecodeLavfi("testsrc")));
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(detailed, OF_READ, file, streams), AVIERR_OK);
    for (DWORD handler : {MAKEFOURCC('M', 'J', 'P', 'G'), MAKEFOURCC('F', 'M', 'P', '4'),
                          MAKEFOURCC('H', '2', '6', '4')}) {
        SCOPED_TRACE(handler);
        uint64_t sizes[2] = {};
        const DWORD qualities[2] = {2000, 10000};
        for (int i = 0; i < 2; ++i) {
            AVICOMPRESSOPTIONS o = videoOptions(handler);
            o.dwQuality = qualities[i];
            LPAVICOMPRESSOPTIONS list[1] = {&o};
            PAVISTREAM one[1] = {streams[0].p};
            const std::string saved = folder / ("quality" + std::to_string(i) + ".avi");
            ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, one, list), AVIERR_OK);
            sizes[i] = videoBytes(saved);
        }
        EXPECT_GT(sizes[1], sizes[0] + sizes[0] / 4) << sizes[0] << " at 2000";
    }
}

// A data rate with AVICOMPRESSF_DATARATE holds the stream down; 4294967295 is no limit.
TEST_F(CompressedSaveTest, DataRateKeepsTheStreamSmall) {
    // Pictures large enough that the codec can go well below its unlimited size.
    const std::string detailed = folder / "detailed.avi";
    ASSERT_TRUE(writeDibMovie(detailed, ffmpegDecodeLavfi("testsrc", 320, 240), 320, 240));
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(detailed, OF_READ, file, streams), AVIERR_OK);
    auto savedBytes = [&](DWORD bytesPerSecond, DWORD flags) {
        AVICOMPRESSOPTIONS o = videoOptions(MAKEFOURCC('F', 'M', 'P', '4'));
        o.dwQuality = 10000;  // large frames unless the rate holds them back
        o.dwBytesPerSecond = bytesPerSecond;
        o.dwFlags = flags;
        LPAVICOMPRESSOPTIONS list[1] = {&o};
        PAVISTREAM one[1] = {streams[0].p};
        const std::string saved = folder / "rate.avi";
        EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, one, list), AVIERR_OK);
        return videoBytes(saved);
    };
    constexpr DWORD kRate = 5000;
    const uint64_t unlimited = savedBytes(0xFFFFFFFFu, AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE);
    const uint64_t limited = savedBytes(kRate, AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE);
    const uint64_t flagless = savedBytes(kRate, AVICOMPRESSF_VALID);
    // The codec's rate control spends the first key frame before it can hold back, so a
    // sequence this short ends above the rate; it still comes out smaller than without one.
    EXPECT_LT(limited, unlimited) << limited << " against " << unlimited;
    // Without its flag the rate means nothing.
    EXPECT_EQ(flagless, unlimited);
}

TEST_F(CompressedSaveTest, KeyFramesComeAsOftenAsAsked) {
    struct Case {
        DWORD handler;
        DWORD every;
        // libx264 also starts groups of its own at scene changes, so there a key frame every n
        // frames is the longest distance between two; the others keep the count exactly.
        bool exact;
    };
    for (const Case& c : {Case{MAKEFOURCC('F', 'M', 'P', '4'), 5, true},
                          Case{MAKEFOURCC('Z', 'M', 'B', 'V'), 3, true},
                          Case{MAKEFOURCC('F', 'M', 'P', '4'), 1, true},
                          Case{MAKEFOURCC('H', '2', '6', '4'), 4, false}}) {
        SCOPED_TRACE(c.every);
        AVICOMPRESSOPTIONS o = videoOptions(c.handler);
        o.dwKeyFrameEvery = c.every;
        const std::string saved = folder / "keys.avi";
        ASSERT_EQ(saveWith(saved, o), AVIERR_OK);
        std::vector<bool> probed = probedKeyFrames(saved);
        ASSERT_EQ(probed.size(), static_cast<size_t>(kFrameCount));
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(saved, OF_READ, file, streams), AVIERR_OK);
        std::vector<bool> indexed;
        for (LONG i = 0; i < kFrameCount; ++i)
            indexed.push_back(AVIStreamFindSample(streams[0].p, i, FIND_KEY | FIND_PREV) == i);
        // The file's index says what the frames are.
        EXPECT_EQ(indexed, probed);
        if (c.exact) {
            std::vector<bool> expected;
            for (int i = 0; i < kFrameCount; ++i) expected.push_back(i % c.every == 0);
            EXPECT_EQ(probed, expected);
        } else {
            EXPECT_TRUE(probed[0]);
            int sinceKey = 0;
            for (int i = 1; i < kFrameCount; ++i) {
                sinceKey = probed[static_cast<size_t>(i)] ? 0 : sinceKey + 1;
                EXPECT_LT(sinceKey, static_cast<int>(c.every)) << "frame " << i;
            }
        }
        expectCleanDecode(saved);
    }
}

TEST_F(CompressedSaveTest, OptionsTheCompressorsRefuse) {
    struct Case {
        const char* what;
        DWORD handler;
        DWORD quality;
        HRESULT expected;
    };
    const Case cases[] = {
        {"an unknown handler", MAKEFOURCC('N', 'O', 'N', 'E'), 5000, AVIERR_NOCOMPRESSOR},
        {"a codec that only decodes", MAKEFOURCC('m', 'r', 'l', 'e'), 5000, AVIERR_NOCOMPRESSOR},
        {"a quality above 10000", MAKEFOURCC('M', 'J', 'P', 'G'), 10001, AVIERR_BADPARAM},
        {"the codec's default quality", MAKEFOURCC('M', 'J', 'P', 'G'), 0xFFFFFFFFu, AVIERR_OK},
        {"the lowest quality", MAKEFOURCC('M', 'J', 'P', 'G'), 0, AVIERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AVICOMPRESSOPTIONS o = videoOptions(c.handler);
        o.dwQuality = c.quality;
        const std::string saved = folder / "refused.avi";
        EXPECT_EQ(saveWith(saved, o), c.expected);
        EXPECT_EQ(fileSize(saved) > 0, c.expected == AVIERR_OK);
        std::remove(saved.c_str());
        // The same answer from a compressed stream of its own.
        PAVISTREAM compressed = nullptr;
        EXPECT_EQ(AVIMakeCompressedStream(&compressed, sourceStreams[0].p, &o, nullptr),
                  c.expected);
        EXPECT_EQ(compressed != nullptr, c.expected == AVIERR_OK);
        if (compressed) AVIStreamRelease(compressed);
    }
    AVICOMPRESSOPTIONS o = videoOptions(MAKEFOURCC('M', 'J', 'P', 'G'));
    PAVISTREAM compressed = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_EQ(AVIMakeCompressedStream(&compressed, nullptr, &o, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(compressed, nullptr);
    EXPECT_EQ(AVIMakeCompressedStream(&compressed, sourceStreams[0].p, nullptr, nullptr),
              AVIERR_BADPARAM);
    EXPECT_EQ(AVIMakeCompressedStream(nullptr, sourceStreams[0].p, &o, nullptr), AVIERR_BADPARAM);

    // Frames no installed codec decodes cannot be compressed into anything.
    const std::string unknown = folder / "unknown.avi";
    {
        FileRef file;
        ASSERT_EQ(AVIFileOpenA(file.put(), unknown.c_str(), OF_CREATE | OF_WRITE, nullptr),
                  AVIERR_OK);
        AVISTREAMINFOA vi = videoStreamInfo(kFps, 1, kW, kH);
        vi.fccHandler = MAKEFOURCC('N', 'O', 'N', 'E');
        BITMAPINFOHEADER h = bitmapHeader(kW, kH, 24);
        h.biCompression = MAKEFOURCC('N', 'O', 'N', 'E');
        StreamRef video;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, video.put(), &vi), AVIERR_OK);
        ASSERT_EQ(AVIStreamSetFormat(video.p, 0, &h, sizeof h), AVIERR_OK);
        std::vector<uint8_t> junk(100, 0x5A);
        ASSERT_EQ(AVIStreamWrite(video.p, 0, 1, junk.data(), 100, AVIIF_KEYFRAME, nullptr, nullptr),
                  AVIERR_OK);
    }
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(unknown, OF_READ, file, streams), AVIERR_OK);
    EXPECT_EQ(AVIMakeCompressedStream(&compressed, streams[0].p, &o, nullptr), AVIERR_CANTCOMPRESS);
    LPAVICOMPRESSOPTIONS list[1] = {&o};
    PAVISTREAM one[1] = {streams[0].p};
    const std::string saved = folder / "fromunknown.avi";
    EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, one, list), AVIERR_CANTCOMPRESS);
    EXPECT_EQ(fileSize(saved), 0u);
    // Copied with its own handler, it stays as it is.
    AVICOMPRESSOPTIONS own = videoOptions(MAKEFOURCC('N', 'O', 'N', 'E'));
    list[0] = &own;
    EXPECT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, one, list), AVIERR_OK);
}

TEST_F(CompressedSaveTest, CompressedStreamGivesTheSameFramesInAnyOrder) {
    AVICOMPRESSOPTIONS o = videoOptions(MAKEFOURCC('F', 'M', 'P', '4'));
    o.dwKeyFrameEvery = 4;
    StreamRef compressed;
    ASSERT_EQ(AVIMakeCompressedStream(compressed.put(), sourceStreams[0].p, &o, nullptr),
              AVIERR_OK);
    AVISTREAMINFOA si = infoOf(compressed.p);
    EXPECT_EQ(si.fccType, streamtypeVIDEO);
    EXPECT_EQ(si.fccHandler, MAKEFOURCC('F', 'M', 'P', '4'));
    EXPECT_EQ(si.dwLength, static_cast<DWORD>(kFrameCount));
    EXPECT_EQ(si.dwRate, kFps);
    std::vector<uint8_t> format = formatOf(compressed.p);
    ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    EXPECT_EQ(h.biWidth, kW);
    EXPECT_EQ(h.biHeight, kH);

    std::vector<std::vector<uint8_t>> inOrder;
    for (LONG i = 0; i < kFrameCount; ++i) {
        inOrder.push_back(readSample(compressed.p, i));
        EXPECT_FALSE(inOrder.back().empty());
        EXPECT_EQ(AVIStreamFindSample(compressed.p, i, FIND_KEY | FIND_PREV), i / 4 * 4);
    }
    for (LONG i = kFrameCount - 1; i >= 0; i -= 3)
        EXPECT_EQ(readSample(compressed.p, i), inOrder[static_cast<size_t>(i)]) << "frame " << i;
    EXPECT_EQ(AVIStreamFindSample(compressed.p, 5, FIND_KEY | FIND_NEXT), 8);
    EXPECT_EQ(AVIStreamFindSample(compressed.p, 9, FIND_KEY | FIND_NEXT), -1);
    // Past the end, and a stream that cannot be written.
    LONG bytes = 0;
    EXPECT_EQ(AVIStreamRead(compressed.p, kFrameCount + 1, 1, nullptr, 0, &bytes, nullptr),
              AVIERR_BADPARAM);
    std::vector<uint8_t> frame(16);
    EXPECT_EQ(AVIStreamWrite(compressed.p, kFrameCount, 1, frame.data(), 16, 0, nullptr, nullptr),
              AVIERR_READONLY);
}

// MPEG-4 and H.264 (with B-frames) files with groups of 6 pictures, cut inside the groups: the
// saved file holds the edited frames; whole groups are copied, and the frames of cut groups are
// made again from a new key frame.
TEST_F(CompressedSaveTest, EditedStreamSavedWithItsOwnCodecDecodesAsItReads) {
    struct Case {
        const char* what;
        std::vector<std::string> codec;
    };
    const Case cases[] = {
        {"MPEG-4", {"-c:v", "mpeg4", "-bf", "0", "-q:v", "3"}},
        {"H.264 with B-frames",
         {"-c:v", "libx264", "-bf", "2", "-x264-params", "scenecut=0", "-crf", "18", "-pix_fmt",
          "yuv420p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original = folder / "original.avi";
        std::vector<std::string> args = {
            "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4", "-g", "6"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(original);
        ASSERT_TRUE(ffmpeg(args));
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(original, OF_READ, file, streams), AVIERR_OK);
        ASSERT_EQ(AVIStreamLength(streams[0].p), 40);
        for (LONG k = 0; k < 40; ++k)
            ASSERT_EQ(AVIStreamFindSample(streams[0].p, k, FIND_KEY | FIND_PREV), k / 6 * 6);

        // Frames 4..19 and 27..39: the groups from 6, 12, 30 and 36 stay whole.
        StreamRef edit;
        ASSERT_EQ(CreateEditableStream(edit.put(), streams[0].p), AVIERR_OK);
        struct Cut {
            LONG start, length;
        };
        for (Cut cut : {Cut{20, 7}, Cut{0, 4}}) {
            StreamRef removed;
            LONG start = cut.start, length = cut.length;
            ASSERT_EQ(EditStreamCut(edit.p, &start, &length, removed.put()), AVIERR_OK);
        }
        const LONG editedLength = AVIStreamLength(edit.p);
        ASSERT_EQ(editedLength, 29);

        // What the edited stream reads, frame by frame.
        std::string expected;
        {
            BITMAPINFOHEADER want = bitmapHeader(64, 48, 24);
            PGETFRAME frames = AVIStreamGetFrameOpen(edit.p, &want);
            ASSERT_NE(frames, nullptr);
            for (LONG i = 0; i < editedLength; ++i) {
                const auto* dib =
                    static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
                ASSERT_NE(dib, nullptr) << "frame " << i;
                expected += picturetest::packedBgr(
                    *dib, reinterpret_cast<const uint8_t*>(dib) + dib->biSize);
            }
            AVIStreamGetFrameClose(frames);
        }

        const std::string saved = folder / "edited.avi";
        PAVISTREAM list[1] = {edit.p};
        for (bool withOptions : {false, true}) {
            SCOPED_TRACE(withOptions ? "its own handler named" : "no options");
            AVICOMPRESSOPTIONS o = videoOptions(infoOf(edit.p).fccHandler);
            LPAVICOMPRESSOPTIONS options[1] = {&o};
            ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 1, list,
                                withOptions ? options : nullptr),
                      AVIERR_OK);
            expectCleanDecode(saved);
            const std::string decoded = ffmpegDecode(saved, "0:v:0", "bgr24", true);
            ASSERT_EQ(decoded.size(), expected.size());
            const size_t frameBytes = 64 * 48 * 3;
            // Frames 4, 5, 18, 19, 27, 28, 29 of the original are made again; the rest decode to
            // the very pictures.
            const std::set<LONG> madeAgain = {0, 1, 14, 15, 16, 17, 18};
            for (LONG i = 0; i < editedLength; ++i) {
                const std::string a = decoded.substr(i * frameBytes, frameBytes);
                const std::string b = expected.substr(i * frameBytes, frameBytes);
                if (madeAgain.count(i))
                    EXPECT_GE(picturetest::psnr(a, b), 30) << "frame " << i;
                else
                    EXPECT_TRUE(a == b) << "frame " << i;
            }
            // Each piece starts on a key frame now, and so does each copied group.
            std::vector<bool> keys = probedKeyFrames(saved);
            ASSERT_EQ(keys.size(), static_cast<size_t>(editedLength));
            for (LONG k : {0, 2, 8, 14, 16, 19, 25})
                EXPECT_TRUE(keys[static_cast<size_t>(k)]) << "frame " << k;
        }
    }
}

}  // namespace

namespace {

// A movie's sound saved through each audio codec: a file ffprobe names with the codec, as long as
// the source, whose sound ffmpeg decodes to the tone it was.
TEST(CompressedSoundSaveTest, EveryAudioCodecWritesSoundFfmpegPlays) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    AVIFileInit();
    ScratchFolder folder;
    const std::string source = folder / "source.avi";
    MovieShape shape;  // 2 s of a 500 Hz tone, 8000 Hz mono 16-bit
    ASSERT_TRUE(writeMovie(source, shape));
    {
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(source, OF_READ, file, streams), AVIERR_OK);
        // Sound options without a format name nothing to make.
        AVICOMPRESSOPTIONS none = videoOptions(MAKEFOURCC('M', 'J', 'P', 'G'));
        PAVISTREAM compressed = nullptr;
        EXPECT_EQ(AVIMakeCompressedStream(&compressed, streams[1].p, &none, nullptr),
                  AVIERR_BADFORMAT);
        EXPECT_EQ(compressed, nullptr);
        struct Case {
            WORD tag;
            const char* codec;
            DWORD suggestFromRate;  // 0: the source's own rate
        };
        const Case cases[] = {
            {WAVE_FORMAT_IMA_ADPCM, "adpcm_ima_wav", 0},
            {WAVE_FORMAT_ADPCM, "adpcm_ms", 0},
            {WAVE_FORMAT_ALAW, "pcm_alaw", 0},
            {WAVE_FORMAT_MULAW, "pcm_mulaw", 0},
            {WAVE_FORMAT_GSM610, "gsm_ms", 0},
            {WAVE_FORMAT_MPEGLAYER3, "mp3", 0},
            // Layer 2 has no 8000 Hz: the sound is resampled on the way.
            {WAVE_FORMAT_MPEG, "mp2", 22050},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.codec);
            WAVEFORMATEX from = pcmFormat(1, c.suggestFromRate ? c.suggestFromRate : 8000, 16);
            std::vector<uint8_t> target(256);
            auto* t = reinterpret_cast<WAVEFORMATEX*>(target.data());
            t->wFormatTag = c.tag;
            ASSERT_EQ(acmFormatSuggest(nullptr, &from, t, static_cast<DWORD>(target.size()),
                                       ACM_FORMATSUGGESTF_WFORMATTAG),
                      MMSYSERR_NOERROR);
            target.resize(sizeof(WAVEFORMATEX) + t->cbSize);
            AVICOMPRESSOPTIONS o = audioOptions(target.data(), static_cast<DWORD>(target.size()));
            LPAVICOMPRESSOPTIONS options[2] = {nullptr, &o};
            PAVISTREAM both[2] = {streams[0].p, streams[1].p};
            const std::string saved = folder / (std::string(c.codec) + ".avi");
            ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, both, options), AVIERR_OK);

            std::vector<ProbeStream> probe = ffprobeStreams(saved, false);
            ASSERT_EQ(probe.size(), 2u);
            EXPECT_EQ(probe[1]["codec_name"], c.codec);
            RunResult clean =
                run({ffmpegPath(), "-nostdin", "-v", "error", "-i", saved, "-f", "null", "-"});
            EXPECT_EQ(clean.status, 0);
            EXPECT_EQ(clean.err, "");
            std::string out;
            ASSERT_TRUE(ffmpeg({"-i", saved, "-map", "0:a:0", "-ar", "8000", "-ac", "1", "-f",
                                "s16le", "-c:a", "pcm_s16le", "-"},
                               &out));
            const size_t samples = out.size() / 2;
            // As long as the source, give or take a codec's frame; an MP3 stream also carries the
            // encoder's delay and padding (two 576-sample frames and more), which AVI files do not
            // mark for a decoder to drop.
            const double slack = c.tag == WAVE_FORMAT_MPEGLAYER3 ? 0.3 * 8000 : 0.08 * 8000;
            EXPECT_NEAR(static_cast<double>(samples), shape.audioSamples, slack);
            // A compressed stream of its own holds the same sound, and saves as it is.
            StreamRef sound;
            ASSERT_EQ(AVIMakeCompressedStream(sound.put(), streams[1].p, &o, nullptr), AVIERR_OK);
            EXPECT_EQ(formatOf(sound.p), target);
            EXPECT_EQ(infoOf(sound.p).dwSampleSize, t->nBlockAlign);
            FileRef savedFile;
            std::vector<StreamRef> savedStreams;
            ASSERT_EQ(openStreams(saved, OF_READ, savedFile, savedStreams), AVIERR_OK);
            EXPECT_EQ(readAllSamples(sound.p), readAllSamples(savedStreams[1].p));
            const std::string copied = folder / "copied.avi";
            PAVISTREAM pair[2] = {streams[0].p, sound.p};
            ASSERT_EQ(AVISaveVA(copied.c_str(), nullptr, nullptr, 2, pair, nullptr), AVIERR_OK);
            std::vector<ProbeStream> copiedProbe = ffprobeStreams(copied, false);
            ASSERT_EQ(copiedProbe.size(), 2u);
            EXPECT_EQ(copiedProbe[1]["codec_name"], c.codec);

            // The tone, not silence or noise: its loudness in the middle of the sound.
            double sum = 0;
            const size_t from0 = samples / 4, to = samples * 3 / 4;
            for (size_t i = from0; i < to; ++i) {
                int16_t v;
                std::memcpy(&v, &out[2 * i], 2);
                sum += static_cast<double>(v) * v;
            }
            const double rms = std::sqrt(sum / static_cast<double>(to - from0));
            EXPECT_NEAR(rms, 12000 / std::sqrt(2.0), 12000 / std::sqrt(2.0) * 0.3);
        }
    }
    AVIFileExit();
}

}  // namespace
