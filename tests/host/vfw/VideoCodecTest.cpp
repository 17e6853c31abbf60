// The codecs of the table: each one's entry, a picture compressed and decompressed through the
// manager's messages, quality and key frames as asked, and the decode-only codes of AVI files.
#include <gtest/gtest.h>
#include <host/avifile.h>
#include <host/kernel.h>
#include <host/vcm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PictureMatch.h"

namespace {

// What the tests expect of one codec. The lossless flag decides between an exact comparison and a
// signal-to-noise limit, and each alias must open the codec whose handler stands here.
struct TableCodec {
    DWORD handler;
    const char16_t* description;
    bool lossless;
    std::vector<DWORD> aliases;
};

// Two tests walk this table, so a new row is at once checked for its names, aliases and modes and
// sent through a full round trip.
const TableCodec kTable[] = {
    {mmioFOURCC('M', 'J', 'P', 'G'), u"Motion JPEG", false, {}},
    {mmioFOURCC('F', 'M', 'P', '4'),
     u"MPEG-4 Part 2",
     false,
     {mmioFOURCC('X', 'V', 'I', 'D'), mmioFOURCC('D', 'I', 'V', 'X'),
      mmioFOURCC('D', 'X', '5', '0'), mmioFOURCC('M', 'P', '4', 'V')}},
    {mmioFOURCC('H', '2', '6', '4'),
     u"H.264",
     false,
     {mmioFOURCC('X', '2', '6', '4'), mmioFOURCC('A', 'V', 'C', '1')}},
    {mmioFOURCC('H', 'F', 'Y', 'U'), u"HuffYUV lossless", true, {}},
    {mmioFOURCC('F', 'F', 'V', '1'), u"FFV1 lossless", true, {}},
    {mmioFOURCC('U', 'L', 'R', 'G'),
     u"Ut Video",
     true,
     {mmioFOURCC('U', 'L', 'Y', '0'), mmioFOURCC('U', 'L', 'Y', '2')}},
    {mmioFOURCC('c', 'v', 'i', 'd'), u"Cinepak", false, {}},
    {mmioFOURCC('C', 'R', 'A', 'M'),
     u"Video 1",
     false,
     {mmioFOURCC('M', 'S', 'V', 'C'), mmioFOURCC('W', 'H', 'A', 'M')}},
    {mmioFOURCC('Z', 'M', 'B', 'V'), u"Zip Motion Blocks", true, {}},
    {mmioFOURCC('D', 'I', 'B', ' '), u"Uncompressed DIB (full frames)", true, {}},
};

// The first character is in the lowest byte, as mmioFOURCC packs it, so 0x47504A4D becomes "MJPG".
// The text labels failures.
std::string fourcc(DWORD c) {
    return std::string{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
}

// A 24-bit bottom-up picture with smooth gradients and a moving square: something every lossy
// codec keeps well, and which differs from frame to frame.
struct Rgb24 {
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> bits;
};

// The same arguments give the same picture, so tests make the source again when they need
// something to compare with.
Rgb24 picture(int width, int height, int frame) {
    Rgb24 p;
    p.header.biSize = sizeof(BITMAPINFOHEADER);
    p.header.biWidth = width;
    p.header.biHeight = height;
    p.header.biPlanes = 1;
    p.header.biBitCount = 24;
    p.header.biCompression = BI_RGB;
    // Rows are rounded up to four bytes: 64 pixels take 192, which already fits, while 5 pixels
    // would take 16 and not 15.
    const size_t stride = ((static_cast<size_t>(width) * 3 + 3) / 4) * 4;
    p.header.biSizeImage = static_cast<DWORD>(stride * height);
    p.bits.assign(p.header.biSizeImage, 0);
    for (int y = 0; y < height; ++y) {
        // Row y counts from the top, but the bottom row is stored first, so y = 0 goes to the last
        // row in memory.
        uint8_t* row = p.bits.data() + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            // The square is 16 pixels wide and moves right by 2 a frame: columns 8 to 23 in frame
            // 0, 18 to 33 in frame 5.
            bool square = x >= 8 + 2 * frame && x < 24 + 2 * frame && y >= 8 && y < 24;
            row[3 * x] = square ? 230 : static_cast<uint8_t>(x * 255 / width);
            row[3 * x + 1] = square ? 40 : static_cast<uint8_t>(y * 255 / height);
            // Red ignores the square. The quotient stays below 127, so the level lies between 64
            // and 190 and fits a byte.
            row[3 * x + 2] = static_cast<uint8_t>((x + y) * 127 / (width + height) + 64);
        }
    }
    return p;
}

// Owns one opened codec and closes it at the end of the scope. The handle is null when nothing
// opens for that handler and mode, which some tests expect.
class Codec {
  public:
    Codec(DWORD handler, UINT mode) : hic_(ICOpen(ICTYPE_VIDEO, handler, mode)) {}
    ~Codec() {
        if (hic_) ICClose(hic_);
    }
    HIC get() const { return hic_; }

  private:
    HIC hic_;
};

std::vector<uint8_t> compressFormat(HIC hic, BITMAPINFOHEADER* in) {
    LONG size = ICCompressGetFormatSize(hic, in);
    // 40 bytes is the bare bitmap header. The size is signed, so an error code below zero ends
    // here too, and callers see every failure as an empty vector.
    if (size < 40) return {};
    // The format may be longer than the header, because some codecs put setup data after it. It is
    // therefore kept as bytes and viewed as a header where needed.
    std::vector<uint8_t> format(static_cast<size_t>(size));
    if (ICCompressGetFormat(hic, in, format.data()) != ICERR_OK) return {};
    return format;
}

// Compresses `frames` pictures with the given settings; each frame's bytes and AVI flags.
struct Compressed {
    // The whole output format, with any data after the header; decompressSequence needs it to
    // start the decoder.
    std::vector<uint8_t> format;
    std::vector<std::vector<uint8_t>> frames;
    // Runs parallel to the frames: entry i tells whether frame i came out as a key frame.
    std::vector<DWORD> flags;
};

// Runs a whole compression in the order the codec needs: output format, sequence settings, begin,
// buffer size, frames, end. Failures before the begin return what there is so far, so callers
// check the number of frames first.
Compressed compressSequence(DWORD handler, int frames, LONG quality, LONG keyRate) {
    Compressed out;
    Codec codec(handler, ICMODE_COMPRESS);
    EXPECT_NE(codec.get(), nullptr);
    if (!codec.get()) return out;
    Rgb24 first = picture(64, 48, 0);
    out.format = compressFormat(codec.get(), &first.header);
    EXPECT_FALSE(out.format.empty());
    if (out.format.empty()) return out;
    // Points into the format's own bytes, so that vector must not be resized while the pointer is
    // in use.
    auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(out.format.data());
    ICCOMPRESSFRAMES info{};
    info.lQuality = quality;
    info.lKeyRate = keyRate;
    info.dwRate = 25;
    info.dwScale = 1;
    info.lFrameCount = frames;
    // Sent before the begin, because that is where the encoder is set up and the quality, key rate
    // and frame rate have to be known by then.
    ICSendMessage(codec.get(), ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<DWORD_PTR>(&info),
                  sizeof info);
    EXPECT_EQ(ICCompressBegin(codec.get(), &first.header, outHeader), ICERR_OK);
    // The largest size one frame can take; each frame gets a buffer this big. It is tested as a
    // signed number because an error code would look like a huge unsigned size.
    DWORD room = ICCompressGetSize(codec.get(), &first.header, outHeader);
    EXPECT_GT(static_cast<LONG>(room), 0);
    for (int i = 0; i < frames; ++i) {
        Rgb24 p = picture(64, 48, i);
        std::vector<uint8_t> data(room);
        DWORD flags = 0;
        DWORD ckid = 0;
        // The codec writes each frame's size into this header, so it gets a copy and the agreed
        // output format stays unchanged.
        BITMAPINFOHEADER h = *outHeader;
        // With a key rate of 3, frames 0, 3 and so on are asked for as key frames. A rate of 0
        // asks for none, and testing it first avoids a division by zero.
        DWORD r = ICCompress(codec.get(), keyRate > 0 && i % keyRate == 0 ? ICCOMPRESS_KEYFRAME : 0,
                             &h, data.data(), &p.header, p.bits.data(), &ckid, &flags, i, 0,
                             static_cast<DWORD>(quality), nullptr, nullptr);
        EXPECT_EQ(r, static_cast<DWORD>(ICERR_OK)) << "frame " << i;
        EXPECT_GT(h.biSizeImage, 0u);
        EXPECT_LE(h.biSizeImage, room);
        // Cut from the full buffer to the bytes written, since the decoder is later told this
        // length.
        data.resize(h.biSizeImage);
        out.frames.push_back(std::move(data));
        out.flags.push_back(flags);
    }
    EXPECT_EQ(ICCompressEnd(codec.get()), ICERR_OK);
    return out;
}

// Decompresses a sequence to 24-bit pictures in display order, draining a decoder with delay.
std::vector<std::string> decompressSequence(DWORD handler, const Compressed& c) {
    std::vector<std::string> pictures;
    Codec codec(handler, ICMODE_DECOMPRESS);
    EXPECT_NE(codec.get(), nullptr);
    if (!codec.get() || c.format.empty()) return pictures;
    // A copy, because the size in the header is set anew for each frame while the caller's
    // sequence stays as it is.
    std::vector<uint8_t> in = c.format;
    auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(in.data());
    BITMAPINFOHEADER out{};
    EXPECT_EQ(ICDecompressGetFormat(codec.get(), inHeader, &out), ICERR_OK);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(ICDecompressBegin(codec.get(), inHeader, &out), ICERR_OK);
    std::vector<uint8_t> bits(out.biSizeImage);
    // OK means a picture is ready, and it is copied at once since the next call reuses the buffer.
    // ICERR_DONTDRAW means the decoder took the data but has nothing to show yet. Any other result
    // is a failure.
    auto take = [&](DWORD r) {
        if (r == static_cast<DWORD>(ICERR_OK))
            pictures.push_back(picturetest::packedBgr(out, bits.data()));
        else
            EXPECT_EQ(r, static_cast<DWORD>(ICERR_DONTDRAW));
    };
    for (size_t i = 0; i < c.frames.size(); ++i) {
        inHeader->biSizeImage = static_cast<DWORD>(c.frames[i].size());
        // AVI marks key frames while the decompressor wants the others marked, so the flag is
        // turned round.
        DWORD flags = (c.flags[i] & AVIIF_KEYFRAME) ? 0 : ICDECOMPRESS_NOTKEYFRAME;
        take(ICDecompress(codec.get(), flags, inHeader, const_cast<uint8_t*>(c.frames[i].data()),
                          &out, bits.data()));
    }
    // A size of 0 with no data asks for pictures the decoder still holds back.
    inHeader->biSizeImage = 0;
    while (pictures.size() < c.frames.size()) {
        size_t before = pictures.size();
        take(ICDecompress(codec.get(), 0, inHeader, nullptr, &out, bits.data()));
        // A call that brings no picture ends the draining. Otherwise a decoder that lost a frame
        // would keep the loop running for good; this way the caller sees a picture too few.
        if (pictures.size() == before) break;
    }
    EXPECT_EQ(ICDecompressEnd(codec.get()), ICERR_OK);
    return pictures;
}

// Looks each codec up in every way a program can: by its code, by opening it in each mode, by its
// aliases and by its place in the list.
TEST(VideoCodecTest, TheTableListsEachCodecWithItsDescriptionAndAliases) {
    for (const TableCodec& c : kTable) {
        SCOPED_TRACE(fourcc(c.handler));
        ICINFO info{};
        ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, c.handler, &info));
        EXPECT_EQ(info.fccHandler, c.handler);
        EXPECT_EQ(std::u16string(info.szDescription), c.description);
        for (UINT mode : {ICMODE_COMPRESS, ICMODE_FASTCOMPRESS, ICMODE_DECOMPRESS, ICMODE_QUERY,
                          ICMODE_FASTDECOMPRESS}) {
            Codec codec(c.handler, mode);
            EXPECT_NE(codec.get(), nullptr) << "mode " << mode;
        }
        for (DWORD alias : c.aliases) {
            Codec codec(alias, ICMODE_DECOMPRESS);
            ASSERT_NE(codec.get(), nullptr) << fourcc(alias);
            // ICGetInfo returns the number of bytes it filled in. Opening XVID, for example, must
            // report the handler FMP4, so an alias leads to the main entry and not to one of its
            // own.
            EXPECT_EQ(ICGetInfo(codec.get(), &info, sizeof info), LRESULT(sizeof info));
            EXPECT_EQ(info.fccHandler, c.handler) << fourcc(alias);
        }
    }
    // Every entry by index, each once.
    std::vector<DWORD> listed;
    ICINFO info{};
    // A small number in place of a code is taken as an index, and the first index past the end
    // returns false.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) listed.push_back(info.fccHandler);
    for (const TableCodec& c : kTable)
        EXPECT_EQ(std::count(listed.begin(), listed.end(), c.handler), 1) << fourcc(c.handler);
}

// Six pictures with a key frame asked for every 3 go through both helpers. Each decoded picture is
// compared with the source of the same number, so a lost, doubled or swapped frame shows.
TEST(VideoCodecTest, EveryTableCodecCompressesAndDecompressesASequence) {
    for (const TableCodec& c : kTable) {
        SCOPED_TRACE(fourcc(c.handler));
        const int frames = 6;
        Compressed seq = compressSequence(c.handler, frames, ICQUALITY_DEFAULT, 3);
        // Stops here if frames are missing, as the checks below index flags 0 and 3.
        ASSERT_EQ(seq.frames.size(), size_t(frames));
        EXPECT_TRUE(seq.flags[0] & AVIIF_KEYFRAME) << "the first frame is a key frame";
        EXPECT_TRUE(seq.flags[3] & AVIIF_KEYFRAME) << "a key frame where one was asked for";
        std::vector<std::string> pictures = decompressSequence(c.handler, seq);
        ASSERT_EQ(pictures.size(), size_t(frames));
        for (int i = 0; i < frames; ++i) {
            Rgb24 source = picture(64, 48, i);
            std::string expected = picturetest::packedBgr(source.header, source.bits.data());
            // A lossless codec must return every byte. The others must stay above 24 dB, measured
            // over the whole picture.
            if (c.lossless) {
                EXPECT_EQ(pictures[i], expected) << "frame " << i;
            } else {
                // Video 1 and Cinepak are coarse by design (15-bit colour, vector codebooks).
                EXPECT_GT(picturetest::psnr(pictures[i], expected), 24.0) << "frame " << i;
            }
        }
    }
}

// Preroll frames bring a decoder up to date without a picture: the first picture out is the
// first frame sent without the flag.
TEST(VideoCodecTest, PrerollFramesGiveNoPicture) {
    for (DWORD handler : {mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('H', '2', '6', '4')}) {
        SCOPED_TRACE(fourcc(handler));
        // A key rate of 6 for 6 frames asks for frame 0 alone as a key frame. The later frames may
        // then build on the preroll ones, so the decoder really has to decode those.
        Compressed seq = compressSequence(handler, 6, ICQUALITY_DEFAULT, 6);
        ASSERT_EQ(seq.frames.size(), 6u);
        Codec codec(handler, ICMODE_DECOMPRESS);
        std::vector<uint8_t> in = seq.format;
        auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(in.data());
        BITMAPINFOHEADER out{};
        ASSERT_EQ(ICDecompressGetFormat(codec.get(), inHeader, &out), ICERR_OK);
        ASSERT_EQ(ICDecompressBegin(codec.get(), inHeader, &out), ICERR_OK);
        std::vector<uint8_t> bits(out.biSizeImage);
        std::vector<std::string> pictures;
        for (size_t i = 0; i < seq.frames.size(); ++i) {
            inHeader->biSizeImage = static_cast<DWORD>(seq.frames[i].size());
            // Frames 0 to 2 are sent as preroll. That flag is separate from the key frame mark, so
            // frame 0 can be both a key frame and preroll.
            DWORD flags = (i < 3 ? ICDECOMPRESS_PREROLL : 0) |
                          ((seq.flags[i] & AVIIF_KEYFRAME) ? 0 : ICDECOMPRESS_NOTKEYFRAME);
            DWORD r =
                ICDecompress(codec.get(), flags, inHeader, seq.frames[i].data(), &out, bits.data());
            // A preroll frame must report that there is nothing to draw. A later frame may report
            // the same when the decoder works with a delay, so just the finished pictures are
            // collected.
            if (i < 3) {
                EXPECT_EQ(r, static_cast<DWORD>(ICERR_DONTDRAW)) << "preroll frame " << i;
            } else if (r == static_cast<DWORD>(ICERR_OK)) {
                pictures.push_back(picturetest::packedBgr(out, bits.data()));
            }
        }
        inHeader->biSizeImage = 0;
        // Fetches the pictures still held back, until there are three or a call gives none.
        while (pictures.size() < 3 && ICDecompress(codec.get(), 0, inHeader, nullptr, &out,
                                                   bits.data()) == static_cast<DWORD>(ICERR_OK))
            pictures.push_back(picturetest::packedBgr(out, bits.data()));
        ASSERT_EQ(pictures.size(), 3u);
        // Picture i has to match source 3 + i. If one preroll picture slipped through, all the
        // following ones would be shifted and compared with the wrong source.
        for (int i = 0; i < 3; ++i) {
            Rgb24 source = picture(64, 48, 3 + i);
            EXPECT_GT(picturetest::psnr(pictures[i],
                                        picturetest::packedBgr(source.header, source.bits.data())),
                      30.0)
                << "picture " << i << " is frame " << 3 + i;
        }
        ICDecompressEnd(codec.get());
    }
}

// The same four pictures are compressed at quality 10000 and 2000, on a scale that ends at 10000,
// and the bytes of whole sequences are compared. The defaults each codec reports are checked as
// well.
TEST(VideoCodecTest, HigherQualityGivesBiggerFrames) {
    for (DWORD handler : {mmioFOURCC('M', 'J', 'P', 'G'), mmioFOURCC('F', 'M', 'P', '4'),
                          mmioFOURCC('H', '2', '6', '4')}) {
        SCOPED_TRACE(fourcc(handler));
        auto total = [](const Compressed& c) {
            size_t n = 0;
            for (const auto& f : c.frames) n += f.size();
            return n;
        };
        Compressed high = compressSequence(handler, 4, 10000, 4);
        Compressed low = compressSequence(handler, 4, 2000, 4);
        EXPECT_GT(total(high), total(low));
        Codec codec(handler, ICMODE_COMPRESS);
        DWORD quality = 0;
        EXPECT_EQ(ICGetDefaultQuality(codec.get(), &quality), ICERR_OK);
        EXPECT_GT(quality, 0u);
        EXPECT_LE(quality, 10000u);
        DWORD keyRate = 0;
        EXPECT_EQ(ICGetDefaultKeyFrameRate(codec.get(), &keyRate), ICERR_OK);
        // Motion JPEG pictures stand alone; the others predict from earlier ones.
        if (handler == mmioFOURCC('M', 'J', 'P', 'G')) {
            EXPECT_EQ(keyRate, 1u);
        } else {
            EXPECT_GT(keyRate, 1u);
        }
    }
}

// Without a sequence set up, a frame's own quality decides (the quantiser codecs), and a data
// rate asked for bounds the sizes.
TEST(VideoCodecTest, FrameQualityAndDataRate) {
    Rgb24 p = picture(64, 48, 2);
    // No sequence settings are sent to this codec, so the quality passed with each frame is the
    // one it has to go by.
    Codec mjpeg(mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS);
    std::vector<uint8_t> format = compressFormat(mjpeg.get(), &p.header);
    ASSERT_FALSE(format.empty());
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    ASSERT_EQ(ICCompressBegin(mjpeg.get(), &p.header, out), ICERR_OK);
    // One buffer serves both frames, because their sizes are compared and not their contents.
    std::vector<uint8_t> data(ICCompressGetSize(mjpeg.get(), &p.header, out));
    DWORD sizes[2] = {};
    const DWORD qualities[2] = {10000, 1000};
    for (int i = 0; i < 2; ++i) {
        BITMAPINFOHEADER h = *out;
        ASSERT_EQ(ICCompress(mjpeg.get(), ICCOMPRESS_KEYFRAME, &h, data.data(), &p.header,
                             p.bits.data(), nullptr, nullptr, i, 0, qualities[i], nullptr, nullptr),
                  static_cast<DWORD>(ICERR_OK));
        sizes[i] = h.biSizeImage;
    }
    // The picture is the same both times, so the difference in size comes from the quality, 10000
    // against 1000.
    EXPECT_GT(sizes[0], sizes[1]);
    ICCompressEnd(mjpeg.get());

    for (DWORD handler : {mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('H', '2', '6', '4')}) {
        SCOPED_TRACE(fourcc(handler));
        // Opens a codec of its own for each rate, so nothing one run has learnt about the pictures
        // carries over to the other.
        auto total = [&](LONG bytesPerSecond) {
            Codec codec(handler, ICMODE_COMPRESS);
            // Big enough a picture for rate control to have something to trade.
            Rgb24 first = picture(320, 240, 0);
            std::vector<uint8_t> f = compressFormat(codec.get(), &first.header);
            auto* o = reinterpret_cast<BITMAPINFOHEADER*>(f.data());
            ICCOMPRESSFRAMES info{};
            info.lQuality = ICQUALITY_DEFAULT;
            info.lDataRate = bytesPerSecond;
            // With 20 frames and a key rate of 25, frame 0 is the one key frame asked for.
            info.lKeyRate = 25;
            info.dwRate = 25;
            info.dwScale = 1;
            EXPECT_EQ(ICSendMessage(codec.get(), ICM_COMPRESS_FRAMES_INFO,
                                    reinterpret_cast<DWORD_PTR>(&info), sizeof info),
                      ICERR_OK);
            EXPECT_EQ(ICCompressBegin(codec.get(), &first.header, o), ICERR_OK);
            std::vector<uint8_t> bytes(ICCompressGetSize(codec.get(), &first.header, o));
            size_t sum = 0;
            for (int i = 0; i < 20; ++i) {
                Rgb24 frame = picture(320, 240, i);
                BITMAPINFOHEADER h = *o;
                EXPECT_EQ(
                    ICCompress(codec.get(), i == 0 ? ICCOMPRESS_KEYFRAME : 0, &h, bytes.data(),
                               &frame.header, frame.bits.data(), nullptr, nullptr, i, 0,
                               static_cast<DWORD>(ICQUALITY_DEFAULT), nullptr, nullptr),
                    static_cast<DWORD>(ICERR_OK));
                sum += h.biSizeImage;
            }
            ICCompressEnd(codec.get());
            return sum;
        };
        // Twenty frames at 25 a second last 0.8 seconds, so the rates stand for about 80000 and
        // 1600 bytes. The test asks just that the higher rate gives more, not that either target
        // is met.
        size_t high = total(100000), low = total(2000);
        EXPECT_GT(high, low);
    }
}

// Nine frames at a rate of 4 must have key frames at 0, 4 and 8. Both outcomes are compared, so a
// key frame in an unexpected place fails just as a missing one does.
TEST(VideoCodecTest, KeyFramesComeEveryNFramesAsAsked) {
    for (DWORD handler : {mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('H', '2', '6', '4'),
                          mmioFOURCC('Z', 'M', 'B', 'V'), mmioFOURCC('C', 'R', 'A', 'M')}) {
        SCOPED_TRACE(fourcc(handler));
        Compressed seq = compressSequence(handler, 9, ICQUALITY_DEFAULT, 4);
        ASSERT_EQ(seq.flags.size(), 9u);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ((seq.flags[i] & AVIIF_KEYFRAME) != 0, i % 4 == 0) << "frame " << i;
    }
}

// Uses the one-call functions for single pictures, which find the codec, compress or decompress
// and return a memory block with the header in front of the data.
TEST(VideoCodecTest, ImageCompressAndDecompressRoundTrip) {
    Rgb24 p = picture(64, 48, 1);
    BITMAPINFO out{};
    out.bmiHeader = p.header;
    // The source header with its compression changed. As no codec handle is passed, this code is
    // what selects Motion JPEG.
    out.bmiHeader.biCompression = mmioFOURCC('M', 'J', 'P', 'G');
    LONG size = 0;
    HANDLE compressed = ICImageCompress(nullptr, 0, reinterpret_cast<BITMAPINFO*>(&p.header),
                                        p.bits.data(), &out, 9000, &size);
    ASSERT_NE(compressed, nullptr);
    EXPECT_GT(size, 0);
    auto* block = static_cast<uint8_t*>(GlobalLock(compressed));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
    EXPECT_EQ(header->biCompression, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(header->biSizeImage, static_cast<DWORD>(size));
    // The data follows the header, whose length is in biSize. No output format is given, so the
    // result comes in the decoder's own choice, checked below to be 24 bits.
    HANDLE decoded = ICImageDecompress(nullptr, 0, reinterpret_cast<BITMAPINFO*>(block),
                                       block + header->biSize, nullptr);
    // Unlocked and freed after the decompression, which reads straight from this block. The
    // decoded picture is a block of its own and lives on.
    GlobalUnlock(compressed);
    GlobalFree(compressed);
    ASSERT_NE(decoded, nullptr);
    auto* dib = static_cast<uint8_t*>(GlobalLock(decoded));
    auto* dibHeader = reinterpret_cast<BITMAPINFOHEADER*>(dib);
    EXPECT_EQ(dibHeader->biBitCount, 24);
    EXPECT_EQ(dibHeader->biWidth, 64);
    // A 24-bit picture has no colour table, so its pixels begin right after the 40-byte header.
    EXPECT_GT(picturetest::psnr(picturetest::packedBgr(*dibHeader, dib + 40),
                                picturetest::packedBgr(p.header, p.bits.data())),
              30.0);
    GlobalUnlock(decoded);
    GlobalFree(decoded);

    // Without a codec or an output format nothing names the compressor.
    EXPECT_EQ(ICImageCompress(nullptr, 0, reinterpret_cast<BITMAPINFO*>(&p.header), p.bits.data(),
                              nullptr, 5000, nullptr),
              nullptr);
}

// Each of these codes must be in the list, carry the expected description, open for decompression
// and refuse to open for compression.
TEST(VideoCodecTest, TheOtherAviCodesDecompressUnderTheirDecodersNames) {
    struct Case {
        DWORD handler;
        const char16_t* description;
    } cases[] = {
        {mmioFOURCC('m', 'r', 'l', 'e'), u"Microsoft RLE"},
        {mmioFOURCC('M', 'P', 'G', '2'), u"MPEG-2 video"},
        {mmioFOURCC('V', 'P', '8', '0'), u"On2 VP8"},
        {mmioFOURCC('I', 'V', '5', '0'), u"Intel Indeo Video Interactive 5"},
    };
    // By index too: the table is longer than 256 entries, and every one is reached.
    std::vector<DWORD> listed;
    ICINFO entry{};
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &entry); ++i) listed.push_back(entry.fccHandler);
    for (const Case& c : cases) {
        SCOPED_TRACE(fourcc(c.handler));
        // Codes compare without regard to case ('MPG2' is listed as libavformat spells it first).
        auto lower = [](DWORD code) { return code | 0x20202020u; };
        // Setting bit 0x20 in each byte makes capitals small, 0x4D to 0x6D, and leaves digits
        // alone because they already have it. Both sides are treated alike, so the spelling in the
        // list does not matter.
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                [&](DWORD h) { return lower(h) == lower(c.handler); }));
        ICINFO info{};
        ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, c.handler, &info));
        EXPECT_EQ(std::u16string(info.szDescription), c.description);
        Codec decoder(c.handler, ICMODE_DECOMPRESS);
        EXPECT_NE(decoder.get(), nullptr);
        Codec encoder(c.handler, ICMODE_COMPRESS);
        EXPECT_EQ(encoder.get(), nullptr) << "decode only";
    }
}

// Changes one property of a valid format at a time, so each error code can be traced to a single
// cause.
TEST(VideoCodecTest, MessagesAFormatOrCodecCannotTakeGiveErrors) {
    Rgb24 p = picture(64, 48, 0);
    Codec mjpeg(mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS);
    ASSERT_NE(mjpeg.get(), nullptr);
    BITMAPINFOHEADER eight = p.header;
    eight.biBitCount = 8;
    // Without an output format the question is just whether the input can be compressed, and 8-bit
    // pictures cannot.
    EXPECT_EQ(ICCompressQuery(mjpeg.get(), &eight, nullptr), ICERR_BADFORMAT);
    std::vector<uint8_t> format = compressFormat(mjpeg.get(), &p.header);
    ASSERT_FALSE(format.empty());
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    // The right codec at the wrong width, 80 against 64, is an error of size. The right size with
    // another codec's code, tried next, is an error of format.
    BITMAPINFOHEADER wider = *out;
    wider.biWidth = 80;
    EXPECT_EQ(ICCompressQuery(mjpeg.get(), &p.header, &wider), ICERR_BADIMAGESIZE);
    BITMAPINFOHEADER otherCodec = *out;
    otherCodec.biCompression = mmioFOURCC('H', 'F', 'Y', 'U');
    EXPECT_EQ(ICCompressQuery(mjpeg.get(), &p.header, &otherCodec), ICERR_BADFORMAT);
    // Frames before ICM_COMPRESS_BEGIN have no encoder to go to.
    std::vector<uint8_t> data(1 << 16);
    EXPECT_EQ(ICCompress(mjpeg.get(), 0, out, data.data(), &p.header, p.bits.data(), nullptr,
                         nullptr, 0, 0, 5000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_ERROR));

    // The decoder is given the compressor's output format, so the good case starts from a header
    // the codec made itself.
    Codec decoder(mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_DECOMPRESS);
    BITMAPINFOHEADER rgbOut{};
    ASSERT_EQ(ICDecompressGetFormat(decoder.get(), out, &rgbOut), ICERR_OK);
    EXPECT_EQ(ICDecompressQuery(decoder.get(), &p.header, nullptr), ICERR_BADFORMAT)
        << "an uncompressed picture is not Motion JPEG";
    BITMAPINFOHEADER eightOut = rgbOut;
    eightOut.biBitCount = 8;
    EXPECT_EQ(ICDecompressQuery(decoder.get(), out, &eightOut), ICERR_BADFORMAT);
    // Garbage for a frame: an error, not a crash, and the next good frame still decodes.
    ASSERT_EQ(ICDecompressBegin(decoder.get(), out, &rgbOut), ICERR_OK);
    std::vector<uint8_t> garbage(500, 0xA5);
    std::vector<uint8_t> bits(rgbOut.biSizeImage);
    BITMAPINFOHEADER in = *out;
    // The size field tells the decoder how many bytes of the buffer belong to the frame.
    in.biSizeImage = static_cast<DWORD>(garbage.size());
    EXPECT_NE(ICDecompress(decoder.get(), 0, &in, garbage.data(), &rgbOut, bits.data()),
              static_cast<DWORD>(ICERR_OK));
    // A decompress-only entry refuses compression messages.
    Codec mrle(mmioFOURCC('m', 'r', 'l', 'e'), ICMODE_DECOMPRESS);
    EXPECT_EQ(ICCompressQuery(mrle.get(), &p.header, nullptr), ICERR_UNSUPPORTED);
}

// The manager from many threads at once: the table made on first use by whichever thread comes
// first, and instances of the same codec compressing and decompressing side by side.
TEST(VideoCodecTest, ThreadsCompressAndDecompressAtOnce) {
    // Eight threads share four codecs, so threads t and t + 4 run the same one at the same time.
    const DWORD handlers[] = {mmioFOURCC('M', 'J', 'P', 'G'), mmioFOURCC('F', 'M', 'P', '4'),
                              mmioFOURCC('Z', 'M', 'B', 'V'), mmioFOURCC('H', 'F', 'Y', 'U')};
    std::atomic<int> pictures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is used by
        // reference, which holds because the threads are joined before those variables end.
        threads.emplace_back([&, t] {
            ICINFO info{};
            int listed = 0;
            // Each thread walks the list before anything else, so several of them may meet while
            // the table is being made; each must still see a filled list.
            for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) ++listed;
            EXPECT_GT(listed, 10);
            const DWORD handler = handlers[t % 4];
            Compressed seq = compressSequence(handler, 3, ICQUALITY_DEFAULT, 3);
            pictures += static_cast<int>(decompressSequence(handler, seq).size());
        });
    }
    // Joined before the count is read, so each thread has added its pictures by then.
    for (auto& t : threads) t.join();
    // Each of the 8 threads compresses 3 frames and must get 3 pictures back, 24 in all.
    EXPECT_EQ(pictures.load(), 8 * 3);
}

}  // namespace
