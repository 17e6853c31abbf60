// The video renderer's IBasicVideo: the format's figures, the source and destination
// rectangles, the palette and the current image.
#include "filters/VideoRenderer.h"

#include <host/vfwmsgs.h>

#include <algorithm>

// Opens a method that touches the picture's state: sharedLock_ is held from here to the method's
// end, so the format, the rectangles and the kept picture cannot change between the check and the
// last read. It is two statements and declares hold, so it belongs at the top level of a method
// body and not behind a bare if. The mutex is not recursive, so whatever is called after it must
// expect the lock to be held, as setSource, setDestination and paintLocked do.
#define KR_VIDEO_CALL                              \
    std::lock_guard<std::mutex> hold(sharedLock_); \
    if (!connected_) return VFW_E_NOT_CONNECTED

namespace {

// Turns the interface's left, top, width and height into edges. A zero or negative width or height
// passes through as an empty or inverted rectangle, which setSource and setDestination refuse.
RECT fromPosition(LONG left, LONG top, LONG width, LONG height) {
    return RECT{left, top, left + width, top + height};
}

}  // namespace

// Under sharedLock_.
HRESULT VideoRenderer::setSource(const RECT& r) {
    // The right and bottom edges are exclusive, so they may equal the video's size but not pass
    // it. With 640x480 video, left 600 and width 100 give right 700 and are refused; width 40
    // gives 640 and is accepted. A refusal leaves the old rectangle in place.
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
        r.right > format_.width || r.bottom > format_.height)
        return E_INVALIDARG;
    source_ = r;
    // Worked out from the rectangle, so a caller that sets the whole frame by hand is back on the
    // default source.
    defaultSource_ =
        r.left == 0 && r.top == 0 && r.right == format_.width && r.bottom == format_.height;
    paintLocked();
    return S_OK;
}

// Under sharedLock_, like setSource, but without an outer bound: the picture may be placed partly
// or wholly outside the client area, and negative positions are accepted.
HRESULT VideoRenderer::setDestination(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) return E_INVALIDARG;
    destination_ = r;
    // Unlike the source, an explicit destination is not compared with the client area: even one
    // that matches it ends the default until SetDefaultDestinationPosition.
    defaultDestination_ = false;
    paintLocked();
    return S_OK;
}

// The format counts in units of 100 nanoseconds and the caller gets seconds: 400000 becomes 0.04,
// which is 25 frames a second.
STDMETHODIMP VideoRenderer::get_AvgTimePerFrame(REFTIME* time) {
    if (!time) return E_POINTER;
    KR_VIDEO_CALL;
    *time = static_cast<REFTIME>(format_.avgTimePerFrame) / 10000000.0;
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_BitRate(LONG* rate) {
    if (!rate) return E_POINTER;
    KR_VIDEO_CALL;
    *rate = static_cast<LONG>(format_.bitRate);
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_BitErrorRate(LONG* rate) {
    if (!rate) return E_POINTER;
    KR_VIDEO_CALL;
    *rate = static_cast<LONG>(format_.bitErrorRate);
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_VideoWidth(LONG* width) {
    if (!width) return E_POINTER;
    KR_VIDEO_CALL;
    *width = format_.width;
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_VideoHeight(LONG* height) {
    if (!height) return E_POINTER;
    KR_VIDEO_CALL;
    *height = format_.height;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_SourceLeft(LONG value) {
    KR_VIDEO_CALL;
    RECT r = source_;
    // Moves both edges, so the width stays and the moved rectangle must still fit in the video.
    // From the full 640x480 source, a left of 10 gives right 650 and is refused; the width has to
    // be reduced first.
    OffsetRect(&r, value - r.left, 0);
    return setSource(r);
}

STDMETHODIMP VideoRenderer::get_SourceLeft(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = source_;
    *value = r.left;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_SourceTop(LONG value) {
    KR_VIDEO_CALL;
    RECT r = source_;
    OffsetRect(&r, 0, value - r.top);
    return setSource(r);
}

STDMETHODIMP VideoRenderer::get_SourceTop(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = source_;
    *value = r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_SourceWidth(LONG value) {
    KR_VIDEO_CALL;
    RECT r = source_;
    // The left edge stays and the right one moves. With left 100 in 640x480 video the widest value
    // accepted is 540; zero and negative widths fail in setSource.
    r.right = r.left + value;
    return setSource(r);
}

STDMETHODIMP VideoRenderer::get_SourceWidth(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = source_;
    *value = r.right - r.left;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_SourceHeight(LONG value) {
    KR_VIDEO_CALL;
    RECT r = source_;
    r.bottom = r.top + value;
    return setSource(r);
}

STDMETHODIMP VideoRenderer::get_SourceHeight(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = source_;
    *value = r.bottom - r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_DestinationLeft(LONG value) {
    KR_VIDEO_CALL;
    RECT r = destination_;
    // Moves the rectangle at its present size. Starting from the default destination this fixes
    // the size too, as setDestination ends the default.
    OffsetRect(&r, value - r.left, 0);
    return setDestination(r);
}

STDMETHODIMP VideoRenderer::get_DestinationLeft(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = destination_;
    *value = r.left;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_DestinationTop(LONG value) {
    KR_VIDEO_CALL;
    RECT r = destination_;
    OffsetRect(&r, 0, value - r.top);
    return setDestination(r);
}

STDMETHODIMP VideoRenderer::get_DestinationTop(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = destination_;
    *value = r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_DestinationWidth(LONG value) {
    KR_VIDEO_CALL;
    RECT r = destination_;
    r.right = r.left + value;
    return setDestination(r);
}

STDMETHODIMP VideoRenderer::get_DestinationWidth(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = destination_;
    *value = r.right - r.left;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_DestinationHeight(LONG value) {
    KR_VIDEO_CALL;
    RECT r = destination_;
    r.bottom = r.top + value;
    return setDestination(r);
}

STDMETHODIMP VideoRenderer::get_DestinationHeight(LONG* value) {
    if (!value) return E_POINTER;
    KR_VIDEO_CALL;
    const RECT& r = destination_;
    *value = r.bottom - r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
    KR_VIDEO_CALL;
    return setSource(fromPosition(left, top, width, height));
}

STDMETHODIMP VideoRenderer::GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    KR_VIDEO_CALL;
    *left = source_.left;
    *top = source_.top;
    *width = source_.right - source_.left;
    *height = source_.bottom - source_.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::SetDefaultSourcePosition() {
    KR_VIDEO_CALL;
    // Written directly, as the whole frame needs none of the checks in setSource.
    source_ = RECT{0, 0, format_.width, format_.height};
    defaultSource_ = true;
    paintLocked();
    return S_OK;
}

STDMETHODIMP VideoRenderer::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
    KR_VIDEO_CALL;
    return setDestination(fromPosition(left, top, width, height));
}

STDMETHODIMP VideoRenderer::GetDestinationPosition(LONG* left, LONG* top, LONG* width,
                                                   LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    KR_VIDEO_CALL;
    *left = destination_.left;
    *top = destination_.top;
    *width = destination_.right - destination_.left;
    *height = destination_.bottom - destination_.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::SetDefaultDestinationPosition() {
    KR_VIDEO_CALL;
    RECT client{};
    // Without a window the destination becomes empty. setDestination would refuse that and would
    // also clear the default flag, so the members are set here instead.
    if (HWND window = window_.window()) GetClientRect(window, &client);
    destination_ = client;
    defaultDestination_ = true;
    paintLocked();
    return S_OK;
}

STDMETHODIMP VideoRenderer::IsUsingDefaultSource() {
    KR_VIDEO_CALL;
    // S_FALSE is a success code too, so callers must compare with S_OK; SUCCEEDED is true for both
    // answers.
    return defaultSource_ ? S_OK : S_FALSE;
}

STDMETHODIMP VideoRenderer::IsUsingDefaultDestination() {
    KR_VIDEO_CALL;
    return defaultDestination_ ? S_OK : S_FALSE;
}

STDMETHODIMP VideoRenderer::GetVideoSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    KR_VIDEO_CALL;
    *width = format_.width;
    *height = format_.height;
    return S_OK;
}

STDMETHODIMP VideoRenderer::GetVideoPaletteEntries(LONG start, LONG entries, LONG* retrieved,
                                                   LONG* palette) {
    // The count is cleared before the connection and range checks, so a call that fails later
    // leaves zero there and not an old value.
    if (!retrieved) return E_POINTER;
    *retrieved = 0;
    KR_VIDEO_CALL;
    if (format_.paletteEntries == 0) return VFW_E_NO_PALETTE_AVAILABLE;
    // A count query ignores start and entries, so they may hold anything.
    if (!palette) {
        *retrieved = format_.paletteEntries;
        return S_OK;
    }
    if (start < 0 || entries < 0 || start >= format_.paletteEntries) return E_INVALIDARG;
    // A request past the end is cut short, not refused: with 256 colours, start 250 and 10 entries
    // give 6, and retrieved tells the caller so.
    const LONG count = std::min<LONG>(entries, format_.paletteEntries - start);
    auto* out = reinterpret_cast<BYTE*>(palette);
    for (LONG i = 0; i < count; ++i) {
        // RGBQUAD keeps blue first and PALETTEENTRY red first, so the bytes are moved one by one;
        // copying the whole structure would swap red and blue.
        const RGBQUAD& c = format_.info.colours[start + i];
        // PALETTEENTRY: red, green, blue, flags.
        out[4 * i] = c.rgbRed;
        out[4 * i + 1] = c.rgbGreen;
        out[4 * i + 2] = c.rgbBlue;
        out[4 * i + 3] = 0;
    }
    *retrieved = count;
    return S_OK;
}

STDMETHODIMP VideoRenderer::GetCurrentImage(LONG* size, LONG* image) {
    if (!size) return E_POINTER;
    KR_VIDEO_CALL;
    // Comes before the size query, so even asking for the size fails until there is a picture.
    if (!havePicture_) return E_UNEXPECTED;
    // The size follows the source rectangle, so a size asked for earlier may no longer do once the
    // source has changed.
    const size_t need = packedDibSize(format_, source_);
    // The size is returned in a LONG; a larger one would come out negative.
    if (need > 0x7FFFFFFF) return E_OUTOFMEMORY;
    if (!image) {
        *size = static_cast<LONG>(need);
        return S_OK;
    }
    // The sign is tested first, since a negative size cast to size_t would become huge and pass as
    // large enough.
    if (*size < 0 || static_cast<size_t>(*size) < need) return E_OUTOFMEMORY;
    // pictureBits_ may point into a held sample. sharedLock_ is kept through the copy, so that
    // sample cannot be let go while it is read.
    if (!writePackedDib(format_, pictureBits_, source_, reinterpret_cast<uint8_t*>(image)))
        return E_OUTOFMEMORY;
    *size = static_cast<LONG>(need);
    return S_OK;
}
