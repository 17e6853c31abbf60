// Movies from bitmap lists, through the public header, read back by the AVI layer and by
// ffprobe/ffmpeg.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "../host/vfw/ExternalTools.h"
#include "../host/vfw/VfwTestSupport.h"
#include "ConvertSupport.h"

namespace {

using converttest::List;
using converttest::ProgressRecorder;

// Fixture for the conversion tests. Named movies go to `folder` and temporary files to `temps`, so
// a test can prove that nothing was left behind by asking either for its names. The progress
// callback, the compression options and TMPDIR belong to the whole process, so they are put back
// after each test.
class ConvertTest : public ::testing::Test {
  protected:
    // Temporary files go to a folder of the test's own, so that one left behind shows.
    void SetUp() override {
        KrSetProgressCallback(nullptr);
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be good after the environment changes.
        const char* before = std::getenv("TMPDIR");
        if (before) savedTmpdir = before;
        setenv("TMPDIR", temps.path().c_str(), 1);
    }
    void TearDown() override {
        KrSetProgressCallback(nullptr);
        K_MMSetCompressionOpts(nullptr);
        // An empty string here stands for a TMPDIR that was not set, so the variable is removed
        // rather than set to nothing.
        if (savedTmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedTmpdir.c_str(), 1);
    }
    vfwtest::ScratchFolder folder;
    vfwtest::ScratchFolder temps;
    std::string savedTmpdir;
};

// Plain copies of what a stream says about itself, usable after the file is closed. `formatBytes`
// is the whole format with any colour table, `format` just its leading header.
struct StreamFacts {
    AVISTREAMINFOA info{};
    BITMAPINFOHEADER format{};
    std::vector<uint8_t> formatBytes;
    LONG length = 0;
};

StreamFacts readStream(const std::string& path) {
    StreamFacts facts;
    // Declared before the streams so that it is destroyed after them: the streams are released
    // while the file is still open.
    vfwtest::FileRef file;
    std::vector<vfwtest::StreamRef> streams;
    EXPECT_EQ(vfwtest::openStreams(path, OF_READ, file, streams), AVIERR_OK);
    // EXPECT, not ASSERT, because a function that returns a value cannot use the fatal checks.
    // Without a stream the caller gets the zeroed facts, and its own checks then fail.
    EXPECT_EQ(streams.size(), 1u);
    if (streams.empty()) return facts;
    facts.info = vfwtest::infoOf(streams[0].p);
    facts.formatBytes = vfwtest::formatOf(streams[0].p);
    // A shorter format leaves the header zeroed instead of being read past its end.
    if (facts.formatBytes.size() >= sizeof(BITMAPINFOHEADER))
        std::memcpy(&facts.format, facts.formatBytes.data(), sizeof facts.format);
    facts.length = AVIStreamLength(streams[0].p);
    return facts;
}

TEST_F(ConvertTest, FourBitmapsReportZeroToHundredAndDecodeToTheirPixels) {
    List list;
    converttest::fill(list, 4, 32, 24);
    ProgressRecorder::install();
    const std::string out = folder / "four.avi";
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 12, 0, list.list, nullptr), RC_OK);
    // One report before the first frame and one after each frame: four frames give five reports.
    EXPECT_EQ(ProgressRecorder::seen, (std::vector<int32_t>{0, 25, 50, 75, 100}));

    // The first half reads the file back through the AVI layer and needs no tools, so it runs even
    // where ffmpeg is missing and the second half is skipped.
    StreamFacts facts = readStream(out);
    EXPECT_EQ(facts.length, 4);
    EXPECT_EQ(facts.info.fccType, streamtypeVIDEO);
    EXPECT_EQ(facts.info.dwRate, 12u);
    EXPECT_EQ(facts.info.dwScale, 1u);
    EXPECT_EQ(facts.info.rcFrame.right, 32);
    EXPECT_EQ(facts.info.rcFrame.bottom, 24);
    EXPECT_EQ(facts.format.biBitCount, 24);
    EXPECT_EQ(facts.formatBytes.size(), 40u);  // no colour table above 8 bits

    SKIP_WITHOUT_FFMPEG();
    std::vector<vfwtest::ProbeStream> probe = vfwtest::ffprobeStreams(out, true);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0]["codec_name"], "rawvideo");
    EXPECT_EQ(probe[0]["nb_read_packets"], "4");
    // The frames are stored uncompressed, so the decode must match byte for byte.
    EXPECT_EQ(vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true),
              converttest::expectedBgr(4, 32, 24));
}

TEST_F(ConvertTest, ProgressCountsEveryFrameOfLongerLists) {
    // Seven frames: percentages truncate (100 / 7 is 14.28...).
    List list;
    converttest::fill(list, 7, 8, 8);
    ProgressRecorder::install();
    const std::string out = folder / "seven.avi";
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 5, 0, list.list, nullptr), RC_OK);
    // Report i is i * 100 / 7 cut to a whole number: 300 / 7 = 42.86 gives 42 and 600 / 7 = 85.71
    // gives 85. Seven frames make eight reports.
    EXPECT_EQ(ProgressRecorder::seen, (std::vector<int32_t>{0, 14, 28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(readStream(out).length, 7);
}

TEST_F(ConvertTest, AStopFromTheCallbackReturnsItsAnswerAndLeavesNoFile) {
    struct Case {
        // Counted from zero, so a stop at report 2 has seen three reports. That is why `reports`
        // is stopAt + 1 in each row: nothing may be reported after the stop.
        int stopAt;
        // The callback's answer becomes the result of the conversion unchanged. The rows use 0, a
        // negative and a positive number to show that it is not mapped to a fixed code.
        int32_t answer;
        size_t reports;
    };
    for (const Case c : {Case{0, 0, 1}, Case{2, 0, 3}, Case{1, -100, 2}, Case{3, 7, 4}}) {
        SCOPED_TRACE(testing::Message() << "stop at report " << c.stopAt << " with " << c.answer);
        List list;
        converttest::fill(list, 4, 16, 16);
        ProgressRecorder::install(c.stopAt, c.answer);
        const std::string out = folder / "stopped.avi";
        EXPECT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 0, list.list, nullptr),
                  c.answer);
        EXPECT_EQ(ProgressRecorder::seen.size(), c.reports);
        EXPECT_FALSE(std::filesystem::exists(out));
        // Looks at the whole folder, so a partial file under another name would show too.
        EXPECT_TRUE(folder.names().empty()) << "a file was left in the folder";
    }
}

TEST_F(ConvertTest, AStoppedConversionLeavesAnExistingFileAsItWas) {
    const std::string out = folder / "existing.avi";
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    vfwtest::writeBytes(out, before);
    List list;
    converttest::fill(list, 3, 16, 16);
    // Stops at the second report, when the conversion is under way, not before it starts.
    ProgressRecorder::install(1, 0);
    MovieHandle handle;
    K_MMInit(&handle);
    EXPECT_EQ(K_MMConvertFromBitmapList(&handle, out.c_str(), 10, 0, list.list, nullptr), 0);
    // The bytes themselves are compared: a file emptied and made again, or partly overwritten,
    // would fail even though its name is still there.
    EXPECT_EQ(vfwtest::readBytes(out), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"existing.avi"});
    EXPECT_EQ(handle.flags, 0u);  // the handle is not touched
    EXPECT_EQ(handle.tempFileName, nullptr);
}

TEST_F(ConvertTest, ACompleteConversionReplacesAnExistingFile) {
    const std::string out = folder / "existing.avi";
    vfwtest::writeBytes(out, {'o', 'l', 'd'});
    List list;
    converttest::fill(list, 2, 16, 16);
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 0, list.list, nullptr), RC_OK);
    // Two frames can be read back, which the three old bytes could not give. The folder check that
    // follows shows that no working file is left beside the movie.
    EXPECT_EQ(readStream(out).length, 2);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"existing.avi"});
}

// Depths: what the stream stores and what a reader decodes from it. 8 bits and below get one
// palette all frames share; 16 bits keep 5 bits a channel.
TEST_F(ConvertTest, DepthsGiveStreamsOfThatDepth) {
    // One row for each depth. The pixel format and the tolerance can be switched off, so the 1 and
    // 4 bit rows check only the sizes, the palette and the number of packets.
    struct Case {
        // 0 keeps the depth of the bitmaps, which the table expects to be stored as 24.
        int32_t asked;
        int stored;
        const char* pixFmt;  // what ffprobe reports, or null to skip
        // With 5 bits a channel the levels lie about 8 apart, which is why the 16-bit row allows a
        // difference of 8 while the exact depths allow none.
        int tolerance;       // largest byte difference of the decode; -1 not compared
    };
    const Case cases[] = {{0, 24, "bgr24", 0},     {24, 24, "bgr24", 0}, {32, 32, "bgra", 0},
                          {16, 16, "rgb555le", 8}, {8, 8, "pal8", 0},    {4, 4, nullptr, -1},
                          {1, 1, nullptr, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits per pixel " << c.asked);
        List list;
        converttest::fill(list, 4, 40, 30);
        const std::string out = folder / ("depth" + std::to_string(c.asked) + ".avi");
        ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, c.asked, list.list, nullptr),
                  RC_OK);
        StreamFacts facts = readStream(out);
        EXPECT_EQ(facts.length, 4);
        EXPECT_EQ(facts.format.biBitCount, c.stored);
        // The header asks for width x height x depth / 8; the writer raises it to the largest
        // frame where padded rows make frames larger (1 and 4 bits at this width).
        const int32_t rowBytes = (40 * c.stored + 31) / 32 * 4;
        EXPECT_EQ(static_cast<int32_t>(facts.info.dwSuggestedBufferSize),
                  std::max(40 * 30 * c.stored / 8, rowBytes * 30));
        if (c.stored <= 8) {
            // The colour table is full length, four bytes an entry: 40 + 4 * 2 = 48 bytes at 1
            // bit, 104 at 4 bits and 1064 at 8 bits.
            EXPECT_EQ(facts.formatBytes.size(), 40u + 4u * (1u << c.stored));
        }
        // Goes on to the next row instead of skipping the test, so the checks above run for every
        // depth without ffmpeg.
        if (!vfwtest::haveFfmpeg()) continue;
        std::vector<vfwtest::ProbeStream> probe = vfwtest::ffprobeStreams(out, true);
        ASSERT_EQ(probe.size(), 1u);
        EXPECT_EQ(probe[0]["nb_read_packets"], "4");
        if (c.pixFmt) {
            EXPECT_EQ(probe[0]["pix_fmt"], c.pixFmt);
        }
        if (c.tolerance >= 0) {
            EXPECT_LE(
                converttest::largestDifference(vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true),
                                               converttest::expectedBgr(4, 40, 30)),
                c.tolerance);
        }
    }
}

TEST_F(ConvertTest, LowDepthsKeepTheColoursTheFramesShare) {
    // Two colours at 1 and 4 bits, the second frame mostly of the first frame's block colour, so
    // each picture on its own would list its colours in another order.
    const uint32_t red = 0xFF0000, blue = 0x0000FF;
    for (int32_t bits : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "bits per pixel " << bits);
        List list;
        // The first colour fills the block at the upper left and the second the rest; the next
        // frame swaps them.
        converttest::appendTwoColours(list.list, 24, 16, red, blue);
        converttest::appendTwoColours(list.list, 24, 16, blue, red);
        const std::string out = folder / ("two" + std::to_string(bits) + ".avi");
        ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, bits, list.list, nullptr),
                  RC_OK);
        if (!vfwtest::haveFfmpeg()) continue;
        std::string decoded = vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true);
        ASSERT_EQ(decoded.size(), 2u * 24 * 16 * 3);
        auto at = [&](int f, int x, int y) {
            // Frames follow each other without padding, three bytes a pixel. Frame 1 at (20, 12)
            // starts at (384 + 288 + 20) * 3 = 2076.
            const size_t i =
                (static_cast<size_t>(f) * 24 * 16 + static_cast<size_t>(y) * 24 + x) * 3;
            // The bytes come as blue, green, red and are joined to 0xRRGGBB. The cast to uint8_t
            // comes first because a plain char may be signed, and 0xFF would then spread into the
            // higher bits.
            return uint32_t(uint8_t(decoded[i + 2])) << 16 |
                   uint32_t(uint8_t(decoded[i + 1])) << 8 | uint8_t(decoded[i]);
        };
        EXPECT_EQ(at(0, 1, 1), red);
        EXPECT_EQ(at(0, 20, 12), blue);
        // This is where a palette made for each frame alone would show: its indices, read with the
        // first frame's palette, would give the two colours swapped.
        EXPECT_EQ(at(1, 1, 1), blue);
        EXPECT_EQ(at(1, 20, 12), red);
    }
}

TEST_F(ConvertTest, SuggestedBufferSizeFollowsTheFirstBitmap) {
    List list;
    converttest::fill(list, 1, 320, 240);
    converttest::appendFrame(list.list, 1, 16, 16);
    const std::string out = folder / "buffer.avi";
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 24, list.list, nullptr), RC_OK);
    // 320 * 240 * 3 = 230400, from the first bitmap. The 16 x 16 bitmap behind it has no
    // influence.
    EXPECT_EQ(readStream(out).info.dwSuggestedBufferSize, 230400u);
}

TEST_F(ConvertTest, BitmapsOfOtherSizesAreResizedToTheFirst) {
    List list;
    converttest::appendFrame(list.list, 0, 32, 24);
    converttest::appendFrame(list.list, 1, 64, 48);  // twice the size: the pattern scales
    converttest::appendFrame(list.list, 2, 8, 6);
    const std::string out = folder / "sizes.avi";
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 0, list.list, nullptr), RC_OK);
    StreamFacts facts = readStream(out);
    EXPECT_EQ(facts.length, 3);
    SKIP_WITHOUT_FFMPEG();
    std::string decoded = vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true);
    // Three frames of 32 x 24, whatever the size of the bitmap each came from.
    ASSERT_EQ(decoded.size(), 3u * 32 * 24 * 3);
    // Away from the block's edge, the resized frames keep their colours.
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const size_t frame = static_cast<size_t>(f) * 32 * 24 * 3;
        auto at = [&](int x, int y) {
            const size_t i = frame + (static_cast<size_t>(y) * 32 + x) * 3;
            return uint32_t(uint8_t(decoded[i + 2])) << 16 |
                   uint32_t(uint8_t(decoded[i + 1])) << 8 | uint8_t(decoded[i]);
        };
        // The two points lie well inside the block and the background. In the frame enlarged from
        // 8 x 6 they come from around source pixels (0, 0) and (7, 5), far from the edge where
        // scaling may mix colours.
        EXPECT_EQ(at(1, 1), converttest::blockOf(f));
        EXPECT_EQ(at(28, 20), converttest::backgroundOf(f));
    }
}

TEST_F(ConvertTest, MixedDepthsKeptAsTheyAreTakeTheFirstBitmapsDepth) {
    List list;
    converttest::appendFrame(list.list, 0, 16, 16);
    // The second frame is reduced to 8 bits in a list of its own, since changing the depth works
    // on a whole list and the first bitmap must stay at 24.
    List eight;
    converttest::appendFrame(eight.list, 1, 16, 16);
    ASSERT_EQ(KrBitmapListChangeBpp(eight.list, 8, KR_BPP_PALETTE, nullptr, 0), KR_OK);
    KrBitmap b;
    KrBitmapInit(&b, 0, 0, 0);
    ASSERT_EQ(KrBitmapListGetItem(eight.list, 0, &b), KR_OK);
    ASSERT_EQ(KrBitmapListAppend(list.list, &b), KR_OK);
    KrBitmapFree(&b);
    const std::string out = folder / "mixed.avi";
    // Depth 0 asks for no change, so the first bitmap decides: the stream is 24 bits and the 8-bit
    // frame has to be raised to it.
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 0, list.list, nullptr), RC_OK);
    StreamFacts facts = readStream(out);
    EXPECT_EQ(facts.format.biBitCount, 24);
    SKIP_WITHOUT_FFMPEG();
    // An exact match is possible because the 8-bit palette has room for every colour of the
    // pattern frame.
    EXPECT_EQ(vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true),
              converttest::expectedBgr(2, 16, 16));
}

TEST_F(ConvertTest, TheCallersListIsNotChanged) {
    List list;
    converttest::fill(list, 2, 16, 16);
    const std::string out = folder / "list.avi";
    // Asks for 8 bits on purpose: the conversion has to change the depth, and doing that in the
    // caller's list would show below.
    ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 8, list.list, nullptr), RC_OK);
    int32_t count = 0;
    ASSERT_EQ(KrBitmapListCount(list.list, &count), KR_OK);
    EXPECT_EQ(count, 2);
    KrBitmap b;
    KrBitmapInit(&b, 0, 0, 0);
    // The second bitmap is taken back out and must still have its 24 bits and its own background
    // colour.
    ASSERT_EQ(KrBitmapListGetItem(list.list, 1, &b), KR_OK);
    EXPECT_EQ(b.bitsPerPixel, 24);
    uint32_t colour = 0;
    ASSERT_EQ(KrBitmapGetColour(&b, 10, 10, &colour), KR_OK);
    EXPECT_EQ(colour, converttest::backgroundOf(1));
    KrBitmapFree(&b);
}

TEST_F(ConvertTest, BadArgumentsGiveTheirCodesAndNoFile) {
    List list;
    converttest::fill(list, 2, 16, 16);
    List empty;
    const std::string out = folder / "bad.avi";
    struct Case {
        const char* what;
        bool withName;
        KrBitmapList* list;
        int32_t rate;
        int32_t bits;
        const char* compressor;
        // The codes come from two sets: a bad list or depth gives a kernel code (KR_), the other
        // rows a code of this library (RC_).
        int expected;
    };
    // Each row breaks one thing and keeps the rest good, so the code can come only from that.
    // "Motion JPE" shows that the beginning of a compressor name is not enough; the whole name has
    // to match.
    const Case cases[] = {
        {"no handle and no name", false, list.list, 10, 0, nullptr, RC_INVALID_PARAM},
        {"null list", true, nullptr, 10, 0, nullptr, KR_INVALID_PARAM},
        {"empty list", true, empty.list, 10, 0, nullptr, KR_INVALID_PARAM},
        {"depth the kernel has not", true, list.list, 10, 7, nullptr, KR_INVALID_PARAM},
        {"negative depth", true, list.list, 10, -8, nullptr, KR_INVALID_PARAM},
        {"no frames per second", true, list.list, 0, 0, nullptr, RC_INVALID_PARAM},
        {"negative rate", true, list.list, -5, 0, nullptr, RC_INVALID_PARAM},
        {"unknown compressor", true, list.list, 10, 0, "No Such Codec", RC_COMPRESSOR},
        {"compressor name nearly right", true, list.list, 10, 0, "Motion JPE", RC_COMPRESSOR},
        // Compressors take pictures of 16 bits or more.
        {"palette pictures to a compressor", true, list.list, 10, 8, "Motion JPEG", RC_FILE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressRecorder::install();
        EXPECT_EQ(K_MMConvertFromBitmapList(nullptr, c.withName ? out.c_str() : nullptr, c.rate,
                                            c.bits, c.list, c.compressor),
                  c.expected);
        EXPECT_TRUE(folder.names().empty());
        // Not even the opening report of 0 was made, so a caller never sees progress for a
        // conversion that is refused.
        EXPECT_TRUE(ProgressRecorder::seen.empty());
    }
}

TEST_F(ConvertTest, AnUnwritableFolderGivesAWriteError) {
    List list;
    converttest::fill(list, 1, 16, 16);
    // Neither `missing` nor `folder` exists, and the conversion is not expected to make them.
    const std::string out = folder / "missing/folder/movie.avi";
    EXPECT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 0, list.list, nullptr), RC_FAIL);
}

TEST_F(ConvertTest, NamedCompressorsInAnyCaseMakeFilesOthersDecode) {
    SKIP_WITHOUT_FFMPEG();
    struct Case {
        const char* name;
        const char* codec;
        // The lowest accepted likeness in decibels. These compressors lose detail, so a byte
        // comparison would fail on good files.
        double minPsnr;
    };
    // The names are written in differing case, and each must still find its compressor.
    for (const Case c : {Case{"Motion JPEG", "mjpeg", 30}, Case{"mpeg-4 PART 2", "mpeg4", 28},
                         Case{"h.264", "h264", 30}}) {
        SCOPED_TRACE(c.name);
        List list;
        converttest::fill(list, 5, 64, 48);
        const std::string out = folder / (std::string(c.codec) + ".avi");
        ASSERT_EQ(K_MMConvertFromBitmapList(nullptr, out.c_str(), 10, 0, list.list, c.name), RC_OK);
        std::vector<vfwtest::ProbeStream> probe = vfwtest::ffprobeStreams(out, true);
        ASSERT_EQ(probe.size(), 1u);
        EXPECT_EQ(probe[0]["codec_name"], c.codec);
        EXPECT_EQ(probe[0]["nb_read_packets"], "5");
        std::string decoded = vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true);
        std::string expected = converttest::expectedBgr(5, 64, 48);
        ASSERT_EQ(decoded.size(), expected.size());
        // Frame by frame, so that frames swapped or repeated show.
        const size_t frame = 64 * 48 * 3;
        for (size_t f = 0; f < 5; ++f) {
            double sum = 0;
            for (size_t i = f * frame; i < (f + 1) * frame; ++i) {
                // Both bytes are made unsigned before the subtraction; a signed char would turn
                // bright values into negative ones.
                double d = double(uint8_t(decoded[i])) - uint8_t(expected[i]);
                sum += d * d;
            }
            double mse = sum / frame;
            // Identical frames have an error of 0, which would divide by zero, so 99 stands for a
            // perfect match. 30 dB corresponds to a mean squared error of 65, about 8 levels a
            // byte.
            double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
            EXPECT_GE(psnr, c.minPsnr) << "frame " << f;
        }
        StreamFacts facts = readStream(out);
        for (LONG i = 0; i < facts.length; ++i) {
            // Every frame is a key frame.
            vfwtest::FileRef file;
            std::vector<vfwtest::StreamRef> streams;
            ASSERT_EQ(vfwtest::openStreams(out, OF_READ, file, streams), AVIERR_OK);
            // Searching backwards from i finds the nearest key frame at or before i. Getting i
            // itself means that frame i is a key frame; with only the first frame as key, the
            // answer would be 0 for all of them.
            EXPECT_EQ(AVIStreamFindSample(streams[0].p, i, FIND_KEY | FIND_PREV), i);
        }
    }
}

TEST_F(ConvertTest, LoadingIntoAClosedHandleOwnsTheTemporaryFile) {
    List list;
    converttest::fill(list, 3, 32, 24);
    MovieHandle handle;
    K_MMInit(&handle);
    // A handle but no name: the movie goes to a temporary file, which is loaded into the handle
    // and belongs to it from then on.
    ASSERT_EQ(K_MMConvertFromBitmapList(&handle, nullptr, 10, 0, list.list, nullptr), RC_OK);
    ASSERT_TRUE(handle.flags & MH_OPEN);
    ASSERT_TRUE(handle.flags & MH_TEMPFILE);
    ASSERT_NE(handle.tempFileName, nullptr);
    // Copied now, because the name must still be known after K_MMFree to check that the file is
    // gone.
    const std::string temp = handle.tempFileName;
    EXPECT_EQ(temp.substr(temp.size() - 4), ".AVI");
    EXPECT_NE(temp.find("/KR"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(handle.mode, 1);
    EXPECT_EQ(handle.length, 3);
    EXPECT_EQ(handle.width, 32);
    EXPECT_EQ(handle.height, 24);
    KrBitmap grab;
    KrBitmapInit(&grab, 0, 0, 0);
    // Frames count from 0, so 2 is the last of the three. Its colours differ from those of the
    // other frames, which shows that the right one was fetched.
    ASSERT_EQ(K_MMGetBitmap(&handle, &grab, 2), RC_OK);
    uint32_t colour = 0;
    ASSERT_EQ(KrBitmapGetColour(&grab, 1, 1, &colour), KR_OK);
    EXPECT_EQ(colour, converttest::blockOf(2));
    ASSERT_EQ(KrBitmapGetColour(&grab, 30, 20, &colour), KR_OK);
    EXPECT_EQ(colour, converttest::backgroundOf(2));
    KrBitmapFree(&grab);
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_FALSE(std::filesystem::exists(temp));
    // The folder as a whole is empty, so the conversion left no second temporary file beside the
    // one the handle owned.
    EXPECT_TRUE(temps.names().empty());
}

TEST_F(ConvertTest, LoadingIntoAClosedHandleFromANamedFileKeepsTheFile) {
    List list;
    converttest::fill(list, 2, 16, 16);
    const std::string out = folder / "named.avi";
    MovieHandle handle;
    K_MMInit(&handle);
    ASSERT_EQ(K_MMConvertFromBitmapList(&handle, out.c_str(), 10, 0, list.list, nullptr), RC_OK);
    EXPECT_TRUE(handle.flags & MH_OPEN);
    // The file has the caller's name, so the handle does not own it, and freeing the handle must
    // leave it on disk.
    EXPECT_FALSE(handle.flags & MH_TEMPFILE);
    EXPECT_EQ(handle.length, 2);
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(ConvertTest, AClosedHandleThatOwnedATemporaryFileDeletesItForTheNewOne) {
    const std::string earlier = folder / "earlier.AVI";
    vfwtest::writeBytes(earlier, {'x'});
    MovieHandle handle;
    K_MMInit(&handle);
    // The name is allocated with KrMemAlloc because the handle takes it over; a buffer of the
    // test's own could not be given away like that.
    handle.tempFileName = static_cast<char*>(KrMemAlloc(MAX_PATH));
    std::strcpy(handle.tempFileName, earlier.c_str());
    // MH_TEMPFILE without MH_OPEN: no movie is open, but the handle still owns a file. Taking the
    // new movie must first delete that file, or nobody would know its name any more.
    handle.flags = MH_TEMPFILE;
    List list;
    converttest::fill(list, 2, 16, 16);
    ASSERT_EQ(K_MMConvertFromBitmapList(&handle, nullptr, 10, 0, list.list, nullptr), RC_OK);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    const std::string temp = handle.tempFileName;
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(ConvertTest, AGraphModeHandleIsRefusedBeforeAnyFile) {
    List list;
    converttest::fill(list, 2, 16, 16);
    MovieHandle handle;
    K_MMInit(&handle);
    // The flags and the mode are set by hand and no movie is open behind them, so the refusal must
    // come from these fields. The handle is not freed for the same reason.
    handle.flags = MH_OPEN;
    handle.mode = 0;
    const std::string out = folder / "graph.avi";
    EXPECT_EQ(K_MMConvertFromBitmapList(&handle, out.c_str(), 10, 0, list.list, nullptr),
              RC_GRAPH_FAILED);
    // A mode that is neither graph (0) nor edit (1) gets a different code from graph mode.
    handle.mode = 5;
    EXPECT_EQ(K_MMConvertFromBitmapList(&handle, out.c_str(), 10, 0, list.list, nullptr),
              RC_WRONG_MODE);
    // Covers both calls: the handle is checked before the movie is written.
    EXPECT_TRUE(folder.names().empty());
}

// Adding to an open movie goes through the frame and stream editing functions.
bool editingLinkedIn() {
    // Looks the three functions up by name at run time, so this file links even where they do not
    // exist. All three must be found, since adding frames needs them together.
    return dlsym(RTLD_DEFAULT, "K_MMPasteFrames") && dlsym(RTLD_DEFAULT, "K_MMAddStream") &&
           dlsym(RTLD_DEFAULT, "K_MMCopyFrames");
}

TEST_F(ConvertTest, AddingToACreatedMovieLeavesNoTemporaryFile) {
    if (!editingLinkedIn()) GTEST_SKIP() << "frame and stream editing are not in this library yet";
    MovieHandle handle;
    K_MMInit(&handle);
    ASSERT_EQ(K_MMCreate(&handle), RC_OK);
    // Kept because the handle's name may change or go away when the frames are added and the
    // handle is freed.
    const std::string created = handle.tempFileName;
    List list;
    converttest::fill(list, 3, 32, 24);
    ProgressRecorder::install();
    ASSERT_EQ(K_MMConvertFromBitmapList(&handle, nullptr, 10, 0, list.list, nullptr), RC_OK);
    // Three frames give 100 / 3 = 33 and 200 / 3 = 66, both cut to whole numbers. Adding the
    // result to the open movie makes no further reports.
    EXPECT_EQ(ProgressRecorder::seen, (std::vector<int32_t>{0, 33, 66, 100}));
    EXPECT_EQ(handle.length, 3);
    EXPECT_EQ(handle.width, 32);
    EXPECT_EQ(handle.currentFrame, 0);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    // Each frame is fetched and checked by its own background colour, so frames added in the wrong
    // order or twice would show.
    for (int f = 0; f < 3; ++f) {
        KrBitmap grab;
        KrBitmapInit(&grab, 0, 0, 0);
        ASSERT_EQ(K_MMGetBitmap(&handle, &grab, f), RC_OK);
        uint32_t colour = 0;
        ASSERT_EQ(KrBitmapGetColour(&grab, 30, 20, &colour), KR_OK);
        EXPECT_EQ(colour, converttest::backgroundOf(f));
        KrBitmapFree(&grab);
    }
    // Only bit 0 is tested; the other bits of the answer do not matter here.
    EXPECT_EQ(K_MMIsClipboardReady() & 1, 1);
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    // Neither the created movie's file nor the converted one stays behind.
    EXPECT_FALSE(std::filesystem::exists(created));
    // Checked after the handle is freed, when neither the handle nor the conversion may still hold
    // a file in this folder.
    EXPECT_TRUE(temps.names().empty());
}

}  // namespace

namespace {

TEST_F(ConvertTest, AddingToALoadedMoviePutsTheNewFramesFirst) {
    if (!editingLinkedIn()) GTEST_SKIP() << "frame and stream editing are not in this library yet";
    List first;
    converttest::fill(first, 2, 32, 24);
    const std::string named = folder / "loaded.avi";
    MovieHandle handle;
    K_MMInit(&handle);
    ASSERT_EQ(K_MMConvertFromBitmapList(&handle, named.c_str(), 10, 0, first.list, nullptr), RC_OK);
    // Frames 5, 6 and 7 of the pattern, through a compressor, into the open movie.
    List added;
    // Pattern numbers 5 to 7 do not occur in the loaded movie, which has 0 and 1, so each frame of
    // the result can be traced to its list.
    for (int i = 5; i < 8; ++i) converttest::appendFrame(added.list, i, 32, 24);
    ASSERT_EQ(K_MMConvertFromBitmapList(&handle, nullptr, 10, 0, added.list, "motion jpeg"), RC_OK);
    EXPECT_EQ(handle.length, 5);
    // The added frames passed through a temporary file, yet the handle must not claim one: its
    // movie came from a named file that has to survive.
    EXPECT_FALSE(handle.flags & MH_TEMPFILE);
    // The three new frames come first and the two loaded ones follow, which also gives the length
    // of 5.
    const uint32_t expected[] = {converttest::backgroundOf(5), converttest::backgroundOf(6),
                                 converttest::backgroundOf(7), converttest::backgroundOf(0),
                                 converttest::backgroundOf(1)};
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        KrBitmap grab;
        KrBitmapInit(&grab, 0, 0, 0);
        ASSERT_EQ(K_MMGetBitmap(&handle, &grab, f), RC_OK);
        uint32_t colour = 0;
        // The point (24, 18) lies in the background, away from the block, where JPEG blurs least.
        ASSERT_EQ(KrBitmapGetColour(&grab, 24, 18, &colour), KR_OK);
        // The shift picks out one channel at a time, so each colour channel is held to the limit
        // of 6 on its own.
        for (int shift : {0, 8, 16})  // JPEG keeps a flat colour within a few steps
            EXPECT_NEAR(int((colour >> shift) & 0xFF), int((expected[f] >> shift) & 0xFF), 6);
        KrBitmapFree(&grab);
    }
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    // Temporary files of the added movie are gone, while the named file the handle was loaded from
    // is still there.
    EXPECT_TRUE(temps.names().empty());
    EXPECT_TRUE(std::filesystem::exists(named));
}

}  // namespace
