// The toolkit's display library: painting kernel bitmap records into device contexts and copying
// them to the clipboard.
//
// Results: 1 (KR_OK) on success; KR_FAIL (0) when a call of the window system failed (the
// clipboard is held by another window, a blit was refused); a negative KR_ code of the imaging
// kernel otherwise (KR_INVALID_PARAM, KR_NO_MEMORY). No function throws.
//
// Rectangles are RECT (left, top, right, bottom) with right and bottom exclusive. A rectangle
// whose right is left of its left, or whose bottom is above its top, is refused with
// KR_INVALID_PARAM; no function mirrors.
//
// Thread safety: both functions may be called from any thread. The record must not be changed
// while a call reads it.
#pragma once

#include <host/user.h>
#include <krkrn10n.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KRDIS_API __attribute__((visibility("default")))
#else
#define KRDIS_API
#endif

#ifndef KR_FAIL
#define KR_FAIL 0  // a window system call failed
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- painting ---------------------------------------------------------------------------------

// Import ordinal 132. Draws the part `source` of the picture scaled into `destination` of the
// device context, touching only pixels inside `clip` and inside the context's own clip box (the
// invalid area of a BeginPaint context).
//
// - source: bitmap pixel coordinates, (0, 0) the top-left pixel whatever the record's row order.
//   It must not be empty. Parts of it outside the picture are not drawn: the destination pixels
//   that would show them keep what they had.
// - sourceClip: null, or a further limit in bitmap coordinates: only source pixels inside it are
//   drawn, the destination pixels that would show others keep what they had.
// - destination: the context's coordinates. Empty: nothing is drawn, the result is KR_OK.
// - clip: the context's coordinates; null means no limit besides the destination. An empty clip
//   draws nothing.
// - rop: only SRCCOPY; any other raster operation gives KR_INVALID_PARAM and draws nothing.
//
// Scaling picks, for every destination pixel, the source pixel under its centre: column
// source.left + floor((2 * dx + 1) * sourceWidth / (2 * destinationWidth)) for the dx-th column of
// the destination, rows alike. Clipping never changes which source pixel a destination pixel
// shows. Pixels land as 0x00RRGGBB: palette depths through the record's palette (as its DIBs carry
// it), 16 bits widened from 5 bits per channel, the fourth byte of 32-bit pixels ignored.
//
// KR_INVALID_PARAM: null context (or one the window system does not know), null record or one
// without image data, null source or destination, an empty source, a reversed rectangle, rop
// other than SRCCOPY. KR_NO_MEMORY when the scaled rows cannot be made. KR_FAIL when the window
// system refuses the blit.
KRDIS_API int32_t KrDisplayPaintBitmap(HDC dc, const KrBitmap* bitmap, const RECT* source,
                                       const RECT* sourceClip, const RECT* destination,
                                       const RECT* clip, DWORD rop);

// ---- clipboard --------------------------------------------------------------------------------

// Flags of KrDisplayCopyToClipboard. The picture always goes on the clipboard as CF_DIB.
//
// KR_CLIPBOARD_SIZED: the packed DIB carries biSizeImage (the kernel's sized form); without it
// biSizeImage is 0, which BI_RGB allows. Readers that size a buffer from the header, such as the
// video layer opening the picture as a one-frame movie, want the sized form.
#define KR_CLIPBOARD_SIZED 0x1u
// KR_CLIPBOARD_REPLACE: the clipboard is emptied first, so the picture is all it holds and
// `owner` becomes the clipboard's owner. Without it the picture is added beside whatever the
// clipboard holds, replacing only an earlier CF_DIB.
#define KR_CLIPBOARD_REPLACE 0x2u
// A frame carried into an edit (the clipboard as transport to the video layer).
#define KR_CLIPBOARD_FOR_EDIT (KR_CLIPBOARD_REPLACE | KR_CLIPBOARD_SIZED)  // 3
// A frame copied for the user (a graph-mode frame): replaces the clipboard's contents.
#define KR_CLIPBOARD_FOR_USER KR_CLIPBOARD_REPLACE  // 2

// Import ordinal 128. Opens the clipboard for `owner`, (empties it,) puts the picture as a
// packed DIB (bottom-up rows, BI_RGB, the record's depth, a full colour table at 8 bits or fewer)
// under CF_DIB and closes the clipboard again (a caller that had it open for `owner` already
// keeps it open). The clipboard owns the DIB; the caller keeps its record.
//
// KR_INVALID_PARAM: owner null or not a window, null record or one without image data, a flag bit
// other than the two above (nothing is touched). KR_NO_MEMORY when the DIB cannot be made.
// KR_FAIL when the clipboard cannot be opened (another window holds it) or refuses the data; the
// clipboard is then left as it was, or emptied when KR_CLIPBOARD_REPLACE was given and the data
// were refused, and no memory stays behind.
KRDIS_API int32_t KrDisplayCopyToClipboard(HWND owner, const KrBitmap* bitmap, uint32_t flags);

#ifdef __cplusplus
}
#endif
