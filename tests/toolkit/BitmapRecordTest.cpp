/*
 * Checks the KrBitmap record itself: its memory layout, storage, pixel and palette access, copying
 * and release. Most tests use the Bitmap wrapper, while those about layout or ownership handle
 * plain KrBitmap records, which must be freed by hand. A record can be duplicated byte for byte,
 * so several may point at the same pixels; the later tests fix which calls may release them.
 * Refused calls are checked for their result and, where it matters, for leaving the record as it
 * was.
 */
#include <gtest/gtest.h>
#include <krkrn10n.h>
#include <string.h>

#include "BitmapFixtures.h"

namespace {

using krtest::Bitmap;

// What the importing library reads: 32-bit words three to five and bit 0 of byte 32.
struct ImportView {
    int32_t width, height, bitsPerPixel;
    bool allocated;
};
// Reads the record by offset instead of by field name, so moving a field in KrBitmap fails the
// test even though code using the names would still compile. The words are at bytes 8, 12 and 16.
ImportView importView(const KrBitmap* bitmap) {
    const auto* words = reinterpret_cast<const int32_t*>(bitmap);
    const auto* bytes = reinterpret_cast<const uint8_t*>(bitmap);
    return {words[2], words[3], words[4], (bytes[32] & 1) != 0};
}

TEST(BitmapRecord, InitEmptyAndWithStorage) {
    KrBitmap record;
    // The fill byte 0xCD has bit 0 set, so byte 32 claims that storage is allocated. Init must not
    // believe it and release the wild pointer.
    memset(&record, 0xCD, sizeof record);  // as a caller's uninitialised record would be
    // All three zeros ask for an empty record. A zero in just one place is refused, as
    // RejectsBadGeometry shows.
    ASSERT_EQ(KrBitmapInit(&record, 0, 0, 0), KR_OK);
    ImportView empty = importView(&record);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_EQ(empty.bitsPerPixel, 0);
    EXPECT_FALSE(empty.allocated);

    ASSERT_EQ(KrBitmapInit(&record, 7, 3, 24), KR_OK);
    ImportView full = importView(&record);
    EXPECT_EQ(full.width, 7);
    EXPECT_EQ(full.height, 3);
    EXPECT_EQ(full.bitsPerPixel, 24);
    EXPECT_TRUE(full.allocated);
    EXPECT_EQ(record.bytesPerLine, 24);  // 21 bytes padded to whole words
    // The last pixel of the last row reads 0, so new storage is cleared to its end.
    EXPECT_EQ(krtest::pixel(&record, 6, 2), 0u);

    // A plain record has no destructor, so the storage made by the second Init must be released
    // here.
    ASSERT_EQ(KrBitmapFree(&record), KR_OK);
    EXPECT_FALSE(importView(&record).allocated);
    EXPECT_EQ(KrBitmapFree(&record), KR_OK);  // freeing an empty record is harmless
}

TEST(BitmapRecord, RejectsBadGeometry) {
    // Each case breaks one rule: zero or negative sides, a depth that is not supported, or, in the
    // last one, a pixel size far beyond what 32 bits can count.
    struct Case {
        int32_t w, h, bpp;
    } cases[] = {{0, 5, 24}, {5, 0, 24}, {-1, 5, 24},
                 {5, -3, 8}, {5, 5, 0},  {5, 5, 2},
                 {5, 5, 12}, {5, 5, 64}, {0x7FFFFFFF, 0x7FFFFFFF, 32}};
    for (const Case& c : cases) {
        Bitmap b;
        EXPECT_EQ(KrBitmapInit(b.get(), c.w, c.h, c.bpp), KR_INVALID_PARAM)
            << c.w << "x" << c.h << "x" << c.bpp;
        EXPECT_EQ(KrBitmapAllocate(b.get(), c.w, c.h, c.bpp, KR_ROWS_BOTTOM_UP), KR_INVALID_PARAM);
        // A refused call must not leave the record claiming storage it never got.
        EXPECT_FALSE(b->flags & KR_BITMAP_ALLOCATED);
    }
    Bitmap b;
    EXPECT_EQ(KrBitmapAllocate(b.get(), 4, 4, 24, 2), KR_INVALID_PARAM);  // unknown row order
    // The geometry is the valid request for an empty record, so only the null pointer can be the
    // reason for refusal.
    EXPECT_EQ(KrBitmapInit(nullptr, 0, 0, 0), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapAllocate(nullptr, 4, 4, 24, KR_ROWS_BOTTOM_UP), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapFree(nullptr), KR_INVALID_PARAM);
}

TEST(BitmapRecord, PixelsAddressedFromTheTopInBothRowOrders) {
    for (int order : {KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN}) {
        Bitmap b;
        // Three pixels take 9 bytes, padded to 12 per row. With two rows, bits + bytesPerLine is
        // the second stored row, which is the top one when the order is bottom-up.
        ASSERT_EQ(KrBitmapAllocate(b.get(), 3, 2, 24, order), KR_OK);
        ASSERT_EQ(KrBitmapSetPixel(b.get(), 1, 0, 0x112233), KR_OK);
        // The top row is the last stored row of a bottom-up record.
        const uint8_t* stored = b->bits + (order == KR_ROWS_TOP_DOWN ? 0 : b->bytesPerLine);
        // Pixel 1 starts at byte 3, and the bytes run blue, green, red, so 0x112233 is stored as
        // 0x33, 0x22, 0x11.
        EXPECT_EQ(stored[3], 0x33);
        EXPECT_EQ(stored[5], 0x11);
        EXPECT_EQ(KrBitmapRow(b.get(), 0), stored);
    }
}

TEST(BitmapRecord, PixelValuesAndColoursAtEveryDepth) {
    for (int bpp : krtest::kDepths) {
        Bitmap b;
        // At 1 bit nine pixels spill into a second byte, and at 4 bits the ninth sits alone in the
        // fifth, so the addressing of pixels within bytes is covered.
        ASSERT_EQ(KrBitmapAllocate(b.get(), 9, 2, bpp, KR_ROWS_BOTTOM_UP), KR_OK);
        if (bpp <= 8) {
            RGBQUAD palette[2] = {{1, 2, 3, 0}, {0x10, 0x20, 0x30, 0}};
            ASSERT_EQ(KrBitmapSetPalette(b.get(), palette, 2), KR_OK);
            EXPECT_EQ(b->paletteSize, 2);
        }
        for (int x = 0; x < 9; ++x) ASSERT_EQ(KrBitmapSetPixel(b.get(), x, 1, x & 1), KR_OK);
        // The palette has two entries, yet the largest index of the depth is accepted: SetPixel is
        // limited by the bits per pixel, not by paletteSize.
        ASSERT_EQ(KrBitmapSetPixel(b.get(), 8, 0, krtest::maxValue(bpp)), KR_OK);
        for (int x = 0; x < 9; ++x) EXPECT_EQ(krtest::pixel(b.get(), x, 1), uint32_t(x & 1)) << bpp;
        EXPECT_EQ(krtest::pixel(b.get(), 8, 0), krtest::maxValue(bpp)) << bpp;
        EXPECT_EQ(krtest::pixel(b.get(), 7, 0), 0u) << bpp;  // neighbours untouched
    }
    Bitmap b16;
    ASSERT_EQ(KrBitmapAllocate(b16.get(), 1, 1, 16, KR_ROWS_BOTTOM_UP), KR_OK);
    ASSERT_EQ(KrBitmapSetPixel(b16.get(), 0, 0, (31 << 10) | (16 << 5) | 1), KR_OK);
    // Five bits become eight by repeating the top bits below: 31 gives 255, 16 gives 128 + 4 =
    // 0x84, and 1 gives 8.
    EXPECT_EQ(krtest::colour(b16.get(), 0, 0), 0xFF8408u);  // 5 bits widened by replication
    Bitmap b8;
    ASSERT_EQ(KrBitmapAllocate(b8.get(), 1, 1, 8, KR_ROWS_BOTTOM_UP), KR_OK);
    // RGBQUAD lists blue first, so these bytes read as 0x102030. The pixel was never set and
    // relies on new storage being zero, which selects entry 0.
    RGBQUAD entry = {0x30, 0x20, 0x10, 0};
    ASSERT_EQ(KrBitmapSetPalette(b8.get(), &entry, 1), KR_OK);
    EXPECT_EQ(krtest::colour(b8.get(), 0, 0), 0x102030u);
}

TEST(BitmapRecord, PixelAccessRejectsBadInput) {
    Bitmap b;
    ASSERT_EQ(KrBitmapAllocate(b.get(), 4, 4, 8, KR_ROWS_BOTTOM_UP), KR_OK);
    uint32_t v;
    // One step outside each of the four edges of a 4 by 4 picture.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}}) {
        EXPECT_EQ(KrBitmapGetPixel(b.get(), x, y, &v), KR_INVALID_PARAM);
        EXPECT_EQ(KrBitmapSetPixel(b.get(), x, y, 0), KR_INVALID_PARAM);
        EXPECT_EQ(KrBitmapGetColour(b.get(), x, y, &v), KR_INVALID_PARAM);
    }
    EXPECT_EQ(KrBitmapRow(b.get(), 4), nullptr);
    EXPECT_EQ(KrBitmapSetPixel(b.get(), 0, 0, 256), KR_INVALID_PARAM);  // no such index
    EXPECT_EQ(KrBitmapGetPixel(b.get(), 0, 0, nullptr), KR_INVALID_PARAM);
    // Has 257 real entries, so even a call that wrongly accepted the count would read inside the
    // array. Valid counts run from 1 to 256.
    RGBQUAD palette[257] = {};
    EXPECT_EQ(KrBitmapSetPalette(b.get(), palette, 257), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapSetPalette(b.get(), palette, 0), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapSetPalette(b.get(), nullptr, 1), KR_INVALID_PARAM);

    Bitmap empty, truecolour;
    EXPECT_EQ(KrBitmapGetPixel(empty.get(), 0, 0, &v), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapGetPixel(nullptr, 0, 0, &v), KR_INVALID_PARAM);
    ASSERT_EQ(KrBitmapAllocate(truecolour.get(), 1, 1, 24, KR_ROWS_BOTTOM_UP), KR_OK);
    // A 24-bit record holds colours directly and takes no palette.
    EXPECT_EQ(KrBitmapSetPalette(truecolour.get(), palette, 1), KR_INVALID_PARAM);
}

TEST(BitmapRecord, CopyIsIndependent) {
    for (int bpp : krtest::kDepths) {
        for (int order : {KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN}) {
            Bitmap source, copy;
            krtest::makeRandom(source.get(), 11, 6, bpp, order, 100 + bpp);
            ASSERT_EQ(KrBitmapCopy(copy.get(), source.get()), KR_OK);
            EXPECT_TRUE(krtest::samePixels(copy.get(), source.get()));
            EXPECT_EQ(copy->rowOrder, order);
            EXPECT_EQ(copy->paletteSize, source->paletteSize);
            // Compares the whole table of 256 entries, including those beyond paletteSize.
            EXPECT_EQ(memcmp(copy->palette, source->palette, 256 * sizeof(RGBQUAD)), 0);
            EXPECT_NE(copy->bits, source->bits);

            uint32_t before = krtest::pixel(source.get(), 3, 3);
            // Flipping bit 0 gives a different value that is valid at each depth, even at 1 bit.
            ASSERT_EQ(KrBitmapSetPixel(copy.get(), 3, 3, before ^ 1), KR_OK);
            EXPECT_EQ(krtest::pixel(source.get(), 3, 3), before);
            ASSERT_EQ(KrBitmapFree(source.get()), KR_OK);
            EXPECT_EQ(krtest::pixel(copy.get(), 3, 3), before ^ 1);  // survives its source
        }
    }
}

TEST(BitmapRecord, CopyRejectsMissingImageAndKeepsDestination) {
    Bitmap empty, destination;
    // The destination already holds a picture, so a refused copy that released or cleared it first
    // would show in the pixel check below.
    ASSERT_EQ(KrBitmapAllocate(destination.get(), 2, 2, 24, KR_ROWS_BOTTOM_UP), KR_OK);
    ASSERT_EQ(KrBitmapSetPixel(destination.get(), 1, 1, 0xABCDEF), KR_OK);
    EXPECT_EQ(KrBitmapCopy(destination.get(), empty.get()), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapCopy(destination.get(), nullptr), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapCopy(nullptr, destination.get()), KR_INVALID_PARAM);
    EXPECT_EQ(krtest::pixel(destination.get(), 1, 1), 0xABCDEFu);

    // A record whose fields were tampered with is not read past its storage.
    KrBitmap forged = destination.record;
    // The storage holds 2 rows while the record now claims 1000, so the copy has to check the
    // fields against what was really allocated. The forged record shares its pixels with the
    // destination and must not be freed.
    forged.height = 1000;
    EXPECT_EQ(KrBitmapCopy(empty.get(), &forged), KR_INVALID_PARAM);
}

// Filling a record releases what it held itself, ignores garbage, and never frees storage that
// belongs to another record (the sanitizer run turns a mistake here into a failure).
TEST(BitmapRecord, FillingAndFreeingAreSafeWithForeignContents) {
    Bitmap source;
    krtest::makeRandom(source.get(), 5, 5, 24, KR_ROWS_BOTTOM_UP, 1);

    KrBitmap garbage;
    // Bit 0 of 0x5A is clear, unlike the 0xCD used for Init, so byte 32 says that nothing is
    // allocated while the pointer and sizes are nonsense.
    memset(&garbage, 0x5A, sizeof garbage);
    EXPECT_EQ(KrBitmapFree(&garbage), KR_OK);  // nothing of ours in it: just emptied
    memset(&garbage, 0x5A, sizeof garbage);
    ASSERT_EQ(KrBitmapCopy(&garbage, source.get()), KR_OK);
    ASSERT_EQ(KrBitmapCopy(&garbage, source.get()), KR_OK);  // the first copy is released
    EXPECT_TRUE(krtest::samePixels(&garbage, source.get()));

    KrBitmap byteCopy = garbage;  // shares storage without owning it
    Bitmap other;
    krtest::makeRandom(other.get(), 2, 2, 8, KR_ROWS_BOTTOM_UP, 2);
    // The byte copy carries the same pointer and flags as the owner, yet filling it must not
    // release that storage, because garbage still uses it. From here on it has storage of its own.
    ASSERT_EQ(KrBitmapCopy(&byteCopy, other.get()), KR_OK);
    EXPECT_TRUE(krtest::samePixels(&garbage, source.get()));  // still intact

    KrBitmap alias = garbage;
    EXPECT_EQ(KrBitmapFree(&alias), KR_OK);  // an explicit free releases the shared storage
    uint32_t v;
    // This record still holds the old pointer and sizes, so its own fields cannot reveal that the
    // pixels were released through the alias.
    EXPECT_EQ(KrBitmapGetPixel(&garbage, 0, 0, &v), KR_INVALID_PARAM);  // seen as gone
    EXPECT_EQ(KrBitmapFree(&garbage), KR_OK);                           // no double free
    // Releases the pixels that byteCopy received from other, which the two frees above did not
    // touch.
    EXPECT_EQ(KrBitmapFree(&byteCopy), KR_OK);
}

}  // namespace
