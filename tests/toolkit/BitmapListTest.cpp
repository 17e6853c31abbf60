/*
 * Checks the list calls of the krkrn10n bitmap interface: building a list, reading it back,
 * copying it, changing its depth and refusing bad arguments. The tests append seeded or computed
 * pictures to a List, run the call under test and fetch the items into separate Bitmap records to
 * compare. Fetched items are copies, so a test can keep them as a snapshot while it goes on
 * changing the list. Palette conversion loses colours, so it is judged by average error per block,
 * with blockError and nearestEntry, rather than pixel by pixel.
 */
#include <gtest/gtest.h>
#include <krkrn10n.h>

#include <random>
#include <set>

#include "BitmapFixtures.h"

namespace {

using krtest::Bitmap;
using krtest::channel;

// Owns a list handle.
struct List {
    KrBitmapList* handle = nullptr;
    // A failed create is recorded with EXPECT, since a constructor cannot use ASSERT, which
    // returns from the function; the handle then stays as the call left it.
    List() { EXPECT_EQ(KrBitmapListCreate(&handle), KR_OK); }
    // Takes over a handle made elsewhere, such as by KrBitmapListCopy, so the caller must not
    // destroy it as well.
    explicit List(KrBitmapList* h) : handle(h) {}
    ~List() {
        if (handle != nullptr) KrBitmapListDestroy(handle);
    }
    int32_t count() const {
        // Starts at -1, so a call that fails without writing cannot look like an empty list.
        int32_t n = -1;
        EXPECT_EQ(KrBitmapListCount(handle, &n), KR_OK);
        return n;
    }
};

// One item of every depth, each with its own pixels.
void fillWithEveryDepth(List& list) {
    // Items are appended in the order of kDepths, so item i has depth kDepths[i]; the range and
    // rejection tests rely on that.
    for (int bpp : krtest::kDepths) {
        Bitmap b;
        // The depth feeds the width, the row order and the seed, so items differ in more than
        // depth. At 1 bit the picture is 10 pixels wide and top-down; at 8 bits it is 17 wide and
        // bottom-up. The same seeds also let a second call build a matching reference list.
        krtest::makeRandom(b.get(), 9 + bpp, 5, bpp, bpp % 2 ? KR_ROWS_TOP_DOWN : KR_ROWS_BOTTOM_UP,
                           bpp);
        ASSERT_EQ(KrBitmapListAppend(list.handle, b.get()), KR_OK);
    }
}

TEST(BitmapList, AppendCountAndGetItem) {
    List list;
    EXPECT_EQ(list.count(), 0);
    Bitmap originals[3];
    for (int i = 0; i < 3; ++i) {
        // Widths 4, 5 and 6 tell the items apart, which is how the order of the list is checked
        // below.
        krtest::makeRandom(originals[i].get(), 4 + i, 3, 24, KR_ROWS_BOTTOM_UP, 20 + i);
        ASSERT_EQ(KrBitmapListAppend(list.handle, originals[i].get()), KR_OK);
    }
    EXPECT_EQ(list.count(), 3);
    KrBitmapFree(originals[0].get());  // the list holds its own copies
    Bitmap item;
    // Counts down so that item 0 is the one left in the record for the check that follows the
    // loop.
    for (int i = 2; i >= 0; --i) {
        ASSERT_EQ(KrBitmapListGetItem(list.handle, i, item.get()), KR_OK);  // reuses the record
        EXPECT_EQ(item->width, 4 + i);
        // Original 0 was freed above and has no pixels to compare with, so item 0 is checked by
        // its width alone.
        if (i > 0) {
            EXPECT_TRUE(krtest::samePixels(item.get(), originals[i].get()));
        }
    }
    // The item is a copy: changing it leaves the list alone.
    uint32_t before = krtest::pixel(item.get(), 0, 0);
    // Flipping the low eight bits gives a value that surely differs from the old one and still
    // fits in 24 bits.
    ASSERT_EQ(KrBitmapSetPixel(item.get(), 0, 0, before ^ 0xFF), KR_OK);
    Bitmap again;
    ASSERT_EQ(KrBitmapListGetItem(list.handle, 0, again.get()), KR_OK);
    EXPECT_EQ(krtest::pixel(again.get(), 0, 0), before);
}

TEST(BitmapList, CopyIsIndependentOfItsSource) {
    // Held by pointer so that the source can be destroyed in the middle of the test, while its
    // copy lives on.
    auto source = std::make_unique<List>();
    fillWithEveryDepth(*source);
    KrBitmapList* copyHandle = nullptr;
    // A count of -1 means everything from the first index to the end.
    ASSERT_EQ(KrBitmapListCopy(&copyHandle, source->handle, 0, -1), KR_OK);
    List copy(copyHandle);
    ASSERT_EQ(copy.count(), 6);

    std::vector<std::unique_ptr<Bitmap>> expected;
    // Takes the snapshot before the source is converted; afterwards the source could no longer
    // show what the copy should hold.
    for (int i = 0; i < 6; ++i) {
        expected.push_back(std::make_unique<Bitmap>());
        ASSERT_EQ(KrBitmapListGetItem(source->handle, i, expected.back()->get()), KR_OK);
    }
    // Changing and then destroying the source does not reach the copy.
    ASSERT_EQ(KrBitmapListChangeBpp(source->handle, 24, KR_BPP_DIRECT, nullptr, 0), KR_OK);
    // Destroys the source list through the List destructor, so the reads below depend on the copy
    // alone.
    source.reset();
    for (int i = 0; i < 6; ++i) {
        Bitmap item;
        ASSERT_EQ(KrBitmapListGetItem(copy.handle, i, item.get()), KR_OK);
        EXPECT_TRUE(krtest::samePixels(item.get(), expected[i]->get())) << i;
        EXPECT_EQ(item->rowOrder, (*expected[i])->rowOrder);
    }
}

TEST(BitmapList, CopyOfARange) {
    List source;
    fillWithEveryDepth(source);
    // The source has 6 items. Starting at 6, one past the last, is a valid empty range, and a
    // count of -1 there gives 0 items. {2, 3} takes items 2, 3 and 4.
    struct Case {
        int32_t first, count, expected;
    } good[] = {{0, -1, 6}, {2, 3, 3}, {5, 1, 1}, {6, -1, 0}, {6, 0, 0}, {1, 0, 0}};
    for (const Case& c : good) {
        KrBitmapList* h = nullptr;
        ASSERT_EQ(KrBitmapListCopy(&h, source.handle, c.first, c.count), KR_OK)
            << c.first << "," << c.count;
        List copy(h);
        ASSERT_EQ(copy.count(), c.expected);
        // The first copied item must be the one at c.first: for {2, 3} its depth is kDepths[2]. An
        // empty copy has no item to fetch.
        if (c.expected > 0) {
            Bitmap item;
            ASSERT_EQ(KrBitmapListGetItem(copy.handle, 0, item.get()), KR_OK);
            EXPECT_EQ(item->bitsPerPixel, krtest::kDepths[c.first]);
        }
    }
    // {7, -1} starts beyond the end, {5, 2} would need a seventh item, and -2 is not accepted as
    // "the rest". In the last case the sum of the two numbers wraps to -2 in 32 bits, so a plain
    // check of first + count against 6 would let it through.
    struct Bad {
        int32_t first, count;
    } bad[] = {{-1, -1}, {7, -1}, {0, 7}, {5, 2}, {0, -2}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Bad& c : bad) {
        // A marker address that is only compared, never used as a list. It shows whether a refused
        // copy wrote to its output.
        KrBitmapList* h = reinterpret_cast<KrBitmapList*>(0x1);
        EXPECT_EQ(KrBitmapListCopy(&h, source.handle, c.first, c.count), KR_INVALID_PARAM)
            << c.first << "," << c.count;
        EXPECT_EQ(h, reinterpret_cast<KrBitmapList*>(0x1));  // untouched on failure
    }
}

TEST(BitmapList, BadHandlesIndicesAndItems) {
    List list;
    Bitmap b;
    krtest::makeRandom(b.get(), 2, 2, 8, KR_ROWS_BOTTOM_UP, 1);
    ASSERT_EQ(KrBitmapListAppend(list.handle, b.get()), KR_OK);
    Bitmap item, empty;
    int32_t n;
    // The list has one item, so index 1 is the first one past the end.
    for (int32_t index : {-1, 1, 0x7FFFFFFF})
        EXPECT_EQ(KrBitmapListGetItem(list.handle, index, item.get()), KR_INVALID_PARAM) << index;
    EXPECT_EQ(KrBitmapListGetItem(list.handle, 0, nullptr), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapListCount(list.handle, nullptr), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapListAppend(list.handle, empty.get()), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapListAppend(list.handle, nullptr), KR_INVALID_PARAM);
    // Both refused appends must leave the list as it was, with its single item.
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(KrBitmapListCreate(nullptr), KR_INVALID_PARAM);

    KrBitmapList* dead = nullptr;
    ASSERT_EQ(KrBitmapListCreate(&dead), KR_OK);
    ASSERT_EQ(KrBitmapListDestroy(dead), KR_OK);
    // Points at a local integer, so it is a readable address that was not returned as a list.
    // Handles must be checked as such, not just for null.
    auto* madeUp = reinterpret_cast<KrBitmapList*>(&n);
    // The destroyed, invented and null handles must get the same answer from these calls,
    // including a second destroy of the dead one.
    for (KrBitmapList* h : {dead, madeUp, static_cast<KrBitmapList*>(nullptr)}) {
        EXPECT_EQ(KrBitmapListCount(h, &n), KR_INVALID_PARAM);
        EXPECT_EQ(KrBitmapListGetItem(h, 0, item.get()), KR_INVALID_PARAM);
        EXPECT_EQ(KrBitmapListAppend(h, b.get()), KR_INVALID_PARAM);
        EXPECT_EQ(KrBitmapListChangeBpp(h, 24, KR_BPP_DIRECT, nullptr, 0), KR_INVALID_PARAM);
        EXPECT_EQ(KrBitmapListDestroy(h), KR_INVALID_PARAM);
        KrBitmapList* copy = nullptr;
        EXPECT_EQ(KrBitmapListCopy(&copy, h, 0, -1), KR_INVALID_PARAM);
    }
    EXPECT_EQ(KrBitmapListCopy(nullptr, list.handle, 0, -1), KR_INVALID_PARAM);
}

// Direct colour keeps every colour: palette pictures through their palettes, 16-bit pictures
// widened.
TEST(BitmapList, ChangeToDirectColourKeepsColours) {
    // The reference list is built from the same seeds and left unconverted, so it stands for the
    // contents before the change.
    for (int target : {24, 32}) {
        List list;
        fillWithEveryDepth(list);
        List reference;
        fillWithEveryDepth(reference);
        ASSERT_EQ(KrBitmapListChangeBpp(list.handle, target, KR_BPP_DIRECT, nullptr, 0), KR_OK);
        ASSERT_EQ(list.count(), 6);
        for (int i = 0; i < 6; ++i) {
            Bitmap item, original;
            ASSERT_EQ(KrBitmapListGetItem(list.handle, i, item.get()), KR_OK);
            ASSERT_EQ(KrBitmapListGetItem(reference.handle, i, original.get()), KR_OK);
            EXPECT_EQ(item->bitsPerPixel, target);
            EXPECT_EQ(item->rowOrder, original->rowOrder);
            // 32 bits to 32 bits needs no conversion, so the stored pixel values must match
            // exactly. In the other cases the pixel format may change, so only the colours they
            // stand for are compared.
            if (original->bitsPerPixel == 32 && target == 32) {
                EXPECT_TRUE(krtest::samePixels(item.get(), original.get()));
            } else {
                EXPECT_TRUE(krtest::sameColours(item.get(), original.get())) << i;
            }
        }
    }
}

TEST(BitmapList, ChangeToSixteenBitsNarrowsChannels) {
    List list;
    Bitmap b;
    ASSERT_EQ(KrBitmapAllocate(b.get(), 2, 1, 24, KR_ROWS_BOTTOM_UP), KR_OK);
    // Each channel keeps its top five bits: 0xFF becomes 31, 0x84 (132) becomes 16 and 0x08
    // becomes 1. Red lands in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, which makes
    // 0x7E01.
    ASSERT_EQ(KrBitmapSetPixel(b.get(), 0, 0, 0xFF8408), KR_OK);
    ASSERT_EQ(KrBitmapSetPixel(b.get(), 1, 0, 0x000000), KR_OK);
    ASSERT_EQ(KrBitmapListAppend(list.handle, b.get()), KR_OK);
    ASSERT_EQ(KrBitmapListChangeBpp(list.handle, 16, KR_BPP_DIRECT, nullptr, 0), KR_OK);
    Bitmap item;
    ASSERT_EQ(KrBitmapListGetItem(list.handle, 0, item.get()), KR_OK);
    EXPECT_EQ(item->bitsPerPixel, 16);
    EXPECT_EQ(krtest::pixel(item.get(), 0, 0), (31u << 10) | (16u << 5) | 1u);
    EXPECT_EQ(krtest::pixel(item.get(), 1, 0), 0u);
}

// A picture of 16 colours gets a palette holding exactly them, at 8 and at 4 bits.
TEST(BitmapList, PaletteReproducesFewColoursExactly) {
    // The seed is fixed, and the C++ standard defines the output of mt19937, so the colours and
    // pictures are the same in each run.
    std::mt19937 random(5);
    uint32_t colours[16];
    for (uint32_t& c : colours) c = random() & 0xFFFFFF;
    for (int target : {8, 4}) {
        Bitmap picture;
        ASSERT_EQ(KrBitmapAllocate(picture.get(), 61, 33, 24, KR_ROWS_BOTTOM_UP), KR_OK);
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 61; ++x)
                ASSERT_EQ(KrBitmapSetPixel(picture.get(), x, y, colours[random() % 16]), KR_OK);
        List list;
        ASSERT_EQ(KrBitmapListAppend(list.handle, picture.get()), KR_OK);
        // At 4 bits the palette has room for 16 entries and no more, so spending one on a colour
        // that is not in the picture would break the exact match below.
        ASSERT_EQ(KrBitmapListChangeBpp(list.handle, target, KR_BPP_PALETTE, nullptr, 0), KR_OK);
        Bitmap item;
        ASSERT_EQ(KrBitmapListGetItem(list.handle, 0, item.get()), KR_OK);
        EXPECT_EQ(item->bitsPerPixel, target);
        // An upper bound, since the random colours could repeat; the converter should not fill up
        // the 256 places of an 8-bit palette.
        EXPECT_LE(item->paletteSize, 16);
        EXPECT_TRUE(krtest::sameColours(item.get(), picture.get())) << target;
    }
}

// Many colours: the palette comes from the picture, and dithering keeps its look. Measured over
// 4x4 blocks (what the eye averages), the dithered result is much closer to the picture than
// the same palette without dithering would be.
double blockError(const KrBitmap* a, const std::vector<uint32_t>& b, int w, int h) {
    // Both w and h must be multiples of 4, because the inner loops cover whole blocks. The vector
    // holds 0xRRGGBB colours row by row from the top, w to a row. For 128 by 96 pixels there are
    // 32 * 24 blocks of 3 channels, so 2304 samples.
    double error = 0;
    int samples = 0;
    for (int by = 0; by < h; by += 4)
        for (int bx = 0; bx < w; bx += 4)
            for (int ch = 0; ch < 3; ++ch) {
                // The channels are summed before they are compared, so errors in opposite
                // directions cancel. A block of eight pixels at 0 and eight at 255 sums to 2040,
                // against 2032 for a flat 127; the error is 8 / 16 = 0.5, though each pixel is far
                // off.
                int sumA = 0, sumB = 0;
                for (int y = by; y < by + 4; ++y)
                    for (int x = bx; x < bx + 4; ++x) {
                        sumA += channel(krtest::colour(a, x, y), ch);
                        sumB += channel(b[y * w + x], ch);
                    }
                error += std::abs(sumA - sumB) / 16.0;
                ++samples;
            }
    return error / samples;
}

// Returns the palette colour closest to the given one, as 0xRRGGBB and not as an index, by a
// linear search over squared channel differences. Ties keep the earlier entry, and an empty
// palette gives 0.
uint32_t nearestEntry(const KrBitmap* paletted, uint32_t colour) {
    uint32_t best = 0;
    // Larger than any possible distance, which is at most 3 * 255 * 255 = 195075, so the first
    // entry is always taken.
    int bestDistance = 1 << 30;
    for (int i = 0; i < paletted->paletteSize; ++i) {
        const RGBQUAD& q = paletted->palette[i];
        uint32_t entry = q.rgbBlue | (q.rgbGreen << 8) | (q.rgbRed << 16);
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) {
            int diff = channel(colour, ch) - channel(entry, ch);
            d += diff * diff;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = entry;
        }
    }
    return best;
}

// Two colours can only follow one direction in colour space, so the 1-bit picture is a grey
// ramp; the others vary in every channel.
TEST(BitmapList, PaletteOfAPhotoLikePicture) {
    const int w = 128, h = 96;
    for (int bits : {8, 4, 1}) {
        Bitmap picture;
        ASSERT_EQ(KrBitmapAllocate(picture.get(), w, h, 24, KR_ROWS_TOP_DOWN), KR_OK);
        std::vector<uint32_t> original;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Red follows x and reaches 254, green follows y up to 255, and blue runs
                // diagonally and wraps past 255, so there are far more colours than 256 entries
                // can hold.
                uint32_t r = x * 2, g = y * 255 / (h - 1), b = (x + 2 * y) % 256;
                // Multiplying by 0x010101 repeats the value in all three channels: 0xC8 becomes
                // 0xC8C8C8.
                original.push_back(bits == 1 ? r * 0x010101 : (r << 16) | (g << 8) | b);
                ASSERT_EQ(KrBitmapSetPixel(picture.get(), x, y, original.back()), KR_OK);
            }
        List list;
        ASSERT_EQ(KrBitmapListAppend(list.handle, picture.get()), KR_OK);
        ASSERT_EQ(KrBitmapListChangeBpp(list.handle, bits, KR_BPP_PALETTE, nullptr, 0), KR_OK);
        Bitmap item;
        ASSERT_EQ(KrBitmapListGetItem(list.handle, 0, item.get()), KR_OK);
        ASSERT_EQ(item->bitsPerPixel, bits);
        // With this many colours the palette must be used in full: 256, 16 or 2 entries.
        EXPECT_EQ(item->paletteSize, 1 << bits);
        EXPECT_EQ(item->rowOrder, KR_ROWS_TOP_DOWN);

        std::vector<uint32_t> undithered;
        // Maps each pixel to the nearest entry of the palette the converter chose, so the two
        // errors differ by dithering alone and not by the choice of palette.
        for (uint32_t c : original) undithered.push_back(nearestEntry(item.get(), c));
        double dithered = blockError(item.get(), original, w, h);
        double plain = blockError(picture.get(), undithered, w, h);
        // Dithering must remove more than 40 percent of the block error. The ratio also holds for
        // small palettes, where the absolute error is large; only the 8-bit case gets a fixed
        // limit as well.
        EXPECT_LT(dithered, plain * 0.6) << bits << " bits: " << dithered << " vs " << plain;
        if (bits == 8) {
            EXPECT_LT(dithered, 2.0);
        }
    }
}

TEST(BitmapList, PaletteItemsGoDeeperWithTheirPalette) {
    List list;
    Bitmap b;
    krtest::makeRandom(b.get(), 7, 7, 4, KR_ROWS_BOTTOM_UP, 77);
    ASSERT_EQ(KrBitmapListAppend(list.handle, b.get()), KR_OK);
    ASSERT_EQ(KrBitmapListChangeBpp(list.handle, 8, KR_BPP_PALETTE, nullptr, 0), KR_OK);
    Bitmap item;
    ASSERT_EQ(KrBitmapListGetItem(list.handle, 0, item.get()), KR_OK);
    EXPECT_EQ(item->bitsPerPixel, 8);
    // The palette keeps its 16 entries instead of being padded to 256, and the pixel indices below
    // stay the same, so nothing is matched to colours again.
    EXPECT_EQ(item->paletteSize, 16);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(krtest::pixel(item.get(), x, y), krtest::pixel(b.get(), x, y));
}

TEST(BitmapList, ChangeBppRejectsBadArgumentsBeforeChangingAnything) {
    List list;
    fillWithEveryDepth(list);
    // Direct colour and palette each go with their own depths, so 24 bits with the palette flag
    // and 8 bits with the direct flag are refused, as is a flag value of 0. The last two cases
    // show that the reserved arguments must be null and 0; &list serves just as a pointer that is
    // not null.
    struct Case {
        int32_t bits, flags;
        void* reserved;
        int32_t reserved2;
    } cases[] = {{24, KR_BPP_PALETTE, nullptr, 0},
                 {8, KR_BPP_DIRECT, nullptr, 0},
                 {24, 0, nullptr, 0},
                 {8, 0, nullptr, 0},
                 {12, KR_BPP_DIRECT, nullptr, 0},
                 {2, KR_BPP_PALETTE, nullptr, 0},
                 {0, KR_BPP_DIRECT, nullptr, 0},
                 {24, KR_BPP_DIRECT, &list, 0},
                 {24, KR_BPP_DIRECT, nullptr, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(KrBitmapListChangeBpp(list.handle, c.bits, c.flags, c.reserved, c.reserved2),
                  KR_INVALID_PARAM)
            << c.bits << " " << c.flags;
    // A depth that differs from kDepths[i] would mean that a refused call had already converted
    // part of the list.
    for (int i = 0; i < 6; ++i) {
        Bitmap item;
        ASSERT_EQ(KrBitmapListGetItem(list.handle, i, item.get()), KR_OK);
        EXPECT_EQ(item->bitsPerPixel, krtest::kDepths[i]);
    }
}

}  // namespace
