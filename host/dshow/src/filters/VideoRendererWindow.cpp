// The video renderer's IVideoWindow: its window's caption, styles, owner, drain, placement,
// state, full screen and cursor.
#include "filters/VideoRenderer.h"

#include <host/oleauto.h>
#include <host/vfwmsgs.h>

#include <string>

namespace {

// The minimised and maximised bits go through put_WindowState, which keeps shape_ and restore_ in
// step with them; set here they would leave those two behind.
constexpr LONG kRefusedStyles = WS_DISABLED | WS_HSCROLL | WS_VSCROLL | WS_MAXIMIZE | WS_MINIMIZE;

// Messages an owner passes on that change what the window shows.
constexpr UINT kSysColorChange = WM_SYSCOLORCHANGE;
constexpr UINT kDevModeChange = 0x001B;
constexpr UINT kDisplayChange = 0x007E;
constexpr UINT kQueryNewPalette = 0x030F;
constexpr UINT kPaletteChanged = 0x0311;

// OATRUE is -1, so a caller's plain TRUE, which is 1, is refused.
bool isBoolean(LONG value) {
    return value == OATRUE || value == OAFALSE;
}

LONG boolean(bool value) {
    return value ? OATRUE : OAFALSE;
}

LONG style(HWND window) {
    return GetWindowLongA(window, GWL_STYLE);
}

}  // namespace

// Under windowLock_.
HRESULT VideoRenderer::checkWindow() {
    // Read and cleared in one atomic step, so a replacement signalled by another thread in between
    // is not lost. Owner, full screen and shape described the previous window and are reset before
    // a method relies on them. The methods here read restore_ only while shape_ is not Normal and
    // beforeFullScreen_ only while fullScreen_ is set, so those two can keep their old values.
    if (replaced_.exchange(false)) {
        owner_ = nullptr;
        fullScreen_ = false;
        shape_ = Shape::Normal;
    }
    HRESULT hr = checkConnected();
    if (FAILED(hr)) return hr;
    return window_.window() ? S_OK : E_UNEXPECTED;
}

// Holds sharedLock_ only for the test. It is free again on return, so a method that has passed
// this check can take it itself or call paintNow.
HRESULT VideoRenderer::checkConnected() {
    std::lock_guard<std::mutex> hold(sharedLock_);
    return connected_ ? S_OK : VFW_E_NOT_CONNECTED;
}

// Opens a method that works on the window: windowLock_ is held to the method's end, and hold,
// ready and window are declared in the method's own scope, so the code after it must not reuse
// those names at that level. The handle is fetched again and tested after checkWindow because that
// function returns only a result, and the window may have gone since.
#define KR_WINDOW_CALL                             \
    std::lock_guard<std::mutex> hold(windowLock_); \
    HRESULT ready = checkWindow();                 \
    if (FAILED(ready)) return ready;               \
    HWND window = window_.window();                \
    if (!window) return E_UNEXPECTED

RECT VideoRenderer::windowPlacement(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // GetWindowRect answers in screen coordinates, but SetWindowPos takes a child's position in
    // its parent's client coordinates. Mapping both corners lets a rectangle read here be changed
    // and handed to place. With the parent's client area at 100,50 on the screen, a child seen at
    // 110,70 is reported at 10,20.
    if (style(window) & WS_CHILD) {
        if (HWND parent = GetParent(window))
            MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    }
    return rect;
}

// Takes the coordinates windowPlacement gives. An empty rectangle is accepted and only an inverted
// one refused; stacking order and activation stay as they are.
HRESULT VideoRenderer::place(HWND window, const RECT& rect) {
    if (rect.right < rect.left || rect.bottom < rect.top) return E_INVALIDARG;
    if (!SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE))
        return E_FAIL;
    return S_OK;
}

// ---- caption and styles -------------------------------------------------------------------

STDMETHODIMP VideoRenderer::put_Caption(BSTR caption) {
    KR_WINDOW_CALL;
    std::string text;
    // A null or empty caption leaves text empty and so clears the window's caption.
    if (caption && *caption) {
        // With a length of -1 the terminator is converted and counted: a caption of one accented
        // letter that takes two bytes in UTF-8 gives size 3. The text is cut back to 2 below, so
        // that its length leaves the terminator out. get_Caption decodes UTF-8 as well, so the
        // encoding has to change in both.
        const int size = WideCharToMultiByte(CP_UTF8, 0, caption, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return E_INVALIDARG;
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, caption, -1, text.data(), size, nullptr, nullptr);
        text.resize(static_cast<size_t>(size) - 1);
    }
    return SetWindowTextA(window, text.c_str()) ? S_OK : E_FAIL;
}

STDMETHODIMP VideoRenderer::get_Caption(BSTR* caption) {
    if (!caption) return E_POINTER;
    *caption = nullptr;
    KR_WINDOW_CALL;
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetWindowTextA(window, text.data(), length + 1);
    // The caption may have become shorter since its length was asked for, so the text is cut at
    // the terminator actually written.
    text.resize(std::char_traits<char>::length(text.c_str()));
    // UTF-16 never needs more units than UTF-8 needs bytes, four bytes becoming at most two units,
    // so the byte count plus a terminator is always enough. Units left over stay zero and
    // SysAllocString stops at the first one.
    std::u16string wide(text.size() + 1, u'\0');
    const int made = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(),
                                         static_cast<int>(wide.size()));
    if (made <= 0) return E_FAIL;
    *caption = SysAllocString(wide.c_str());
    // On success the caller owns the string and releases it with SysFreeString.
    return *caption ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP VideoRenderer::put_WindowStyle(LONG newStyle) {
    if (newStyle & kRefusedStyles) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // These bits come from the window and not from the caller: WS_VISIBLE passed for a hidden
    // window is masked out below, and a maximised window stays maximised, in agreement with
    // shape_.
    const LONG kept = style(window) & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    SetWindowLongA(window, GWL_STYLE, (newStyle & ~WS_VISIBLE) | kept);
    // The frame follows the new style; the window keeps its place.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    paintNow();
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_WindowStyle(LONG* value) {
    if (!value) return E_POINTER;
    KR_WINDOW_CALL;
    *value = style(window);
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_WindowStyleEx(LONG newStyle) {
    KR_WINDOW_CALL;
    // The extended style is taken whole, with no bits refused or kept from the old one. The
    // SetWindowPos that follows changes neither place nor size; it makes the window recalculate
    // its frame, which setting the style alone does not.
    SetWindowLongA(window, GWL_EXSTYLE, newStyle);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    paintNow();
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_WindowStyleEx(LONG* value) {
    if (!value) return E_POINTER;
    KR_WINDOW_CALL;
    *value = GetWindowLongA(window, GWL_EXSTYLE);
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_AutoShow(LONG autoShow) {
    if (!isBoolean(autoShow)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // Only remembered here: switching it on does not show the window at once.
    autoShow_ = autoShow == OATRUE;
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_AutoShow(LONG* autoShow) {
    if (!autoShow) return E_POINTER;
    KR_WINDOW_CALL;
    *autoShow = boolean(autoShow_);
    return S_OK;
}

// ---- state and visibility -----------------------------------------------------------------

// Under windowLock_: back to the normal shape at the place it had before.
void VideoRenderer::leaveMinMax(HWND window) {
    // restore_ means something only after a minimise or maximise, so a normal window must not be
    // moved to it.
    if (shape_ == Shape::Normal) return;
    SetWindowLongA(window, GWL_STYLE, style(window) & ~(WS_MINIMIZE | WS_MAXIMIZE));
    shape_ = Shape::Normal;
    place(window, restore_);
}

// The shape is tracked in shape_ beside the style bits, and get_WindowState reports from shape_.
// Each case that changes one therefore changes the other, and an unknown command returns before
// either is touched.
STDMETHODIMP VideoRenderer::put_WindowState(LONG state) {
    KR_WINDOW_CALL;
    switch (state) {
        case SW_HIDE:
            ShowWindow(window, SW_HIDE);
            break;
        // These make the window visible without changing its shape: a hidden maximised window
        // comes back maximised.
        case SW_SHOW:
        case SW_SHOWNA:
        case SW_SHOWNOACTIVATE:
            ShowWindow(window, SW_SHOW);
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            // Restored before it is shown, so that a hidden window appears in its final place.
            leaveMinMax(window);
            ShowWindow(window, SW_SHOW);
            break;
        case SW_SHOWMAXIMIZED: {
            // Taken only from the normal shape; otherwise the place to return to would be
            // overwritten by the maximised or minimised one. A window at 50,50 that is maximised,
            // then minimised, then restored comes back to 50,50.
            if (shape_ == Shape::Normal) restore_ = windowPlacement(window);
            // Maximised fills what it lives in: the owner's client area, or the desktop.
            RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            // For a child the area starts at 0,0 of the parent's client area, which is the
            // coordinate system place needs for it.
            if (style(window) & WS_CHILD) {
                if (HWND parent = GetParent(window)) GetClientRect(parent, &area);
            }
            SetWindowLongA(window, GWL_STYLE, (style(window) & ~WS_MINIMIZE) | WS_MAXIMIZE);
            shape_ = Shape::Maximised;
            place(window, area);
            ShowWindow(window, SW_SHOW);
            break;
        }
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            // Coming from maximised, restore_ already holds the normal place and is kept; only the
            // maximised bit goes, so that the two bits are never set together.
            if (shape_ == Shape::Normal) {
                restore_ = windowPlacement(window);
            } else if (shape_ == Shape::Maximised) {
                SetWindowLongA(window, GWL_STYLE, style(window) & ~WS_MAXIMIZE);
            }
            SetWindowLongA(window, GWL_STYLE, style(window) | WS_MINIMIZE);
            shape_ = Shape::Minimised;
            ShowWindow(window, SW_MINIMIZE);
            break;
        default:
            return E_INVALIDARG;
    }
    paintNow();
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_WindowState(LONG* state) {
    if (!state) return E_POINTER;
    KR_WINDOW_CALL;
    // Hidden wins over the shape: a maximised window that is hidden answers SW_HIDE, and
    // SW_SHOWMAXIMIZED again once it is shown, as shape_ is not touched by hiding.
    if (!(style(window) & WS_VISIBLE))
        *state = SW_HIDE;
    else if (shape_ == Shape::Minimised)
        *state = SW_SHOWMINIMIZED;
    else if (shape_ == Shape::Maximised)
        *state = SW_SHOWMAXIMIZED;
    else
        *state = SW_SHOWNORMAL;
    return S_OK;
}

// Palettes are realised in the foreground or background only on palette displays; the host's
// surfaces are true colour, so the setting is kept for callers that read it back.
STDMETHODIMP VideoRenderer::put_BackgroundPalette(LONG background) {
    if (!isBoolean(background)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    backgroundPalette_ = background == OATRUE;
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_BackgroundPalette(LONG* background) {
    if (!background) return E_POINTER;
    KR_WINDOW_CALL;
    *background = boolean(backgroundPalette_);
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_Visible(LONG visible) {
    if (!isBoolean(visible)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // Changes visibility alone; shape_ and the restore place stay, so showing the window does not
    // bring it back from minimised or maximised.
    ShowWindow(window, visible == OATRUE ? SW_SHOW : SW_HIDE);
    paintNow();
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_Visible(LONG* visible) {
    if (!visible) return E_POINTER;
    KR_WINDOW_CALL;
    *visible = boolean((style(window) & WS_VISIBLE) != 0);
    return S_OK;
}

// ---- placement ----------------------------------------------------------------------------

STDMETHODIMP VideoRenderer::put_Left(LONG left) {
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    // Both edges move, so the width is kept: a window from 100 to 420 given left 10 ends at 330.
    OffsetRect(&r, left - r.left, 0);
    return place(window, r);
}

STDMETHODIMP VideoRenderer::get_Left(LONG* left) {
    if (!left) return E_POINTER;
    KR_WINDOW_CALL;
    *left = windowPlacement(window).left;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_Width(LONG width) {
    // Zero is accepted and gives an empty window; only negative widths are refused.
    if (width < 0) return E_INVALIDARG;
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    r.right = r.left + width;
    return place(window, r);
}

STDMETHODIMP VideoRenderer::get_Width(LONG* width) {
    if (!width) return E_POINTER;
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    *width = r.right - r.left;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_Top(LONG top) {
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    OffsetRect(&r, 0, top - r.top);
    return place(window, r);
}

STDMETHODIMP VideoRenderer::get_Top(LONG* top) {
    if (!top) return E_POINTER;
    KR_WINDOW_CALL;
    *top = windowPlacement(window).top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_Height(LONG height) {
    if (height < 0) return E_INVALIDARG;
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    // The top edge stays and the bottom one moves.
    r.bottom = r.top + height;
    return place(window, r);
}

STDMETHODIMP VideoRenderer::get_Height(LONG* height) {
    if (!height) return E_POINTER;
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    *height = r.bottom - r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    if (width < 0 || height < 0) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // The position is the owner's client coordinates for a child and the screen's otherwise, and
    // place passes it on unchanged.
    return place(window, RECT{left, top, left + width, top + height});
}

STDMETHODIMP VideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    KR_WINDOW_CALL;
    RECT r = windowPlacement(window);
    *left = r.left;
    *top = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    KR_WINDOW_CALL;
    // Full screen is asked first because entering it puts shape_ back to Normal, so the last
    // choice would give the desktop's rectangle. The rectangle saved on entering is already the
    // restore place if the window was minimised or maximised then.
    RECT r = fullScreen_               ? beforeFullScreen_.rect
             : shape_ != Shape::Normal ? restore_
                                       : windowPlacement(window);
    *left = r.left;
    *top = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
}

STDMETHODIMP VideoRenderer::GetMinIdealImageSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    // Needs only the format, so it takes sharedLock_ alone and answers even when there is no
    // window.
    std::lock_guard<std::mutex> hold(sharedLock_);
    if (!connected_) return VFW_E_NOT_CONNECTED;
    *width = format_.width;
    *height = format_.height;
    return S_OK;
}

STDMETHODIMP VideoRenderer::GetMaxIdealImageSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    std::lock_guard<std::mutex> hold(sharedLock_);
    if (!connected_) return VFW_E_NOT_CONNECTED;
    // 64-bit, so that the products below cannot overflow; comparing products also avoids rounding
    // a ratio. On a 1920x1080 desktop, 640x480 video gives 921600 against 691200, so the height is
    // the bound and the answer is 1440x1080. Video of 1920x800 gives 1536000 against 2073600, so
    // the width is the bound and the answer is 1920x800.
    const LONGLONG screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const LONGLONG screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // The desktop's width at the video's shape, or its height where that is the tighter bound.
    if (screenWidth * format_.height <= screenHeight * format_.width) {
        *width = static_cast<LONG>(screenWidth);
        *height = static_cast<LONG>(screenWidth * format_.height / format_.width);
    } else {
        *width = static_cast<LONG>(screenHeight * format_.width / format_.height);
        *height = static_cast<LONG>(screenHeight);
    }
    return S_OK;
}

// ---- owner and input ----------------------------------------------------------------------

STDMETHODIMP VideoRenderer::put_Owner(OAHWND ownerValue) {
    HWND owner = reinterpret_cast<HWND>(ownerValue);
    if (owner && !IsWindow(owner)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // Can only be tested once the window is known, hence after the lock; a window cannot be its
    // own parent.
    if (owner == window) return E_INVALIDARG;
    owner_ = owner;
    // Changing the parent now would pull the window out of full screen, so only the saved owner
    // changes, which put_FullScreenMode hands to SetParent on the way back.
    if (fullScreen_) {
        // Full screen stays; the owner takes the window back when it ends.
        beforeFullScreen_.owner = owner;
        return S_OK;
    }
    LONG s = style(window);
    // WS_CHILD and WS_POPUP exclude each other, so gaining an owner clears the popup bit. The
    // style is set before SetParent, so the window is already a child when it gets its parent.
    // windowPlacement goes by the same bit to choose its coordinates.
    s = owner ? ((s | WS_CHILD) & ~WS_POPUP) : (s & ~WS_CHILD);
    SetWindowLongA(window, GWL_STYLE, s);
    SetParent(window, owner);
    paintNow();
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_Owner(OAHWND* owner) {
    if (!owner) return E_POINTER;
    KR_WINDOW_CALL;
    *owner = reinterpret_cast<OAHWND>(owner_);
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_MessageDrain(OAHWND drainValue) {
    HWND drain = reinterpret_cast<HWND>(drainValue);
    if (drain && !IsWindow(drain)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // Taken after windowLock_, as the lock order demands. The window's thread reads the drain and
    // never takes windowLock_, so windowLock_ alone would not protect the value. A null drain is
    // stored too and ends the forwarding.
    std::lock_guard<std::mutex> shared(sharedLock_);
    drain_ = drain;
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_MessageDrain(OAHWND* drain) {
    if (!drain) return E_POINTER;
    KR_WINDOW_CALL;
    std::lock_guard<std::mutex> shared(sharedLock_);
    *drain = reinterpret_cast<OAHWND>(drain_);
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_BorderColor(LONG* colour) {
    if (!colour) return E_POINTER;
    KR_WINDOW_CALL;
    std::lock_guard<std::mutex> shared(sharedLock_);
    *colour = static_cast<LONG>(borderColour_);
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_BorderColor(LONG colour) {
    KR_WINDOW_CALL;
    std::lock_guard<std::mutex> shared(sharedLock_);
    // A COLORREF uses the low three bytes, red lowest; the top byte is dropped, so 0xFF0000FF is
    // stored, and read back, as 0x000000FF, plain red.
    borderColour_ = static_cast<COLORREF>(colour) & 0x00FFFFFF;
    // The variant for a caller that already holds sharedLock_.
    paintLocked();
    return S_OK;
}

STDMETHODIMP VideoRenderer::get_FullScreenMode(LONG* fullScreen) {
    if (!fullScreen) return E_POINTER;
    KR_WINDOW_CALL;
    *fullScreen = boolean(fullScreen_);
    return S_OK;
}

STDMETHODIMP VideoRenderer::put_FullScreenMode(LONG fullScreen) {
    if (!isBoolean(fullScreen)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    const bool on = fullScreen == OATRUE;
    // Entering twice would save the full-screen style and rectangle over the ones to return to,
    // and leaving twice would apply a saved state that is no longer current.
    if (on == fullScreen_) return S_OK;
    if (on) {
        // Saved before anything changes: windowPlacement depends on the child bit and the parent,
        // both of which are about to go. For a minimised or maximised window the normal place is
        // saved instead of the present one.
        beforeFullScreen_ = Saved{style(window), GetWindowLongA(window, GWL_EXSTYLE), owner_,
                                  shape_ != Shape::Normal ? restore_ : windowPlacement(window)};
        leaveMinMax(window);
        SetParent(window, nullptr);
        // Replaces the whole style, so frame, caption and child bit go; only the visibility is
        // carried over until ShowWindow below.
        SetWindowLongA(window, GWL_STYLE, WS_POPUP | (style(window) & WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, WS_EX_TOPMOST);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                     GetSystemMetrics(SM_CYSCREEN), SWP_NOACTIVATE | SWP_FRAMECHANGED);
        fullScreen_ = true;
        ShowWindow(window, SW_SHOW);
    } else {
        const Saved& saved = beforeFullScreen_;
        // Visibility is taken from the window as it is now, so one hidden during full screen stays
        // hidden on leaving.
        SetWindowLongA(window, GWL_STYLE,
                       (saved.style & ~WS_VISIBLE) | (style(window) & WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, saved.exStyle);
        // Clearing the extended style does not by itself move the window out of the topmost group;
        // HWND_NOTOPMOST does, and the same call recalculates the frame.
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        SetParent(window, saved.owner);
        owner_ = saved.owner;
        fullScreen_ = false;
        // Last, because the saved rectangle is in the coordinates of the old parent and style;
        // placed before SetParent it would be read as screen coordinates.
        place(window, saved.rect);
    }
    paintNow();
    return S_OK;
}

STDMETHODIMP VideoRenderer::SetWindowForeground(LONG focus) {
    if (!isBoolean(focus)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // Above its siblings; the host has no keyboard focus to hand over.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return S_OK;
}

// Messages that are not listed still answer S_OK, so an owner can pass on everything it receives
// without sorting it first.
STDMETHODIMP VideoRenderer::NotifyOwnerMessage(OAHWND, LONG message, LONG_PTR, LONG_PTR) {
    KR_WINDOW_CALL;
    switch (static_cast<UINT>(message)) {
        case kSysColorChange:
        case kDevModeChange:
        case kDisplayChange:
        case kQueryNewPalette:
        case kPaletteChanged:
            paintNow();
            break;
        default:
            break;
    }
    return S_OK;
}

STDMETHODIMP VideoRenderer::HideCursor(LONG hide) {
    if (!isBoolean(hide)) return E_INVALIDARG;
    KR_WINDOW_CALL;
    // The window's thread reads this flag through its client interface, so it is guarded by
    // sharedLock_ and not by windowLock_ alone.
    std::lock_guard<std::mutex> shared(sharedLock_);
    cursorHidden_ = hide == OATRUE;
    return S_OK;
}

STDMETHODIMP VideoRenderer::IsCursorHidden(LONG* hidden) {
    if (!hidden) return E_POINTER;
    KR_WINDOW_CALL;
    std::lock_guard<std::mutex> shared(sharedLock_);
    *hidden = boolean(cursorHidden_);
    return S_OK;
}
