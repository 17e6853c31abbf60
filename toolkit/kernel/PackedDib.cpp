// Packed DIBs in and out of bitmap records.
#include "PackedDib.h"

#include <host/kernel.h>
#include <string.h>

#include <bit>

#include "BitmapStorage.h"

namespace kr {
namespace {

// Header sizes run from the 40-byte BITMAPINFOHEADER to the 124-byte fifth version; anything
// else is not a header we can trust to measure the memory behind it.
constexpr uint32_t kMinHeader = 40;
constexpr uint32_t kMaxHeader = 124;

// Copies the bytes instead of casting the pointer, because masks and pixels can lie at an address
// that is not aligned for a 32-bit read.
uint32_t readDword(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// One channel of a BI_BITFIELDS pixel.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;

    // Accepts one unbroken run of 1 bits: 0x07E0 gives shift 5 and width 6, and 0x07E0 >> 5 is
    // 0x3F, which equals (1 << 6) - 1. A zero mask is refused, since extract would divide by zero.
    // Width 32 has its own case because shifting a 32-bit value by 32 is undefined.
    bool set(uint32_t m) {
        mask = m;
        if (m == 0) return false;
        shift = std::countr_zero(m);
        width = std::popcount(m);
        return (m >> shift) == (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1);  // contiguous
    }
    // Needs a mask that set accepted. Wide channels keep their top 8 bits; narrower ones are
    // scaled with rounding so that the largest value becomes 255. In a 5-bit channel, 16 gives (16
    // * 255 + 15) / 31 = 132.
    uint8_t extract(uint32_t pixel) const {
        uint32_t v = (pixel & mask) >> shift;
        if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
        uint32_t maxValue = (1u << width) - 1;
        return static_cast<uint8_t>((v * 255 + maxValue / 2) / maxValue);
    }
};

// Pixels with arbitrary masks: 16-bit ones become 24-bit rows, 32-bit ones 32-bit rows.
void convertBitfieldRow(const uint8_t* in, uint8_t* out, int32_t width, int32_t inBits,
                        const Channel& r, const Channel& g, const Channel& b) {
    for (int32_t x = 0; x < width; ++x) {
        uint32_t pixel = inBits == 16 ? static_cast<uint32_t>(in[2 * x] | (in[2 * x + 1] << 8))
                                      : readDword(in + 4 * x);
        if (inBits == 16) {
            out[3 * x] = b.extract(pixel);
            out[3 * x + 1] = g.extract(pixel);
            out[3 * x + 2] = r.extract(pixel);
        } else {
            out[4 * x] = b.extract(pixel);
            out[4 * x + 1] = g.extract(pixel);
            out[4 * x + 2] = r.extract(pixel);
            out[4 * x + 3] = 0;
        }
    }
}

}  // namespace

int32_t readDib(KrBitmap& bitmap, const uint8_t* header, size_t headerAvailable,
                const uint8_t* bits, size_t bitsAvailable) {
    if (header == nullptr) return KR_INVALID_PARAM;
    if (headerAvailable < kMinHeader) return KR_BAD_FORMAT;
    BITMAPINFOHEADER h;
    // Works on a copy, so the caller's header may have any alignment; the check above guarantees
    // the 40 bytes.
    memcpy(&h, header, sizeof h);
    if (h.biSize < kMinHeader || h.biSize > kMaxHeader || h.biSize > headerAvailable)
        return KR_BAD_FORMAT;
    int32_t bpp = h.biBitCount;
    // INT32_MIN is refused because its negation, needed for the height below, does not fit in 32
    // bits.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || !validDepth(bpp))
        return KR_BAD_FORMAT;
    bool bitfields = h.biCompression == BI_BITFIELDS;
    if (h.biCompression != BI_RGB && !(bitfields && (bpp == 16 || bpp == 32))) return KR_BAD_FORMAT;
    int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    bool topDown = h.biHeight < 0;

    // Masks follow a 40-byte header; later versions carry them inside the header.
    uint64_t offset = h.biSize;
    Channel red, green, blue;
    bool plainBitfields = true;
    if (bitfields) {
        // Both layouts put the masks at byte 40: right behind a 40-byte header, or inside a longer
        // one.
        const uint8_t* masks = header + 40;
        if (h.biSize == 40) {
            if (headerAvailable - offset < 12) return KR_BAD_FORMAT;
            offset += 12;
        } else if (h.biSize < 52) {
            // The three masks end at byte 52, so a header of 41 to 51 bytes would stop in the
            // middle of them.
            return KR_BAD_FORMAT;
        }
        if (!red.set(readDword(masks)) || !green.set(readDword(masks + 4)) ||
            !blue.set(readDword(masks + 8)))
            return KR_BAD_FORMAT;
        // These masks describe the same layout as BI_RGB, so such pixels can be copied without
        // conversion.
        plainBitfields = bpp == 16
                             ? red.mask == 0x7C00 && green.mask == 0x03E0 && blue.mask == 0x1F
                             : red.mask == 0xFF0000 && green.mask == 0xFF00 && blue.mask == 0xFF;
    }

    // The colour table: biClrUsed entries, or a full table when it is 0 at a palette depth.
    uint64_t tableEntries = h.biClrUsed;
    if (tableEntries == 0 && paletteDepth(bpp)) tableEntries = 1u << bpp;
    uint32_t paletteEntries = 0;
    // Only 2^bpp entries can be stored, but the whole declared table is skipped to reach the
    // pixels. An 8-bit DIB with biClrUsed 300 loads 256 entries and moves offset on by 1200 bytes;
    // at 24 bits nothing is loaded, yet a declared table is still skipped.
    if (paletteDepth(bpp))
        paletteEntries =
            static_cast<uint32_t>(tableEntries < (1u << bpp) ? tableEntries : 1u << bpp);
    // The subtraction cannot wrap, as the checks above keep offset within headerAvailable.
    if (headerAvailable - offset < paletteEntries * 4ull) return KR_BAD_FORMAT;
    const uint8_t* table = header + offset;
    offset += tableEntries * 4;

    uint64_t stride = strideFor(h.biWidth, bpp);
    uint64_t imageBytes = stride * static_cast<uint64_t>(height);
    if (stride == 0 || imageBytes > kMaxImageBytes) return KR_BAD_FORMAT;
    if (bits == nullptr) {
        // The check above covered only the entries to be loaded, so a longer declared table can
        // still carry offset past the end.
        if (offset > headerAvailable) return KR_BAD_FORMAT;
        bits = header + offset;
        bitsAvailable = headerAvailable - static_cast<size_t>(offset);
    }
    if (bitsAvailable < imageBytes) return KR_BAD_FORMAT;

    // A 16-bit record holds 5 bits per channel, so other 16-bit masks go to 24 bits; 5-6-5 would
    // otherwise lose a green bit.
    int32_t outBits = bitfields && !plainBitfields && bpp == 16 ? 24 : bpp;
    LocalBitmap image;
    int32_t result = allocateImage(image.get(), h.biWidth, height, outBits,
                                   topDown ? KR_ROWS_TOP_DOWN : KR_ROWS_BOTTOM_UP);
    if (result != KR_OK) return result;
    if (outBits == bpp && plainBitfields) {
        // The record was allocated in the source's own row order, so the rows go over as one block
        // without flipping.
        memcpy(image->bits, bits, static_cast<size_t>(imageBytes));
    } else {
        for (int32_t row = 0; row < height; ++row)
            convertBitfieldRow(bits + row * stride, image->bits + row * image->bytesPerLine,
                               h.biWidth, bpp, red, green, blue);
    }
    memcpy(image->palette, table, paletteEntries * sizeof(RGBQUAD));
    image->paletteSize = static_cast<int32_t>(paletteEntries);
    image->xPelsPerMeter = h.biXPelsPerMeter;
    image->yPelsPerMeter = h.biYPelsPerMeter;
    // The caller's record is first touched here, after every step that can fail, so an error
    // return leaves it as it was.
    image.installInto(bitmap);
    return KR_OK;
}

size_t dibColourTableBytes(const KrBitmap& bitmap) {
    // Counts the full table whatever paletteSize says: 16 entries, 64 bytes, at 4 bits.
    return paletteDepth(bitmap.bitsPerPixel) ? (size_t{1} << bitmap.bitsPerPixel) * 4 : 0;
}

size_t dibSize(const KrBitmap& bitmap) {
    // writeDib needs a buffer of at least this size, with imageSize covering height *
    // bytesPerLine. Two 12-byte rows at 8 bits take 40 + 1024 + 24 = 1088 bytes.
    return sizeof(BITMAPINFOHEADER) + dibColourTableBytes(bitmap) +
           static_cast<size_t>(bitmap.imageSize);
}

void writeDib(const KrBitmap& bitmap, uint8_t* out, bool withSizeImage) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = bitmap.width;
    // A positive height declares bottom-up rows, which the loop at the end must match.
    h.biHeight = bitmap.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitmap.bitsPerPixel);
    h.biCompression = BI_RGB;
    h.biSizeImage = withSizeImage ? static_cast<DWORD>(bitmap.imageSize) : 0;
    h.biXPelsPerMeter = bitmap.xPelsPerMeter;
    h.biYPelsPerMeter = bitmap.yPelsPerMeter;
    // A full table, declared as such, so both ways of finding the bits (biClrUsed entries, or
    // 2^bits entries) agree.
    h.biClrUsed = static_cast<DWORD>(dibColourTableBytes(bitmap) / 4);
    memcpy(out, &h, sizeof h);
    out += sizeof h;
    size_t tableBytes = dibColourTableBytes(bitmap);
    memcpy(out, bitmap.palette, tableBytes);  // entries past paletteSize are kept black
    out += tableBytes;
    size_t stride = static_cast<size_t>(bitmap.bytesPerLine);
    // rowAt counts from the top, so starting at height - 1 gives bottom-up output for either
    // storage order.
    for (int32_t row = 0; row < bitmap.height; ++row)
        memcpy(out + row * stride, rowAt(bitmap, bitmap.height - 1 - row), stride);
}

}  // namespace kr

namespace {

// Locks a global memory handle for the scope.
class GlobalLockGuard {
  public:
    explicit GlobalLockGuard(HGLOBAL handle) : handle_(handle), data_(GlobalLock(handle)) {}
    ~GlobalLockGuard() {
        // A failed lock must not be unlocked, as that would upset the handle's lock count.
        if (data_ != nullptr) GlobalUnlock(handle_);
    }
    // A copy would unlock the same handle a second time.
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    uint8_t* data() const { return static_cast<uint8_t*>(data_); }

  private:
    HGLOBAL handle_;
    void* data_;
};

// The caller owns the returned handle. The inner block ends the lock before the handle is handed
// over.
HGLOBAL makePackedDib(const KrBitmap* bitmap, bool withSizeImage) {
    if (!kr::holdsImage(bitmap)) return nullptr;
    size_t size = kr::dibSize(*bitmap);
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, size);
    if (handle == nullptr) return nullptr;
    {
        GlobalLockGuard lock(handle);
        if (lock.data() == nullptr) {
            // The guard holds no lock here, so its destructor does not touch the freed handle.
            GlobalFree(handle);
            return nullptr;
        }
        kr::writeDib(*bitmap, lock.data(), withSizeImage);
    }
    return handle;
}

}  // namespace

extern "C" int32_t KrBitmapFromPackedDib(KrBitmap* bitmap, HGLOBAL dib) {
    if (bitmap == nullptr || dib == nullptr) return KR_INVALID_PARAM;
    size_t size = GlobalSize(dib);
    if (size == 0) return KR_INVALID_PARAM;  // not a live global memory handle
    GlobalLockGuard lock(dib);
    if (lock.data() == nullptr) return KR_INVALID_PARAM;
    // Null bits makes readDib find the pixels behind the table. The lock lasts until it has copied
    // them.
    return kr::readDib(*bitmap, lock.data(), size, nullptr, 0);
}

extern "C" int32_t KrBitmapFromDib(KrBitmap* bitmap, const BITMAPINFOHEADER* header,
                                   const void* bits) {
    if (bitmap == nullptr || header == nullptr || bits == nullptr) return KR_INVALID_PARAM;
    // Neither length is known, so SIZE_MAX lets the length checks pass; the caller must supply as
    // much memory as the header describes.
    return kr::readDib(*bitmap, reinterpret_cast<const uint8_t*>(header), SIZE_MAX,
                       static_cast<const uint8_t*>(bits), SIZE_MAX);
}

extern "C" HGLOBAL KrBitmapToPackedDib(const KrBitmap* bitmap) {
    return makePackedDib(bitmap, false);
}

// Differs from KrBitmapToPackedDib only in filling biSizeImage, which may be 0 for BI_RGB.
extern "C" HGLOBAL KrBitmapToPackedDibSized(const KrBitmap* bitmap) {
    return makePackedDib(bitmap, true);
}
