// DrawDib contexts and drawing through the window system's StretchDIBits.
#include <host/drawdib.h>
#include <host/user.h>

#include <climits>
#include <cstdint>

#include "frames/DibLayout.h"
#include "streams/HandleTable.h"

using namespace host::vfw;

namespace {

// A context has no state beyond its handle: pictures are drawn as they come, unbuffered.
struct DrawContext {};

HandleTable<DrawContext>& contexts() {
    static HandleTable<DrawContext> table;
    return table;
}

uintptr_t fromHandle(HDRAWDIB h) {
    return reinterpret_cast<uintptr_t>(h);
}

}  // namespace

extern "C" {

HDRAWDIB WINAPI DrawDibOpen(void) {
    return reinterpret_cast<HDRAWDIB>(contexts().add(std::make_shared<DrawContext>()));
}

BOOL WINAPI DrawDibClose(HDRAWDIB hdd) {
    return contexts().remove(fromHandle(hdd)) ? TRUE : FALSE;
}

BOOL WINAPI DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst,
                        LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int xSrc, int ySrc, int dxSrc,
                        int dySrc, UINT wFlags) {
    std::shared_ptr<DrawContext> context = contexts().find(fromHandle(hdd));
    if (!context || hdc == nullptr || lpbi == nullptr) return FALSE;
    if (wFlags & DDF_UPDATE) return FALSE;
    if (!dib::plausible(*lpbi) || !dib::isDrawable(*lpbi)) return FALSE;
    // In 64 bits, so that no made-up coordinate overflows on the way.
    const int64_t width = lpbi->biWidth;
    const int64_t height = dib::rowCount(*lpbi);
    const int64_t srcWidth = dxSrc == -1 ? width - xSrc : dxSrc;
    const int64_t srcHeight = dySrc == -1 ? height - ySrc : dySrc;
    const int64_t dstWidth = dxDst == -1 ? srcWidth : dxDst;
    const int64_t dstHeight = dyDst == -1 ? srcHeight : dyDst;
    auto fits = [](int64_t v) { return v >= 0 && v <= INT_MAX; };
    if (!fits(srcWidth) || !fits(srcHeight) || !fits(dstWidth) || !fits(dstHeight)) return FALSE;
    // StretchDIBits counts source rows from the bottom of a bottom-up picture.
    const int64_t ySrcStored = lpbi->biHeight > 0 ? height - ySrc - srcHeight : ySrc;
    if (ySrcStored < INT_MIN || ySrcStored > INT_MAX) return FALSE;
    if (wFlags & DDF_DONTDRAW) return TRUE;
    if (srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0) return TRUE;

    const void* bits = lpBits ? lpBits : dib::bitsOf(lpbi);
    return StretchDIBits(hdc, xDst, yDst, static_cast<int>(dstWidth), static_cast<int>(dstHeight),
                         xSrc, static_cast<int>(ySrcStored), static_cast<int>(srcWidth),
                         static_cast<int>(srcHeight), bits,
                         reinterpret_cast<const BITMAPINFO*>(lpbi), DIB_RGB_COLORS, SRCCOPY) != 0;
}

}  // extern "C"
