// DrawDib: drawing device-independent bitmaps into a device context of the host's window system,
// scaled from a source rectangle into a destination rectangle.
//
// Pictures are drawn as StretchDIBits draws them (BI_RGB at 1 to 32 bits, BI_BITFIELDS at 16 and
// 32); other formats are refused. The window system's surfaces are 32-bit, so palette flags
// (DDF_BACKGROUNDPAL and the like) change nothing.
//
// Threads: any thread, also several on one context. A closed or made-up context gives FALSE,
// never a crash.
#pragma once

#include <host/dib.h>
#include <host/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef HANDLE HDRAWDIB;

#define DDF_0001 0x0001
#define DDF_UPDATE 0x0002
#define DDF_SAME_HDC 0x0004
#define DDF_SAME_DRAW 0x0008
#define DDF_DONTDRAW 0x0010
#define DDF_ANIMATE 0x0020
#define DDF_BUFFER 0x0040
#define DDF_JUSTDRAWIT 0x0080
#define DDF_FULLSCREEN 0x0100
#define DDF_BACKGROUNDPAL 0x0200
#define DDF_NOTKEYFRAME 0x0400
#define DDF_HURRYUP 0x0800
#define DDF_HALFTONE 0x1000
#define DDF_2000 0x2000
#define DDF_PREROLL DDF_DONTDRAW
#define DDF_SAME_DIB DDF_SAME_DRAW
#define DDF_SAME_SIZE DDF_SAME_DRAW

// Null only when memory runs out.
HDRAWDIB WINAPI DrawDibOpen(void);
BOOL WINAPI DrawDibClose(HDRAWDIB hdd);

// Draws the source rectangle (xSrc, ySrc, dxSrc, dySrc) of the picture, in picture pixels counted
// from its top-left corner whatever its row order, into the destination rectangle of hdc. dxSrc or
// dySrc -1: to the picture's right or bottom edge. dxDst or dyDst -1: the source's width or height
// (unscaled). lpBits null: the bits follow the header and colour table. DDF_DONTDRAW checks the
// arguments and draws nothing. DDF_UPDATE (redraw the last picture from a buffer) is not offered:
// nothing is buffered, so it gives FALSE.
BOOL WINAPI DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst,
                        LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int xSrc, int ySrc, int dxSrc,
                        int dySrc, UINT wFlags);

#ifdef __cplusplus
}
#endif
