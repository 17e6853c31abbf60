// Copying a bitmap record to the clipboard as a packed DIB.
#include <krdis10n.h>

#include "RecordPixels.h"

namespace {

constexpr uint32_t kKnownFlags = KR_CLIPBOARD_SIZED | KR_CLIPBOARD_REPLACE;

// A global memory block this side still owns; handing it to the clipboard releases it.
class OwnedGlobal {
  public:
    explicit OwnedGlobal(HGLOBAL handle) : handle_(handle) {}
    ~OwnedGlobal() {
        if (handle_ != nullptr) GlobalFree(handle_);
    }
    OwnedGlobal(const OwnedGlobal&) = delete;
    OwnedGlobal& operator=(const OwnedGlobal&) = delete;
    HGLOBAL get() const { return handle_; }
    void release() { handle_ = nullptr; }

  private:
    HGLOBAL handle_;
};

// The clipboard, open for the scope. A caller that already has it open for the same window keeps
// it open afterwards.
class OpenClipboardScope {
  public:
    explicit OpenClipboardScope(HWND owner)
        : keepOpen_(GetOpenClipboardWindow() == owner), open_(OpenClipboard(owner) != FALSE) {}
    ~OpenClipboardScope() {
        if (open_ && !keepOpen_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }

  private:
    bool keepOpen_;
    bool open_;
};

}  // namespace

extern "C" int32_t KrDisplayCopyToClipboard(HWND owner, const KrBitmap* bitmap, uint32_t flags) {
    // Unknown bits are refused rather than ignored: a caller's flags pass through unchanged from
    // the multimedia library, and a bit meant for something else should not copy silently.
    if ((flags & ~kKnownFlags) != 0 || owner == nullptr || !IsWindow(owner) ||
        !krdis::holdsImage(bitmap))
        return KR_INVALID_PARAM;

    // Made before the clipboard is touched, so running out of memory changes nothing there.
    OwnedGlobal dib((flags & KR_CLIPBOARD_SIZED) ? KrBitmapToPackedDibSized(bitmap)
                                                 : KrBitmapToPackedDib(bitmap));
    if (dib.get() == nullptr) return KR_NO_MEMORY;

    OpenClipboardScope clipboard(owner);
    if (!clipboard.open()) return KR_FAIL;  // another window holds it
    if ((flags & KR_CLIPBOARD_REPLACE) && !EmptyClipboard()) return KR_FAIL;
    if (SetClipboardData(CF_DIB, dib.get()) == nullptr) return KR_FAIL;
    dib.release();  // the clipboard owns it now
    return KR_OK;
}
