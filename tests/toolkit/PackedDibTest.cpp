/*
 * Checks reading packed DIBs into bitmap records and writing records back as packed DIBs. The
 * fixtures build a DIB as plain bytes from a DibSpec, those bytes are copied into a global memory
 * block, and the record read from it is compared with the bytes or with another record. The
 * parameterised tests cover good input at each depth in both row orders, and the later ones take
 * short colour tables, other headers, damaged input and bad arguments. Tests share no state: each
 * handle is held by a Global, which frees it when its scope ends.
 */
#include <gtest/gtest.h>
#include <host/dib.h>
#include <host/kernel.h>
#include <krkrn10n.h>
#include <string.h>

#include "BitmapFixtures.h"

namespace {

using krtest::Bitmap;
using krtest::Dib;
using krtest::DibSpec;

// Frees a global memory handle at the end of the scope.
struct Global {
    HGLOBAL handle;
    // Takes ownership, and accepts null so that a failed conversion can be wrapped before it is
    // checked. It must not be copied, as both copies would free the same handle.
    explicit Global(HGLOBAL h) : handle(h) {}
    ~Global() {
        if (handle != nullptr) GlobalFree(handle);
    }
};

// Compares sizes before pixels, so the loops stay inside the record. A failed ASSERT here leaves
// only this helper; the calling test carries on.
void expectMatchesDib(const KrBitmap* b, const Dib& dib, const DibSpec& s) {
    ASSERT_EQ(b->width, s.width);
    ASSERT_EQ(b->height, s.height);
    ASSERT_EQ(b->bitsPerPixel, s.bpp);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            ASSERT_EQ(krtest::pixel(b, x, y), krtest::dibPixel(dib, s, x, y)) << x << "," << y;
    if (s.bpp <= 8) {
        // A clrUsed of 0 stands for a full table, and larger counts are capped at what the depth
        // can index: at 4 bits, 0 gives 16 entries and 5 gives 5.
        uint32_t entries = std::min<uint32_t>(s.clrUsed ? s.clrUsed : 1u << s.bpp, 1u << s.bpp);
        EXPECT_EQ(b->paletteSize, static_cast<int32_t>(entries));
        EXPECT_EQ(memcmp(b->palette, dib.bytes.data() + s.headerSize, 4 * entries), 0);
    }
}

class PackedDibDepths : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// A DIB laid out by hand, read, written and read again keeps every pixel.
TEST_P(PackedDibDepths, RoundTripKeepsEveryPixel) {
    auto [bpp, topDown] = GetParam();
    DibSpec s;
    s.bpp = bpp;
    s.topDown = topDown;
    Dib dib = krtest::makeDib(s);
    Global handle(krtest::toGlobal(dib.bytes));
    Bitmap first;
    ASSERT_EQ(KrBitmapFromPackedDib(first.get(), handle.handle), KR_OK);
    expectMatchesDib(first.get(), dib, s);
    EXPECT_EQ(first->rowOrder, topDown ? KR_ROWS_TOP_DOWN : KR_ROWS_BOTTOM_UP);

    // The writers share one signature, so a single loop can run both. Only pixels and colours are
    // compared with the first record, not row order, because a written DIB is bottom-up even when
    // its source was top-down.
    for (auto toDib : {KrBitmapToPackedDib, KrBitmapToPackedDibSized}) {
        Global out(toDib(first.get()));
        ASSERT_NE(out.handle, nullptr);
        Bitmap second;
        ASSERT_EQ(KrBitmapFromPackedDib(second.get(), out.handle), KR_OK);
        EXPECT_TRUE(krtest::samePixels(second.get(), first.get()));
        EXPECT_TRUE(krtest::sameColours(second.get(), first.get()));
    }
}

// Records of either row order go to a DIB and back unchanged.
TEST_P(PackedDibDepths, RecordToDibAndBack) {
    auto [bpp, topDown] = GetParam();
    Bitmap source;
    // A width of 17 makes most rows end in padding: at 24 bits, 51 bytes of pixels are padded to
    // 52. A reader or writer that ignored the padding would shift the rows after the first.
    krtest::makeRandom(source.get(), 17, 4, bpp, topDown ? KR_ROWS_TOP_DOWN : KR_ROWS_BOTTOM_UP,
                       bpp * 3 + topDown);
    Global dib(KrBitmapToPackedDib(source.get()));
    ASSERT_NE(dib.handle, nullptr);
    Bitmap back;
    ASSERT_EQ(KrBitmapFromPackedDib(back.get(), dib.handle), KR_OK);
    EXPECT_TRUE(krtest::samePixels(back.get(), source.get()));
    EXPECT_TRUE(krtest::sameColours(back.get(), source.get()));
}

// The DIB is the form the importing library reads: 40-byte header, bottom-up rows, a full
// colour table at palette depths, bits at 40 + 4 * 2^bits (or 40 above 8 bits).
TEST_P(PackedDibDepths, WrittenLayout) {
    auto [bpp, topDown] = GetParam();
    Bitmap source;
    krtest::makeRandom(source.get(), 10, 3, bpp, topDown ? KR_ROWS_TOP_DOWN : KR_ROWS_BOTTOM_UP, 5);
    // Four bytes for each of 2^bpp colours: 8 bytes at 1 bit, 1024 at 8 bits.
    size_t table = bpp <= 8 ? 4u << bpp : 0;
    size_t stride = krtest::dibStride(10, bpp);
    for (bool sized : {false, true}) {
        Global dib(sized ? KrBitmapToPackedDibSized(source.get())
                         : KrBitmapToPackedDib(source.get()));
        ASSERT_NE(dib.handle, nullptr);
        std::vector<uint8_t> bytes = krtest::globalBytes(dib.handle);
        // A global block may be larger than was asked for, so this is a lower bound. It also keeps
        // the copies and comparisons below inside the vector.
        ASSERT_GE(bytes.size(), 40 + table + stride * 3);
        BITMAPINFOHEADER h;
        memcpy(&h, bytes.data(), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 10);
        // Positive, meaning bottom-up, for sources of either row order.
        EXPECT_EQ(h.biHeight, 3);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, bpp);
        EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(h.biClrUsed * 4, table);
        // The size may be left 0 for uncompressed DIBs; only the sized writer fills it in. At 24
        // bits ten pixels take 32 bytes with padding, so three rows give 96.
        EXPECT_EQ(h.biSizeImage, sized ? stride * 3 : 0u);
        EXPECT_EQ(memcmp(bytes.data() + 40, source->palette, table), 0);
        // Bottom row first.
        EXPECT_EQ(memcmp(bytes.data() + 40 + table, KrBitmapRow(source.get(), 2), stride), 0);
        // KrBitmapRow counts from the top of the picture, so the last stored row, two strides in,
        // must equal row 0. Whole strides are compared, padding included.
        EXPECT_EQ(
            memcmp(bytes.data() + 40 + table + 2 * stride, KrBitmapRow(source.get(), 0), stride),
            0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllDepths, PackedDibDepths,
                         ::testing::Combine(::testing::ValuesIn(krtest::kDepths),
                                            ::testing::Bool()));

TEST(PackedDib, FromDibInMemoryEqualsFromPackedDib) {
    for (int bpp : krtest::kDepths) {
        DibSpec s;
        s.bpp = bpp;
        s.seed = 40 + bpp;
        Dib dib = krtest::makeDib(s);
        Global handle(krtest::toGlobal(dib.bytes));
        Bitmap packed, inMemory;
        ASSERT_EQ(KrBitmapFromPackedDib(packed.get(), handle.handle), KR_OK);
        // The bits may sit anywhere; give them their own buffer.
        std::vector<uint8_t> bits(dib.bytes.begin() + dib.bitsOffset, dib.bytes.end());
        ASSERT_EQ(KrBitmapFromDib(inMemory.get(), dib.header(), bits.data()), KR_OK);
        EXPECT_TRUE(krtest::samePixels(inMemory.get(), packed.get())) << bpp;
        EXPECT_EQ(inMemory->paletteSize, packed->paletteSize);
        // All 256 entries of 4 bytes are compared, so both readers must also agree on the entries
        // beyond paletteSize.
        EXPECT_EQ(memcmp(inMemory->palette, packed->palette, 1024), 0);
    }
}

TEST(PackedDib, ClrUsedIsHonoured) {
    struct Case {
        int bpp;
        // At palette depths this shortens the table. Above 8 bits the table only pushes the bits
        // back: two entries at 24 bits put them 8 bytes further on, and a reader that missed this
        // would take colours for pixels.
        uint32_t clrUsed;
    } cases[] = {{8, 3}, {4, 5}, {1, 1}, {24, 2}, {16, 7}, {32, 1}};
    for (const Case& c : cases) {
        DibSpec s;
        s.bpp = c.bpp;
        s.clrUsed = c.clrUsed;
        Dib dib = krtest::makeDib(s);
        // Keep palette indices inside the short table.
        for (size_t i = dib.bitsOffset; c.bpp == 8 && i < dib.bytes.size(); ++i)
            dib.bytes[i] %= c.clrUsed;
        Global handle(krtest::toGlobal(dib.bytes));
        Bitmap b;
        ASSERT_EQ(KrBitmapFromPackedDib(b.get(), handle.handle), KR_OK) << c.bpp;
        expectMatchesDib(b.get(), dib, s);
        // expectMatchesDib looks at the palette only up to 8 bits, so the unused table is checked
        // here.
        if (c.bpp > 8) {
            EXPECT_EQ(b->paletteSize, 0);
        }
    }
}

TEST(PackedDib, LaterHeaderVersionsAndBitfields) {
    // A 124-byte header: the bits follow the whole header.
    DibSpec v5;
    v5.bpp = 24;
    v5.headerSize = 124;
    Dib dib = krtest::makeDib(v5);
    Global handle(krtest::toGlobal(dib.bytes));
    Bitmap b;
    ASSERT_EQ(KrBitmapFromPackedDib(b.get(), handle.handle), KR_OK);
    expectMatchesDib(b.get(), dib, v5);

    // 5-5-5 and 8-8-8 masks are the plain layouts.
    for (int bpp : {16, 32}) {
        DibSpec s;
        s.bpp = bpp;
        s.compression = BI_BITFIELDS;
        // Masks run red, green, blue. With these the record keeps its 16 or 32 bits, which
        // expectMatchesDib asserts.
        s.masks[0] = bpp == 16 ? 0x7C00 : 0xFF0000;
        s.masks[1] = bpp == 16 ? 0x03E0 : 0xFF00;
        s.masks[2] = bpp == 16 ? 0x001F : 0xFF;
        Dib plain = krtest::makeDib(s);
        Global h(krtest::toGlobal(plain.bytes));
        Bitmap p;
        ASSERT_EQ(KrBitmapFromPackedDib(p.get(), h.handle), KR_OK);
        expectMatchesDib(p.get(), plain, s);
    }

    // 5-6-5 becomes 24-bit colour.
    DibSpec s565;
    s565.bpp = 16;
    // Two 16-bit pixels fill one 4-byte row exactly, so the 4-byte copy below replaces the whole
    // image with no padding to mind.
    s565.width = 2;
    s565.height = 1;
    s565.compression = BI_BITFIELDS;
    s565.masks[0] = 0xF800;
    s565.masks[1] = 0x07E0;
    s565.masks[2] = 0x001F;
    Dib d565 = krtest::makeDib(s565);
    uint16_t pixels[2] = {0xF800 | (63 << 5), 0x001F | (32 << 5)};  // yellow; blue + half green
    memcpy(d565.bytes.data() + d565.bitsOffset, pixels, 4);
    Global h565(krtest::toGlobal(d565.bytes));
    Bitmap b565;
    ASSERT_EQ(KrBitmapFromPackedDib(b565.get(), h565.handle), KR_OK);
    // Six bits of green do not fit a 5-5-5 record, so the depth has to grow.
    EXPECT_EQ(b565->bitsPerPixel, 24);
    EXPECT_EQ(krtest::colour(b565.get(), 0, 0), 0xFFFF00u);
    // Green 32 of 63 scales to 32 * 255 / 63 = 129.5, rounded to 130 or 0x82. A bare shift left by
    // two would give 0x80.
    EXPECT_EQ(krtest::colour(b565.get(), 1, 0), 0x0082FFu);
}

TEST(PackedDib, TruncatedDibsAreRejected) {
    for (int bpp : krtest::kDepths) {
        DibSpec s;
        s.bpp = bpp;
        Dib dib = krtest::makeDib(s);
        // The cuts fall inside the header, one byte short of its 40, at the colour table and one
        // byte before the end. Without a table the third cut leaves no bits at all; taking one off
        // there would only repeat 39.
        size_t cuts[] = {0, 4, 39, dib.bitsOffset - (bpp <= 8 ? 1 : 0), dib.bytes.size() - 1};
        for (size_t size : cuts) {
            if (size == 0) continue;  // GlobalAlloc(0) gives a discarded block: tested below
            Global handle(krtest::toGlobal(dib.bytes, size));
            Bitmap b;
            EXPECT_EQ(KrBitmapFromPackedDib(b.get(), handle.handle), KR_BAD_FORMAT)
                << bpp << " bits cut to " << size;
            EXPECT_FALSE(b->flags & KR_BITMAP_ALLOCATED);
        }
    }
}

TEST(PackedDib, MalformedHeadersAreRejected) {
    struct Case {
        const char* what;
        void (*spoil)(BITMAPINFOHEADER&);
        // Only the huge table is exempt. Its 0x40000000 entries of 4 bytes make 2^32 bytes, which
        // wraps to 0 in 32-bit arithmetic, so the packed reader must not compute the table's end
        // that way.
        bool inMemoryToo = true;  // the in-memory form does not need the table's end
    } cases[] = {
        {"2 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }},
        {"0 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }},
        {"64 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 64; }},
        {"run-length", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }},
        {"bitfields at 8 bits", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
        {"jpeg", [](BITMAPINFOHEADER& h) { h.biCompression = BI_JPEG; }},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -13; }},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"core header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"huge header", [](BITMAPINFOHEADER& h) { h.biSize = 0xFFFFFFFF; }},
        {"huge table", [](BITMAPINFOHEADER& h) { h.biClrUsed = 0x40000000; }, false},
        {"huge image", [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 0x7FFFFFFF; }},
    };
    for (const Case& c : cases) {
        DibSpec s;
        Dib dib = krtest::makeDib(s);
        BITMAPINFOHEADER h;
        memcpy(&h, dib.bytes.data(), sizeof h);
        c.spoil(h);
        // Put back before the block is made, so both readers see the same header with a single
        // thing spoiled.
        memcpy(dib.bytes.data(), &h, sizeof h);
        Global handle(krtest::toGlobal(dib.bytes));
        Bitmap b;
        EXPECT_EQ(KrBitmapFromPackedDib(b.get(), handle.handle), KR_BAD_FORMAT) << c.what;
        if (c.inMemoryToo) {
            EXPECT_EQ(KrBitmapFromDib(b.get(), dib.header(), dib.bytes.data() + dib.bitsOffset),
                      KR_BAD_FORMAT)
                << c.what;
        }
    }
}

TEST(PackedDib, BadArgumentsAndHandles) {
    DibSpec s;
    Dib dib = krtest::makeDib(s);
    Bitmap b;
    // Held as a bare handle because it is freed by hand on the next line; a Global would free it a
    // second time.
    HGLOBAL freed = krtest::toGlobal(dib.bytes);
    GlobalFree(freed);
    EXPECT_EQ(KrBitmapFromPackedDib(b.get(), freed), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapFromPackedDib(b.get(), nullptr), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapFromPackedDib(b.get(), reinterpret_cast<HGLOBAL>(0x1234)), KR_INVALID_PARAM);
    Global empty(GlobalAlloc(GMEM_MOVEABLE, 0));
    // The handle itself is valid but has no memory behind it, so this counts as a bad argument and
    // not as the bad format a truncated DIB gives.
    EXPECT_EQ(KrBitmapFromPackedDib(b.get(), empty.handle), KR_INVALID_PARAM);
    Global good(krtest::toGlobal(dib.bytes));
    EXPECT_EQ(KrBitmapFromPackedDib(nullptr, good.handle), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapFromDib(nullptr, dib.header(), dib.bytes.data()), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapFromDib(b.get(), nullptr, dib.bytes.data()), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapFromDib(b.get(), dib.header(), nullptr), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapToPackedDib(nullptr), nullptr);
    // Relies on each earlier read into b having failed; a successful one placed above would give
    // it an image.
    EXPECT_EQ(KrBitmapToPackedDib(b.get()), nullptr);  // no image
    EXPECT_EQ(KrBitmapToPackedDibSized(b.get()), nullptr);
}

TEST(PackedDib, FailureLeavesRecordAsItWas) {
    Bitmap b;
    krtest::makeRandom(b.get(), 3, 3, 24, KR_ROWS_BOTTOM_UP, 9);
    uint32_t before = krtest::pixel(b.get(), 1, 1);
    DibSpec s;
    Dib dib = krtest::makeDib(s);
    // The header and table are intact and only the last byte is missing, so a reader that changed
    // the record before checking the size would be caught.
    Global cut(krtest::toGlobal(dib.bytes, dib.bytes.size() - 1));
    EXPECT_EQ(KrBitmapFromPackedDib(b.get(), cut.handle), KR_BAD_FORMAT);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(krtest::pixel(b.get(), 1, 1), before);

    // The caller keeps its handle: it is still valid after a successful read.
    Global whole(krtest::toGlobal(dib.bytes));
    ASSERT_EQ(KrBitmapFromPackedDib(b.get(), whole.handle), KR_OK);
    // GlobalSize returns 0 for an invalid handle, so the full size shows that the read did not
    // free the block.
    EXPECT_EQ(GlobalSize(whole.handle), dib.bytes.size());
}

}  // namespace
