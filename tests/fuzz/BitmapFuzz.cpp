// Pictures: the input as a BMP file (KrBitmapLoadBmp), as a packed DIB handed to the kernel
// (KrBitmapFromPackedDib), and as the frame a grab decompresses (ICImageDecompress, then the
// kernel, as K_MMGetBitmap does). What loads is resized, saved and loaded again.
#include <host/kernel.h>
#include <host/vcm.h>
#include <krkrn10n.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzInput.h"

namespace {

void useBitmap(KrBitmap& bitmap) {
    if (!(bitmap.flags & KR_BITMAP_ALLOCATED)) return;
    KrBitmap copy;
    KrBitmapInit(&copy, 0, 0, 0);
    if (KrBitmapCopy(&copy, &bitmap) == KR_OK) KrBitmapResize(&copy, 7, 5);
    fuzz::ScratchFile file("saved.bmp");
    KrBitmap again;
    KrBitmapInit(&again, 0, 0, 0);
    if (KrBitmapSaveBmp(&bitmap, file.path()) == KR_OK) KrBitmapLoadBmp(&again, file.path());
    if (HGLOBAL dib = KrBitmapToPackedDib(&bitmap)) GlobalFree(dib);
    KrBitmapFree(&again);
    KrBitmapFree(&copy);
}

// The grab's path: the header and bits as a frame reader lays them out (header, a full table at
// palette depths), decompressed by the codec manager into a packed DIB for the kernel. The
// reader hands over as many bits as the header's rows need, so shorter inputs stop here.
void grab(const uint8_t* data, size_t size) {
    if (size < sizeof(BITMAPINFOHEADER)) return;
    BITMAPINFOHEADER header;
    std::memcpy(&header, data, sizeof header);
    if (header.biWidth <= 0 || header.biWidth > 4096 || header.biHeight == 0 ||
        header.biHeight < -4096 || header.biHeight > 4096 || header.biBitCount > 32)
        return;
    // Frame readers make 40-byte headers; bit fields' masks follow it, overlapping no table.
    header.biSize = sizeof header;
    const size_t table = header.biBitCount <= 8 ? (size_t{1} << header.biBitCount) * 4 : 0;
    const size_t stride = (static_cast<size_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    const size_t rows =
        static_cast<size_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    const size_t bitsAt = 40 + table;
    const size_t need =
        std::max<size_t>(header.biCompression == BI_RGB ? stride * rows : header.biSizeImage, 12);
    if (bitsAt > size || size - bitsAt < need) return;
    // Aligned, as a frame reader's buffer is.
    std::vector<uint8_t> frame(data, data + size);
    std::memcpy(frame.data(), &header, sizeof header);
    HANDLE dib = ICImageDecompress(nullptr, 0, reinterpret_cast<LPBITMAPINFO>(frame.data()),
                                   frame.data() + bitsAt, nullptr);
    if (!dib) return;
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    KrBitmapFromPackedDib(&bitmap, dib);
    GlobalFree(dib);
    useBitmap(bitmap);
    KrBitmapFree(&bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        fuzz::MemoryFile input(data, size);
        KrBitmap bitmap;
        KrBitmapInit(&bitmap, 0, 0, 0);
        if (input.ok() && KrBitmapLoadBmp(&bitmap, input.path()) == KR_OK) useBitmap(bitmap);
        KrBitmapFree(&bitmap);
    }
    // A BMP file's packed DIB follows its 14-byte file header; anything else is taken whole.
    const size_t skip = size >= 14 && data[0] == 'B' && data[1] == 'M' ? 14 : 0;
    if (HGLOBAL dib = fuzz::globalCopy(data + skip, size - skip)) {
        KrBitmap bitmap;
        KrBitmapInit(&bitmap, 0, 0, 0);
        if (KrBitmapFromPackedDib(&bitmap, dib) == KR_OK) useBitmap(bitmap);
        KrBitmapFree(&bitmap);
        GlobalFree(dib);
    }
    grab(data + skip, size - skip);
    return 0;
}
