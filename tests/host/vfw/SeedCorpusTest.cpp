// The committed AVI seed files (tests/data/avi) open, every sample and frame of them reads, and
// what reads is what ffmpeg decodes from the same files.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <filesystem>

#include "ExternalTools.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// The folder is worked out from this source file's own path, so the working directory does not
// matter. The two ".." steps are folded as text, without asking the disk:
// tests/host/vfw/../../data/avi becomes tests/data/avi.
std::string seedFolder() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../data/avi").lexically_normal();
}

TEST(SeedCorpus, EverySeedOpensAndReadsThrough) {
    // Counted so that a folder without seeds fails at the end instead of passing with nothing
    // checked.
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seedFolder())) {
        if (entry.path().extension() != ".avi") continue;
        ++seeds;
        SCOPED_TRACE(entry.path().filename().string());
        // Declared before the streams, so that on leaving the scope the streams are released first
        // and the file after them.
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(entry.path().string(), OF_READ, file, streams), AVIERR_OK);
        ASSERT_FALSE(streams.empty());
        for (const StreamRef& s : streams) {
            AVISTREAMINFOA info = infoOf(s.p);
            EXPECT_GT(info.dwLength, 0u);
            // A sample size other than zero means samples of one fixed size, so one read covers
            // the stream: 1000 samples of 4 bytes must give 4000 bytes. Zero means each sample has
            // its own length and is read singly.
            if (info.dwSampleSize) {
                EXPECT_EQ(readAllSamples(s.p).size(), info.dwLength * info.dwSampleSize);
                continue;
            }
            // Positions count from the stream's own start, which need not be 0: a start of 5 and a
            // length of 3 read 5, 6 and 7.
            for (LONG i = 0; i < static_cast<LONG>(info.dwLength); ++i)
                EXPECT_FALSE(readSample(s.p, AVIStreamStart(s.p) + i).empty());
            if (info.fccType != streamtypeVIDEO) continue;
            // The null format leaves the choice of output format to the frame reader; here a frame
            // just has to decode.
            FrameReaderRef reader(AVIStreamGetFrameOpen(s.p, nullptr));
            ASSERT_NE(reader.p, nullptr);
            for (LONG i = 0; i < static_cast<LONG>(info.dwLength); ++i)
                EXPECT_NE(AVIStreamGetFrame(reader.p, AVIStreamStart(s.p) + i), nullptr);
        }
    }
    EXPECT_GT(seeds, 0u) << "no seed files in " << seedFolder();
}

// Every picture at its own depth and as 24 bits, and every sound byte, equal ffmpeg's decode.
TEST(SeedCorpus, SeedsReadAsFfmpegDecodesThem) {
    SKIP_WITHOUT_FFMPEG();
    size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seedFolder())) {
        if (entry.path().extension() != ".avi") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(entry.path().filename().string());
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
        // ffmpeg numbers streams within their kind, so each kind has its own counter. A file with
        // video, audio, audio is asked for as 0:v:0, 0:a:0 and 0:a:1, which relies on the streams
        // being in file order.
        int videos = 0, audios = 0;
        for (const StreamRef& s : streams) {
            const AVISTREAMINFOA info = infoOf(s.p);
            const std::vector<uint8_t> format = formatOf(s.p);
            if (info.fccType == streamtypeAUDIO) {
                // The bits per sample are read from bytes 14 and 15, low byte first, so the format
                // must reach that far.
                ASSERT_GE(format.size(), sizeof(WAVEFORMAT) + 2);
                const WORD bits = static_cast<WORD>(format[14] | (format[15] << 8));
                const std::string decoded = ffmpegDecode(path, "0:a:" + std::to_string(audios++),
                                                         bits == 8 ? "u8" : "s16le", false);
                const std::vector<uint8_t> all = readAllSamples(s.p);
                ASSERT_FALSE(decoded.empty());
                EXPECT_EQ(std::string(all.begin(), all.end()), decoded) << "audio";
                ++compared;
                continue;
            }
            if (info.fccType != streamtypeVIDEO) continue;
            const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
            ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
            const std::string map = "0:v:" + std::to_string(videos++);
            // A negative height marks a top-down picture; its magnitude is the number of rows.
            const int32_t height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
            // ffmpeg is asked for the layout the DIB itself has, so that the bytes can be compared
            // directly. An uncompressed 16-bit DIB keeps 5 bits a channel.
            const char* own = h->biBitCount == 16 ? "rgb555le"
                              : h->biBitCount == 32
                                  ? "bgra"
                                  : "bgr24";  // 8 bits compare through the colour table
            const std::string ownDecoded = ffmpegDecode(path, map, own, true);
            const std::string rgbDecoded = ffmpegDecode(path, map, "bgr24", true);
            const size_t frames = info.dwLength;
            ASSERT_GT(frames, 0u);
            ASSERT_EQ(ownDecoded.size() % frames, 0u);
            // ffmpeg's rows carry no padding: at 24 bits a width of 5 gives 15 bytes a row where
            // the DIB stores 16. The DIB side is therefore stripped of padding before comparing.
            ASSERT_EQ(rgbDecoded.size(), frames * h->biWidth * height * 3);
            const size_t ownBytes = ownDecoded.size() / frames,
                         rgbBytes = rgbDecoded.size() / frames;
            // Two readers work on the same stream, one in the format it picks itself and one made
            // to give 24 bits, so both conversions are checked at each position.
            FrameReaderRef reader(AVIStreamGetFrameOpen(s.p, nullptr));
            BITMAPINFOHEADER want = bitmapHeader(h->biWidth, height, 24);
            FrameReaderRef rgb(AVIStreamGetFrameOpen(s.p, &want));
            ASSERT_NE(reader.p, nullptr);
            ASSERT_NE(rgb.p, nullptr);
            for (size_t i = 0; i < frames; ++i) {
                const LONG at = AVIStreamStart(s.p) + static_cast<LONG>(i);
                const void* dib = AVIStreamGetFrame(reader.p, at);
                ASSERT_NE(dib, nullptr) << "frame " << i;
                // The pixels are copied out here because the frame belongs to the reader. Frames
                // of 8 bits hold colour table indices and are expanded to colours first.
                const std::vector<uint8_t> pixels =
                    h->biBitCount == 8 ? dibPalettedToBgr(dib) : dibRowsTopDown(dib);
                EXPECT_EQ(std::string(pixels.begin(), pixels.end()),
                          ownDecoded.substr(i * ownBytes, ownBytes))
                    << "frame " << i << " at its own depth";
                const void* rgbDib = AVIStreamGetFrame(rgb.p, at);
                ASSERT_NE(rgbDib, nullptr) << "frame " << i;
                const std::vector<uint8_t> rgbPixels = dibRowsTopDown(rgbDib);
                // Checked before the loop, which indexes both sides by the same byte number.
                ASSERT_EQ(rgbPixels.size(), rgbBytes);
                // 5-bit levels widen to the nearest 8-bit level here and by repeating their top
                // bits in ffmpeg, which can differ by one; every other depth is exact.
                const int slack = h->biBitCount == 16 ? 1 : 0;
                for (size_t b = 0; b < rgbBytes; ++b) {
                    // The cast matters where char is signed: a level of 200 would otherwise
                    // compare as -56.
                    const int want = static_cast<uint8_t>(rgbDecoded[i * rgbBytes + b]);
                    ASSERT_NEAR(rgbPixels[b], want, slack)
                        << "frame " << i << " at 24 bits, pixel " << b / 3 << " channel "
                        << "bgr"[b % 3];
                }
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u) << "no seed streams compared in " << seedFolder();
}

}  // namespace
}  // namespace vfwtest
