// Frame readers: packed DIBs of every frame, in the stream's own format or a requested one;
// on edited streams each frame comes from its own source, decoded from that source's key
// frame, so edits across key frames still give the right pictures.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <array>
#include <atomic>
#include <random>

// The decoder table is the layer's way in for codecs; a delta codec made up here shows how
// the readers treat codecs whose frames depend on the frames before them.
#include "AviFixture.h"
#include "VfwTestSupport.h"
#include "frames/FrameDecoder.h"

namespace vfwtest {
namespace {

constexpr int kW = 4;
constexpr int kH = 3;
constexpr size_t kImage = 12 * kH;  // rows of 12 bytes, already a multiple of four
constexpr DWORD kDelta = MAKEFOURCC('T', 'D', 'L', 'T');

std::atomic<int> deltaDecodes{0};

// Key frames hold the picture, the others the picture XOR the one before.
class DeltaDecoder final : public host::vfw::FrameDecoder {
  public:
    bool temporal() const override { return true; }
    bool decode(const uint8_t* data, size_t size, bool keyFrame, uint8_t* out) override {
        ++deltaDecodes;
        if (size != 0) {
            if (size != kImage) return false;
            if (keyFrame) {
                picture_.assign(data, data + size);
            } else {
                if (picture_.empty()) return false;
                for (size_t i = 0; i < size; ++i) picture_[i] ^= data[i];
            }
        }
        return !out || renderLast(out);
    }
    bool renderLast(uint8_t* out) override {
        if (picture_.empty()) return false;
        std::memcpy(out, picture_.data(), picture_.size());
        return true;
    }

  private:
    std::vector<uint8_t> picture_;
};

bool isDelta(const host::vfw::VideoFormat& f) {
    const BITMAPINFOHEADER* h = host::vfw::dibHeader(f);
    return h && h->biCompression == kDelta;
}

void registerDeltaCodec() {
    static bool done = [] {
        host::vfw::registerFrameDecoder(host::vfw::FrameDecoderFactory{
            [](const host::vfw::VideoFormat& in, host::vfw::VideoFormat& out) {
                if (!isDelta(in)) return false;
                out = host::vfw::makeOutputFormat(kW, kH, 24, nullptr, 0);
                return true;
            },
            [](const host::vfw::VideoFormat& in,
               const host::vfw::VideoFormat& out) -> std::unique_ptr<host::vfw::FrameDecoder> {
                const BITMAPINFOHEADER* o = host::vfw::dibHeader(out);
                if (!isDelta(in) || !o || o->biBitCount != 24) return nullptr;
                return std::make_unique<DeltaDecoder>();
            }});
        return true;
    }();
    (void)done;
}

// Writes `pictures` as a delta stream with a key frame every `keyEvery` frames.
void writeDeltaFile(const std::string& path, const std::vector<std::vector<uint8_t>>& pictures,
                    int keyEvery) {
    FileRef file;
    ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA si = videoStreamInfo(25, 1, kW, kH);
    si.fccHandler = kDelta;
    StreamRef s;
    ASSERT_EQ(AVIFileCreateStreamA(file.p, s.put(), &si), AVIERR_OK);
    BITMAPINFOHEADER h = bitmapHeader(kW, kH, 24);
    h.biCompression = kDelta;
    ASSERT_EQ(AVIStreamSetFormat(s.p, 0, &h, sizeof h), AVIERR_OK);
    for (size_t i = 0; i < pictures.size(); ++i) {
        bool key = i % keyEvery == 0;
        std::vector<uint8_t> sample = pictures[i];
        if (!key)
            for (size_t b = 0; b < sample.size(); ++b) sample[b] ^= pictures[i - 1][b];
        ASSERT_EQ(AVIStreamWrite(s.p, static_cast<LONG>(i), 1, sample.data(),
                                 static_cast<LONG>(sample.size()), key ? AVIIF_KEYFRAME : 0,
                                 nullptr, nullptr),
                  AVIERR_OK);
    }
}

std::vector<std::vector<uint8_t>> pictures(int count, uint32_t seed) {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < count; ++i) out.push_back(patternFrame(kImage, seed + i));
    return out;
}

std::vector<uint8_t> bitsOf(const void* dib) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    const auto* bits = static_cast<const uint8_t*>(dib) + h->biSize;
    return std::vector<uint8_t>(bits, bits + h->biSizeImage);
}

class FrameReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        registerDeltaCodec();
    }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

TEST_F(FrameReaderTest, DeltaFramesDecodeFromTheirKeyFrame) {
    auto a = pictures(12, 1);
    writeDeltaFile(folder / "a.avi", a, 4);
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(folder / "a.avi", OF_READ, file, s), AVIERR_OK);
    FrameReaderRef reader(AVIStreamGetFrameOpen(s[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    // Out of order: each frame needs its key frame and the deltas after it.
    for (LONG i : {6, 2, 11, 0, 7, 5, 3}) {
        const void* dib = AVIStreamGetFrame(reader.p, i);
        ASSERT_NE(dib, nullptr) << i;
        EXPECT_EQ(bitsOf(dib), a[i]) << i;
    }
    // In order, each frame goes on from the one before: one decode per frame.
    ASSERT_NE(AVIStreamGetFrame(reader.p, 0), nullptr);
    deltaDecodes = 0;
    for (LONG i = 1; i < 12; ++i) ASSERT_EQ(bitsOf(AVIStreamGetFrame(reader.p, i)), a[i]);
    EXPECT_EQ(deltaDecodes.load(), 11);
}

TEST_F(FrameReaderTest, EditsAcrossKeyFramesGiveTheRightPictures) {
    auto a = pictures(16, 100);
    auto b = pictures(10, 500);
    writeDeltaFile(folder / "a.avi", a, 4);
    writeDeltaFile(folder / "b.avi", b, 5);
    FileRef fa, fb;
    std::vector<StreamRef> sa, sb;
    ASSERT_EQ(openStreams(folder / "a.avi", OF_READ, fa, sa), AVIERR_OK);
    ASSERT_EQ(openStreams(folder / "b.avi", OF_READ, fb, sb), AVIERR_OK);
    StreamRef e;
    ASSERT_EQ(CreateEditableStream(e.put(), sa[0].p), AVIERR_OK);
    std::vector<std::vector<uint8_t>> model = a;
    // Cut 3..8, across the key frame at 4: frame 9 (a delta) now follows frame 2.
    LONG start = 3, length = 6;
    ASSERT_EQ(EditStreamCut(e.p, &start, &length, nullptr), AVIERR_OK);
    model.erase(model.begin() + 3, model.begin() + 9);
    // Frames 6..8 of the other stream, starting between its key frames, in the middle.
    LONG pos = 5, pasted = 0;
    ASSERT_EQ(EditStreamPaste(e.p, &pos, &pasted, sb[0].p, 6, 3), AVIERR_OK);
    model.insert(model.begin() + 5, b.begin() + 6, b.begin() + 9);
    // And the stream's own frame 1 again at the end.
    pos = static_cast<LONG>(model.size());
    ASSERT_EQ(EditStreamPaste(e.p, &pos, &pasted, sa[0].p, 1, 1), AVIERR_OK);
    model.push_back(a[1]);

    FrameReaderRef reader(AVIStreamGetFrameOpen(e.p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    ASSERT_EQ(AVIStreamLength(e.p), static_cast<LONG>(model.size()));
    for (LONG i = 0; i < AVIStreamLength(e.p); ++i) {
        const void* dib = AVIStreamGetFrame(reader.p, i);
        ASSERT_NE(dib, nullptr) << i;
        EXPECT_EQ(bitsOf(dib), model[i]) << "frame " << i;
    }
    std::mt19937 random(7);
    for (int n = 0; n < 40; ++n) {
        LONG i = static_cast<LONG>(random() % model.size());
        ASSERT_EQ(bitsOf(AVIStreamGetFrame(reader.p, i)), model[i]) << "frame " << i;
    }
    // The reader follows edits made while it is open.
    start = 0, length = 2;
    ASSERT_EQ(EditStreamCut(e.p, &start, &length, nullptr), AVIERR_OK);
    model.erase(model.begin(), model.begin() + 2);
    for (LONG i = 0; i < AVIStreamLength(e.p); ++i)
        ASSERT_EQ(bitsOf(AVIStreamGetFrame(reader.p, i)), model[i]) << "frame " << i;
    EXPECT_EQ(AVIStreamGetFrame(reader.p, static_cast<LONG>(model.size())), nullptr);
}

// A 24-bit 3x2 bottom-up picture with known pixels, and what other depths make of it.
class FrameFormatTest : public FrameReaderTest {
  protected:
    void SetUp() override {
        FrameReaderTest::SetUp();
        FixtureStream v = videoFixture(0, 3, 2);
        // Rows bottom-up, 9 bytes each, padded to 12.
        pixel = {{0x10, 0x20, 0x30}, {0xFF, 0x00, 0x80}, {0x08, 0x10, 0x18},
                 {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x7F, 0x3F, 0x1F}};
        std::vector<uint8_t> frame(24, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                std::memcpy(frame.data() + 12 * y + 3 * x, pixel[3 * y + x].data(), 3);
        v.chunks = {frame, {}, frame};
        writeBytes(folder / "rgb.avi", buildAvi({v}, {}));
        ASSERT_EQ(openStreams(folder / "rgb.avi", OF_READ, file, s), AVIERR_OK);
        original = frame;
    }
    std::vector<std::array<uint8_t, 3>> pixel;  // bottom row first
    std::vector<uint8_t> original;
    FileRef file;
    std::vector<StreamRef> s;
};

TEST_F(FrameFormatTest, OwnFormatIsTheStreamsAndEmptyFramesRepeat) {
    FrameReaderRef reader(AVIStreamGetFrameOpen(s[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    const void* dib = AVIStreamGetFrame(reader.p, 0);
    ASSERT_NE(dib, nullptr);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, 3);
    EXPECT_EQ(h->biHeight, 2);
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(h->biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(h->biSizeImage, 24u);
    EXPECT_EQ(bitsOf(dib), original);
    // Frame 1 is empty: it shows frame 0 again.
    dib = AVIStreamGetFrame(reader.p, 1);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(bitsOf(dib), original);
}

TEST_F(FrameFormatTest, RequestedDepthsAndRowOrders) {
    struct Wanted {
        WORD bits;
        int32_t height;
    };
    for (Wanted w : {Wanted{32, 2}, Wanted{16, 2}, Wanted{24, -2}, Wanted{32, -2}}) {
        BITMAPINFOHEADER want = bitmapHeader(3, w.height, w.bits);
        FrameReaderRef reader(AVIStreamGetFrameOpen(s[0].p, &want));
        ASSERT_NE(reader.p, nullptr) << w.bits;
        const void* dib = AVIStreamGetFrame(reader.p, 2);
        ASSERT_NE(dib, nullptr);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
        EXPECT_EQ(h->biBitCount, w.bits);
        EXPECT_EQ(h->biHeight, w.height);
        const uint8_t* bits = static_cast<const uint8_t*>(dib) + 40;
        const size_t stride = (3 * w.bits / 8 + 3) / 4 * 4;
        for (int y = 0; y < 2; ++y) {
            // Memory row of picture row y counted from the bottom.
            int row = w.height < 0 ? 1 - y : y;
            for (int x = 0; x < 3; ++x) {
                const uint8_t* p = bits + row * stride + x * w.bits / 8;
                const auto& bgr = pixel[3 * y + x];
                if (w.bits == 16) {
                    uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
                    EXPECT_EQ(v, ((bgr[2] >> 3) << 10) | ((bgr[1] >> 3) << 5) | (bgr[0] >> 3));
                } else {
                    EXPECT_EQ(p[0], bgr[0]);
                    EXPECT_EQ(p[1], bgr[1]);
                    EXPECT_EQ(p[2], bgr[2]);
                }
            }
        }
    }
    FrameReaderRef best(AVIStreamGetFrameOpen(
        s[0].p, reinterpret_cast<LPBITMAPINFOHEADER>(AVIGETFRAMEF_BESTDISPLAYFMT)));
    ASSERT_NE(best.p, nullptr);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(best.p, 0))->biBitCount, 32);
    // No quantising to a palette, no scaling.
    BITMAPINFOHEADER eight = bitmapHeader(3, 2, 8);
    EXPECT_EQ(AVIStreamGetFrameOpen(s[0].p, &eight), nullptr);
    BITMAPINFOHEADER bigger = bitmapHeader(6, 4, 24);
    EXPECT_EQ(AVIStreamGetFrameOpen(s[0].p, &bigger), nullptr);
}

TEST_F(FrameFormatTest, CallerBuffer) {
    FrameReaderRef reader(AVIStreamGetFrameOpen(s[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    BITMAPINFOHEADER want = bitmapHeader(3, 2, 32);
    std::vector<uint8_t> buffer(24, 0xEE);
    ASSERT_EQ(reader.p->SetFormat(&want, buffer.data(), 0, 0, 3, 2), AVIERR_OK);
    const void* dib = AVIStreamGetFrame(reader.p, 0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER*>(dib)->biBitCount, 32);
    EXPECT_EQ(buffer[0], pixel[0][0]);
    EXPECT_EQ(buffer[4 * 4 + 2], pixel[4][2]);
    BITMAPINFOHEADER eight = bitmapHeader(3, 2, 8);
    EXPECT_EQ(reader.p->SetFormat(&eight, nullptr, 0, 0, 3, 2), AVIERR_BADFORMAT);
    // The reader still works in the format it had.
    EXPECT_NE(AVIStreamGetFrame(reader.p, 2), nullptr);
}

TEST_F(FrameFormatTest, SourcesOfDifferentDepthsMeetIn24Bits) {
    FixtureStream paletted = videoFixture(0, 3, 2);
    paletted.format = bitmapFormatBytes(3, 2, 8, BI_RGB, 256);
    paletted.chunks = {{1, 2, 3, 0, 4, 5, 6, 0}};
    writeBytes(folder / "pal.avi", buildAvi({paletted}, {}));
    FileRef pf;
    std::vector<StreamRef> ps;
    ASSERT_EQ(openStreams(folder / "pal.avi", OF_READ, pf, ps), AVIERR_OK);
    StreamRef e;
    ASSERT_EQ(CreateEditableStream(e.put(), s[0].p), AVIERR_OK);
    LONG pos = 1, pasted = 0;
    ASSERT_EQ(EditStreamPaste(e.p, &pos, &pasted, ps[0].p, 0, -1), AVIERR_OK);
    FrameReaderRef reader(AVIStreamGetFrameOpen(e.p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    const void* dib = AVIStreamGetFrame(reader.p, 1);
    ASSERT_NE(dib, nullptr);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    EXPECT_EQ(h->biBitCount, 24);
    const uint8_t* bits = static_cast<const uint8_t*>(dib) + 40;
    // Index 5 of the fixture's colour table: blue 5, green 250, red 35.
    EXPECT_EQ(bits[12 + 3], 5);
    EXPECT_EQ(bits[12 + 4], 250);
    EXPECT_EQ(bits[12 + 5], 35);
    EXPECT_EQ(bitsOf(AVIStreamGetFrame(reader.p, 0)), original);
}

// 16-bit pictures in each layout they come in, asked for at 24 and 32 bits and mixed into a
// 24-bit edit: every pixel keeps its colour, so red and blue may not trade places.
TEST_F(FrameFormatTest, SixteenBitPicturesKeepTheirColoursAtDeeperDepths) {
    struct Layout {
        const char* name;
        uint32_t compression;
        uint32_t masks[3];  // red, green, blue
    } layouts[] = {{"5-5-5 plain", BI_RGB, {0x7C00, 0x03E0, 0x001F}},
                   {"5-5-5 fields", BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
                   {"5-6-5 fields", BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}}};
    // Each pixel as fractions of full scale, bottom row first: pure red, green and blue, white,
    // black, and full red with half blue.
    const int fullOf[6][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {2, 2, 2}, {0, 0, 0}, {2, 0, 1}};
    auto maxOf = [](uint32_t mask) {
        while (!(mask & 1)) mask >>= 1;
        return mask;
    };
    auto shiftOf = [](uint32_t mask) {
        int n = 0;
        while (!((mask >> n) & 1)) ++n;
        return n;
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        uint32_t levels[6][3];
        std::vector<uint8_t> frame(16, 0);  // 3 pixels of 2 bytes, rows padded to 8
        for (int i = 0; i < 6; ++i) {
            uint32_t v = 0;
            for (int c = 0; c < 3; ++c) {
                levels[i][c] = maxOf(l.masks[c]) * fullOf[i][c] / 2;
                v |= levels[i][c] << shiftOf(l.masks[c]);
            }
            frame[8 * (i / 3) + 2 * (i % 3)] = static_cast<uint8_t>(v);
            frame[8 * (i / 3) + 2 * (i % 3) + 1] = static_cast<uint8_t>(v >> 8);
        }
        FixtureStream v16 = videoFixture(0, 3, 2);
        v16.format = bitmapFormatBytes(3, 2, 16, l.compression);
        if (l.compression == BI_BITFIELDS)
            for (uint32_t m : l.masks)
                for (int b = 0; b < 4; ++b)
                    v16.format.push_back(static_cast<uint8_t>(m >> (8 * b)));
        v16.chunks = {frame};
        writeBytes(folder / "16.avi", buildAvi({v16}, {}));
        FileRef f16;
        std::vector<StreamRef> s16;
        ASSERT_EQ(openStreams(folder / "16.avi", OF_READ, f16, s16), AVIERR_OK);

        // Checks a whole 3x2 bottom-up picture of `bits` bits against the levels.
        auto expectPicture = [&](const void* dib, WORD bits) {
            ASSERT_NE(dib, nullptr);
            ASSERT_EQ(static_cast<const BITMAPINFOHEADER*>(dib)->biBitCount, bits);
            const uint8_t* px = static_cast<const uint8_t*>(dib) + 40;
            const size_t stride = (3 * bits / 8 + 3) / 4 * 4;
            for (int i = 0; i < 6; ++i) {
                const uint8_t* p = px + stride * (i / 3) + (i % 3) * bits / 8;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t max = maxOf(l.masks[c]);
                    const int want = static_cast<int>((levels[i][c] * 255 + max / 2) / max);
                    // Memory order is blue, green, red.
                    EXPECT_EQ(p[2 - c], want) << "pixel " << i << " channel "
                                              << "rgb"[c];
                }
            }
        };
        for (WORD bits : {WORD{24}, WORD{32}}) {
            SCOPED_TRACE(bits);
            BITMAPINFOHEADER want = bitmapHeader(3, 2, bits);
            FrameReaderRef reader(AVIStreamGetFrameOpen(s16[0].p, &want));
            ASSERT_NE(reader.p, nullptr);
            expectPicture(AVIStreamGetFrame(reader.p, 0), bits);
        }
        // A 24-bit movie with the 16-bit picture pasted in as its frame 1.
        StreamRef e;
        ASSERT_EQ(CreateEditableStream(e.put(), s[0].p), AVIERR_OK);
        LONG pos = 1, pasted = 0;
        ASSERT_EQ(EditStreamPaste(e.p, &pos, &pasted, s16[0].p, 0, -1), AVIERR_OK);
        FrameReaderRef reader(AVIStreamGetFrameOpen(e.p, nullptr));
        ASSERT_NE(reader.p, nullptr);
        expectPicture(AVIStreamGetFrame(reader.p, 1), 24);
        EXPECT_EQ(bitsOf(AVIStreamGetFrame(reader.p, 0)), original);
    }
}

TEST_F(FrameFormatTest, PalettedFramesCarryTheirWholeColourTable) {
    FixtureStream paletted = videoFixture(0, 3, 2);
    paletted.format = bitmapFormatBytes(3, 2, 8, BI_RGB, 16);
    paletted.chunks = {{1, 2, 3, 0, 4, 5, 6, 0}};
    writeBytes(folder / "pal.avi", buildAvi({paletted}, {}));
    FileRef pf;
    std::vector<StreamRef> ps;
    ASSERT_EQ(openStreams(folder / "pal.avi", OF_READ, pf, ps), AVIERR_OK);
    FrameReaderRef reader(AVIStreamGetFrameOpen(ps[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(reader.p, 0));
    ASSERT_NE(dib, nullptr);
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    // Bits follow 256 colours, as readers of packed DIBs expect of 8-bit pictures.
    EXPECT_EQ(h->biClrUsed, 256u);
    EXPECT_EQ(dib[40 + 4 * 5 + 1], 250);
    EXPECT_EQ(dib[40 + 4 * 200], 0);
    EXPECT_EQ(dib[40 + 1024 + 4], 4);
}

TEST_F(FrameFormatTest, WhatHasNoPictureGetsNoReader) {
    ScratchFolder f;
    // A handler no codec has.
    FixtureStream unknown = videoFixture(2, 3, 2);
    unknown.format = bitmapFormatBytes(3, 2, 24, MAKEFOURCC('N', 'O', 'N', 'E'));
    writeBytes(f / "m.avi", buildAvi({unknown, audioFixture(1, 10)}, {}));
    FileRef mf;
    std::vector<StreamRef> ms;
    ASSERT_EQ(openStreams(f / "m.avi", OF_READ, mf, ms), AVIERR_OK);
    EXPECT_EQ(AVIStreamGetFrameOpen(ms[0].p, nullptr), nullptr);
    EXPECT_EQ(AVIStreamGetFrameOpen(ms[1].p, nullptr), nullptr);
    // A known codec whose frames are not pictures of it: a reader, but no frames.
    FixtureStream mjpeg = videoFixture(2, 3, 2);
    mjpeg.format = bitmapFormatBytes(3, 2, 24, MAKEFOURCC('M', 'J', 'P', 'G'));
    writeBytes(f / "j.avi", buildAvi({mjpeg}, {}));
    FileRef jf;
    std::vector<StreamRef> js;
    ASSERT_EQ(openStreams(f / "j.avi", OF_READ, jf, js), AVIERR_OK);
    FrameReaderRef junk(AVIStreamGetFrameOpen(js[0].p, nullptr));
    ASSERT_NE(junk.p, nullptr);
    EXPECT_EQ(AVIStreamGetFrame(junk.p, 0), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(junk.p, 1), nullptr);
    FrameReaderRef reader(AVIStreamGetFrameOpen(s[0].p, nullptr));
    EXPECT_EQ(AVIStreamGetFrame(reader.p, 3), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(reader.p, -1), nullptr);
    EXPECT_EQ(reader.p->Begin(0, 3, 1000), AVIERR_OK);
    EXPECT_EQ(reader.p->End(), AVIERR_OK);
}

TEST_F(FrameFormatTest, HeightWithoutAPositiveFormGetsNoReader) {
    ScratchFolder f;
    FixtureStream odd = videoFixture(1, 3, 2);
    odd.format = bitmapFormatBytes(3, 2, 24);
    wr32(odd.format.data() + 8, 0x80000000u);  // biHeight INT32_MIN
    writeBytes(f / "odd.avi", buildAvi({odd}, {}));
    FileRef of;
    std::vector<StreamRef> os;
    ASSERT_EQ(openStreams(f / "odd.avi", OF_READ, of, os), AVIERR_OK);
    EXPECT_EQ(AVIStreamGetFrameOpen(os[0].p, nullptr), nullptr);
    EXPECT_EQ(AVIStreamGetFrameOpen(
                  os[0].p, reinterpret_cast<LPBITMAPINFOHEADER>(AVIGETFRAMEF_BESTDISPLAYFMT)),
              nullptr);
    BITMAPINFOHEADER want = bitmapHeader(0, 0, 32);
    EXPECT_EQ(AVIStreamGetFrameOpen(os[0].p, &want), nullptr);
}

}  // namespace
}  // namespace vfwtest
