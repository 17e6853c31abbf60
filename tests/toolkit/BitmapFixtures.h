// Small bitmaps and DIBs for the kernel tests, built through the public header.
#pragma once

#include <gtest/gtest.h>
#include <host/dib.h>
#include <host/kernel.h>
#include <krkrn10n.h>
#include <string.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace krtest {

// Builds bitmaps through the kernel's public calls and packed DIBs byte by byte, so that tests can
// compare what the kernel reads or makes with values worked out separately. Pixel contents come
// from seeded generators, so the same arguments give the same picture on every run. A DibSpec
// drives both makeDib, which lays out the bytes, and dibPixel, which reads them back, so both must
// be given the same spec. Coordinates count from the top, whichever way the rows are stored.
inline const int kDepths[] = {1, 4, 8, 16, 24, 32};

// Owns a record and frees it at the end of the test.
struct Bitmap {
    KrBitmap record;
    // Initialised at once, so the destructor hands KrBitmapFree an initialised record even if the
    // test never allocates a picture.
    Bitmap() { KrBitmapInit(&record, 0, 0, 0); }
    ~Bitmap() { KrBitmapFree(&record); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    KrBitmap* get() { return &record; }
    KrBitmap* operator->() { return &record; }
};

// Each result is a run of low one bits, so it also serves as a mask on random numbers. 4 bits give
// 15; 16 bits give 0x7FFF, three channels of five bits with the top bit clear.
inline uint32_t maxValue(int bpp) {
    switch (bpp) {
        case 1:
        case 4:
        case 8:
            return (1u << bpp) - 1;
        case 16:
            return 0x7FFF;
        case 24:
            return 0xFFFFFF;
        default:
            return 0xFFFFFFFF;
    }
}

// Random pixels (and a random full palette at palette depths).
inline void fillRandom(KrBitmap* bitmap, uint32_t seed) {
    std::mt19937 random(seed);
    int bpp = bitmap->bitsPerPixel;
    if (bpp <= 8) {
        std::vector<RGBQUAD> palette(1u << bpp);
        for (RGBQUAD& q : palette) {
            uint32_t v = random();
            q = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), 0};
        }
        // A failed ASSERT returns from this function only, which is why it must return void; the
        // calling test carries on unless it checks for the failure.
        ASSERT_EQ(KrBitmapSetPalette(bitmap, palette.data(), static_cast<int32_t>(palette.size())),
                  KR_OK);
    }
    for (int y = 0; y < bitmap->height; ++y)
        for (int x = 0; x < bitmap->width; ++x)
            ASSERT_EQ(KrBitmapSetPixel(bitmap, x, y, random() & maxValue(bpp)), KR_OK);
}

inline void makeRandom(KrBitmap* bitmap, int w, int h, int bpp, int rowOrder, uint32_t seed) {
    ASSERT_EQ(KrBitmapAllocate(bitmap, w, h, bpp, rowOrder), KR_OK);
    fillRandom(bitmap, seed);
}

inline void fillSolid(KrBitmap* bitmap, uint32_t value) {
    for (int y = 0; y < bitmap->height; ++y)
        for (int x = 0; x < bitmap->width; ++x)
            ASSERT_EQ(KrBitmapSetPixel(bitmap, x, y, value), KR_OK);
}

inline uint32_t pixel(const KrBitmap* bitmap, int x, int y) {
    // EXPECT is used because ASSERT cannot return from a function that yields a value. The
    // starting value keeps the result defined if the call fails without writing v.
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(KrBitmapGetPixel(bitmap, x, y, &v), KR_OK) << x << "," << y;
    return v;
}

inline uint32_t colour(const KrBitmap* bitmap, int x, int y) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(KrBitmapGetColour(bitmap, x, y, &v), KR_OK) << x << "," << y;
    return v;
}

// Channels count from the lowest byte: channel 1 of 0x123456 is 0x34.
inline int channel(uint32_t colour, int c) {
    return (colour >> (8 * c)) & 0xFF;
}

// Same size, depth and pixel values (coordinates counted from the top either way).
inline ::testing::AssertionResult samePixels(const KrBitmap* a, const KrBitmap* b) {
    // Sizes must agree before the loops, which use a's bounds to read both bitmaps. Depths must
    // agree because raw values are compared, not colours.
    if (a->width != b->width || a->height != b->height || a->bitsPerPixel != b->bitsPerPixel)
        return ::testing::AssertionFailure()
               << a->width << "x" << a->height << "x" << a->bitsPerPixel << " vs " << b->width
               << "x" << b->height << "x" << b->bitsPerPixel;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if (pixel(a, x, y) != pixel(b, x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": "
                                                     << pixel(a, x, y) << " vs " << pixel(b, x, y);
    return ::testing::AssertionSuccess();
}

// Same colour at every pixel, whatever the depths.
inline ::testing::AssertionResult sameColours(const KrBitmap* a, const KrBitmap* b) {
    if (a->width != b->width || a->height != b->height)
        return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if (colour(a, x, y) != colour(b, x, y))
                return ::testing::AssertionFailure()
                       << "colour " << x << "," << y << ": " << std::hex << colour(a, x, y)
                       << " vs " << colour(b, x, y);
    return ::testing::AssertionSuccess();
}

// A packed DIB built by hand, the way other programs lay one out.
struct DibSpec {
    int width = 13;
    int height = 5;
    int bpp = 8;
    bool topDown = false;
    uint32_t clrUsed = 0;       // written to the header
    uint32_t tableEntries = 0;  // entries actually present; 0 picks the platform default
    uint32_t compression = BI_RGB;
    uint32_t masks[3] = {0, 0, 0};
    // Above 40, the masks lie inside the header instead of following it.
    uint32_t headerSize = 40;
    uint32_t seed = 7;
};

// Rows are padded to whole 32-bit words: 13 pixels of 8 bits are 104 bits, which round up to 4
// words, or 16 bytes.
inline size_t dibStride(int width, int bpp) {
    return (size_t(width) * bpp + 31) / 32 * 4;
}

struct Dib {
    std::vector<uint8_t> bytes;
    size_t bitsOffset = 0;
    const BITMAPINFOHEADER* header() const {
        return reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data());
    }
};

inline Dib makeDib(const DibSpec& s) {
    Dib dib;
    uint32_t entries = s.tableEntries;
    // An explicit tableEntries wins, so the table can be made to disagree with clrUsed. With both
    // zero, 8 bits give 256 entries and 24 bits none.
    if (entries == 0) entries = s.clrUsed ? s.clrUsed : (s.bpp <= 8 ? 1u << s.bpp : 0);
    bool maskWords = s.compression == BI_BITFIELDS && s.headerSize == 40;
    // The default spec puts the bits at 40 + 0 + 4 * 256 = 1064, and five rows of 16 bytes bring
    // the total to 1144.
    dib.bitsOffset = s.headerSize + (maskWords ? 12 : 0) + 4 * entries;
    dib.bytes.assign(dib.bitsOffset + dibStride(s.width, s.bpp) * s.height, 0);
    BITMAPINFOHEADER h{};
    h.biSize = s.headerSize;
    h.biWidth = s.width;
    h.biHeight = s.topDown ? -s.height : s.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.bpp);
    h.biCompression = s.compression;
    h.biClrUsed = s.clrUsed;
    memcpy(dib.bytes.data(), &h, sizeof h);
    if (s.compression == BI_BITFIELDS) memcpy(dib.bytes.data() + 40, s.masks, 12);
    std::mt19937 random(s.seed);
    // Starts at the colour table, leaving header and masks intact; row padding and the fourth byte
    // of each table entry become random too.
    for (size_t i = dib.bitsOffset - 4 * entries; i < dib.bytes.size(); ++i)
        dib.bytes[i] = static_cast<uint8_t>(random());
    return dib;
}

// The value of pixel (x, y), counted from the top, read straight from the DIB bytes.
inline uint32_t dibPixel(const Dib& dib, const DibSpec& s, int x, int y) {
    // In a bottom-up DIB of 5 rows, y = 0 is stored row 4.
    int row = s.topDown ? y : s.height - 1 - y;
    const uint8_t* p = dib.bytes.data() + dib.bitsOffset + dibStride(s.width, s.bpp) * row;
    switch (s.bpp) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            return (p[x / 8] >> (7 - x % 8)) & 1;
        case 4:
            return (x % 2) ? p[x / 2] & 15 : p[x / 2] >> 4;
        case 8:
            return p[x];
        case 16:
            // The top bit is masked off because the random fill may have set it.
            return (p[2 * x] | (p[2 * x + 1] << 8)) & 0x7FFF;
        case 24:
            return p[3 * x] | (p[3 * x + 1] << 8) | (p[3 * x + 2] << 16);
        default: {
            uint32_t v;
            memcpy(&v, p + 4 * x, 4);
            return v;
        }
    }
}

// A size below the vector's length gives a truncated block; a larger one leaves the tail
// unwritten. The caller owns the returned handle.
inline HGLOBAL toGlobal(const std::vector<uint8_t>& bytes, size_t size) {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, size);
    if (handle == nullptr) return nullptr;
    void* p = GlobalLock(handle);
    memcpy(p, bytes.data(), std::min(size, bytes.size()));
    GlobalUnlock(handle);
    return handle;
}
inline HGLOBAL toGlobal(const std::vector<uint8_t>& bytes) {
    return toGlobal(bytes, bytes.size());
}

// Copy of a global memory block's contents.
inline std::vector<uint8_t> globalBytes(HGLOBAL handle) {
    // GlobalSize may exceed the size asked for at allocation, so compare only the expected length.
    // If the lock fails, the result is all zeros.
    std::vector<uint8_t> bytes(GlobalSize(handle));
    void* p = GlobalLock(handle);
    if (p != nullptr) memcpy(bytes.data(), p, bytes.size());
    GlobalUnlock(handle);
    return bytes;
}

}  // namespace krtest
