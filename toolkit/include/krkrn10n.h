// The toolkit's imaging kernel: memory blocks, bitmap records, packed DIBs, bitmap lists, BMP
// files and the process-wide progress callback.
//
// Results: functions that return int32_t give KR_OK (1) on success and a negative KR_ code on
// failure; callers hand these back unchanged, so the codes share the multimedia library's
// numbers. No function throws.
//
// Bitmap records are allocated by the caller and filled by the kernel. The kernel keeps track of
// the image storage it hands out, so a record that was never initialised, or was copied byte for
// byte, is never mistaken for one that owns storage: operations that fill a record release the
// image the record itself holds and leave any other storage alone. A failing operation leaves its
// output record as it was.
//
// Pixels are stored as a packed DIB stores them: rows padded to four bytes, blue-green-red byte
// order, 1- and 4-bit pixels most significant bits first, 16-bit pixels 5-5-5 (bit 15 unused),
// 32-bit pixels blue-green-red-unused. Depths 1, 4 and 8 have a palette.
//
// Thread safety: every function may be called from any thread. One record or one list must not
// be changed by two threads at once. The kernel itself never calls the progress callback.
#pragma once

#include <host/dib.h>
#include <host/types.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KRKRN_API __attribute__((visibility("default")))
#else
#define KRKRN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- results ----------------------------------------------------------------------------------
#define KR_OK 1
#define KR_NO_MEMORY (-1)
#define KR_FILE_WRITE (-5)
#define KR_FILE_READ (-7)
#define KR_BAD_FORMAT (-9)      // data or file not in a form the kernel reads
#define KR_INVALID_PARAM (-13)  // null pointer, bad size, depth, index, flag or handle; no image
#define KR_FILE_OPEN (-14)

// ---- memory blocks ----------------------------------------------------------------------------
// Blocks that cross between the kernel and its callers. Any size, 0 included, gives a distinct
// block; a size no block can have gives null.

// Import ordinal 174: a block of size bytes, or null.
KRKRN_API void* KrMemAlloc(size_t size);
// Import ordinal 175: a zero-filled block of size bytes, or null. flag is 1 (zero-fill); the
// block is zero-filled whatever it is.
KRKRN_API void* KrMemAllocZeroed(size_t size, int32_t flag);
// Import ordinal 183: the block resized to size bytes keeping its contents up to the smaller
// size, or null with the old block untouched and still valid. A null block allocates.
KRKRN_API void* KrMemRealloc(void* block, size_t size);
// Import ordinal 179: releases a block from the three above; null is accepted.
KRKRN_API void KrMemFree(void* block);

// ---- bitmap record ----------------------------------------------------------------------------
#define KR_BITMAP_SIGNATURE 0x4D42524Bu  // "KRBM"
#define KR_BITMAP_ALLOCATED 0x01         // flags bit 0: image storage allocated
#define KR_ROWS_BOTTOM_UP 0              // bits holds the bottom row first, as a DIB usually does
#define KR_ROWS_TOP_DOWN 1               // bits holds the top row first

// The 136-byte record. Callers read width, height, bitsPerPixel, flags and the storage fields;
// they may write pixels and palette entries (up to 256 entries), and nothing else.
typedef struct KrBitmap {
    uint32_t signature;    // KR_BITMAP_SIGNATURE once the kernel has touched the record
    uint32_t recordSize;   // 136
    int32_t width;         // word 3
    int32_t height;        // word 4
    int32_t bitsPerPixel;  // word 5: 1, 4, 8, 16, 24 or 32; 0 when empty
    int32_t bytesPerLine;  // row stride, a multiple of 4
    int32_t rowOrder;      // KR_ROWS_BOTTOM_UP or KR_ROWS_TOP_DOWN
    int32_t paletteSize;   // palette entries in use, 0 above 8 bits per pixel
    uint8_t flags;         // the byte after word 8: KR_BITMAP_ALLOCATED
    uint8_t reserved0[3];
    int32_t xPelsPerMeter;  // resolution carried through DIBs and BMP files
    int32_t yPelsPerMeter;
    uint32_t reserved1;
    uint64_t imageSize;  // bytesPerLine * height
    uint8_t* bits;       // height rows of bytesPerLine bytes, in rowOrder
    RGBQUAD* palette;    // room for 256 entries; entries past paletteSize are black
    void* storage;       // the kernel's allocation behind bits and palette
    uint8_t reserved2[56];
} KrBitmap;

// Import ordinal 134. With width, height and bitsPerPixel all 0 the record becomes empty and
// ready to fill; otherwise it gets zero-filled storage of that size and depth (bottom-up rows,
// palette of 2^bits black entries). Storage the record itself held is released; whatever else
// was in it (an uninitialised record) is ignored.
KRKRN_API int32_t KrBitmapInit(KrBitmap* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel);
// Gives the record new zero-filled storage of that size, depth and row order, releasing what it
// held.
KRKRN_API int32_t KrBitmapAllocate(KrBitmap* bitmap, int32_t width, int32_t height,
                                   int32_t bitsPerPixel, int32_t rowOrder);
// Import ordinal 125. Releases the image storage and leaves an empty record. An empty record is
// accepted (KR_OK); null is not.
KRKRN_API int32_t KrBitmapFree(KrBitmap* bitmap);
// Import ordinal 112. destination becomes an independent copy of source (same size, depth, row
// order, palette and pixels).
KRKRN_API int32_t KrBitmapCopy(KrBitmap* destination, const KrBitmap* source);
// Import ordinal 198. Resizes the image in place to width x height: area averaging along an axis
// that shrinks, bilinear interpolation along one that grows. Palette images are resized in full
// colour and brought back to their depth and palette with error-diffusion dithering; 16-bit
// images are resized at 8 bits per channel.
KRKRN_API int32_t KrBitmapResize(KrBitmap* bitmap, int32_t width, int32_t height);
// Sets count palette entries (1 to 2^bitsPerPixel) of a palette image.
KRKRN_API int32_t KrBitmapSetPalette(KrBitmap* bitmap, const RGBQUAD* colours, int32_t count);

// Pixel access; (0, 0) is the top-left pixel whatever the row order. A pixel value is the palette
// index (1, 4, 8 bits), the 5-5-5 word (16), 0x00RRGGBB (24) or the whole 32-bit pixel
// 0xXXRRGGBB (32). A colour is 0x00RRGGBB, looked up in the palette and widened from 5 bits.
KRKRN_API uint8_t* KrBitmapRow(const KrBitmap* bitmap, int32_t y);  // null when out of range
KRKRN_API int32_t KrBitmapGetPixel(const KrBitmap* bitmap, int32_t x, int32_t y, uint32_t* value);
KRKRN_API int32_t KrBitmapSetPixel(KrBitmap* bitmap, int32_t x, int32_t y, uint32_t value);
KRKRN_API int32_t KrBitmapGetColour(const KrBitmap* bitmap, int32_t x, int32_t y, uint32_t* colour);

// ---- packed DIBs ------------------------------------------------------------------------------
// Accepted: BI_RGB at 1, 4, 8, 16 (5-5-5), 24 and 32 bits per pixel, bottom-up or top-down,
// with any header of 40 bytes or more, a colour table of biClrUsed entries (2^bits when 0 at 8
// bits or fewer; skipped above), and BI_BITFIELDS at 16 and 32 bits. 16-bit masks other than
// 5-5-5 give a 24-bit record, 32-bit masks other than 8-8-8 a 32-bit record with the channels
// moved into place. The record keeps the DIB's row order.

// Import ordinal 104. Fills the record from a packed DIB in global memory. The caller keeps the
// handle and frees it; a DIB shorter than its header says gives KR_BAD_FORMAT.
KRKRN_API int32_t KrBitmapFromPackedDib(KrBitmap* bitmap, HGLOBAL dib);
// Import ordinal 110. As above from a header (with its masks and colour table behind it) and
// the pixel bits wherever they are.
KRKRN_API int32_t KrBitmapFromDib(KrBitmap* bitmap, const BITMAPINFOHEADER* header,
                                  const void* bits);
// Import ordinal 111. A new movable global memory block owned by the caller, or null: a 40-byte
// BI_RGB header with bottom-up rows, biClrUsed = 2^bits and a full colour table at 8 bits or
// fewer (no table above), then the bits. biSizeImage is 0, which BI_RGB allows.
KRKRN_API HGLOBAL KrBitmapToPackedDib(const KrBitmap* bitmap);
// Import ordinal 106. The same DIB with biSizeImage set to the size of the bits.
KRKRN_API HGLOBAL KrBitmapToPackedDibSized(const KrBitmap* bitmap);

// ---- BMP files --------------------------------------------------------------------------------
// Reads a BMP file (a file header and a packed DIB as above; bfOffBits locates the bits).
// KR_FILE_OPEN when it cannot be opened as a file, KR_FILE_READ on a read error, KR_BAD_FORMAT when
// it is not a BMP the kernel reads or is shorter than its headers say.
KRKRN_API int32_t KrBitmapLoadBmp(KrBitmap* bitmap, const char* fileName);
// Writes the record as a BMP file in the form KrBitmapToPackedDibSized gives. KR_FILE_OPEN when
// the file cannot be created, KR_FILE_WRITE when writing fails.
KRKRN_API int32_t KrBitmapSaveBmp(const KrBitmap* bitmap, const char* fileName);

// ---- bitmap lists -----------------------------------------------------------------------------
// An ordered list of bitmaps owned by the list. Handles are checked: a destroyed or made-up
// handle gives KR_INVALID_PARAM.
struct KrBitmapList;
typedef struct KrBitmapList KrBitmapList;

// Flags of KrBitmapListChangeBpp.
#define KR_BPP_DIRECT 0x00004             // to 16, 24 or 32 bits per pixel
#define KR_BPP_DITHER 0x00002             // error-diffusion dithering
#define KR_BPP_OPTIMISED_PALETTE 0x10000  // palette chosen from each picture's own colours
// To 1, 4 or 8 bits: a median-cut palette from each picture's colours (exactly its colours when
// it has no more than the depth holds) and Floyd-Steinberg dithering.
#define KR_BPP_PALETTE (KR_BPP_OPTIMISED_PALETTE | KR_BPP_DITHER)

KRKRN_API int32_t KrBitmapListCreate(KrBitmapList** list);
// Appends an independent copy of bitmap, which must hold an image.
KRKRN_API int32_t KrBitmapListAppend(KrBitmapList* list, const KrBitmap* bitmap);
// Import ordinal 240. *newList becomes a new list holding copies of count items of source from
// index first; count -1 means up to the end.
KRKRN_API int32_t KrBitmapListCopy(KrBitmapList** newList, const KrBitmapList* source,
                                   int32_t first, int32_t count);
// Import ordinal 204. Converts every item to bitsPerPixel. flags is KR_BPP_DIRECT for 16, 24
// and 32 bits, KR_BPP_PALETTE for 1, 4 and 8 bits; any other pairing of depth and flags, or
// non-zero reserved arguments, gives KR_INVALID_PARAM. Items already at the depth are left as
// they are; a palette item going to a deeper palette depth keeps its palette. Arguments are
// checked before any item changes; when memory runs out part-way, the items before the failing
// one stay converted.
KRKRN_API int32_t KrBitmapListChangeBpp(KrBitmapList* list, int32_t bitsPerPixel, int32_t flags,
                                        void* reserved, int32_t reserved2);
// Import ordinal 237.
KRKRN_API int32_t KrBitmapListCount(const KrBitmapList* list, int32_t* count);
// Import ordinal 238. bitmap becomes an independent copy of item index.
KRKRN_API int32_t KrBitmapListGetItem(const KrBitmapList* list, int32_t index, KrBitmap* bitmap);
// Import ordinal 236. Releases the list and its items.
KRKRN_API int32_t KrBitmapListDestroy(KrBitmapList* list);

// ---- progress callback ------------------------------------------------------------------------
// Long operations of the kernel's callers report a percentage 0-100; the callback returns 1 to
// go on, anything else to stop. One callback per process.
typedef int32_t (*KrProgressCallback)(int32_t percent);
// Import ordinal 171: the callback, or null when none is set.
KRKRN_API KrProgressCallback KrGetProgressCallback(void);
KRKRN_API void KrSetProgressCallback(KrProgressCallback callback);

#ifdef __cplusplus
}

static_assert(sizeof(KrBitmap) == 136, "the bitmap record is 136 bytes");
static_assert(offsetof(KrBitmap, width) == 8, "width is word 3");
static_assert(offsetof(KrBitmap, height) == 12, "height is word 4");
static_assert(offsetof(KrBitmap, bitsPerPixel) == 16, "bits per pixel is word 5");
static_assert(offsetof(KrBitmap, flags) == 32, "flags is the byte after word 8");
#endif
