/*
 * Copies a bitmap, sizes it to the movie and passes it through the clipboard, leaving each
 * acquired resource in the caller's object so that its destructor cleans up after an early return
 * too.
 */
#include "edit/OneFrameFile.h"

#include <host/aviclipboard.h>
#include <host/user.h>
#include <krdis10n.h>

namespace kmm {

OneFrameFile::~OneFrameFile() {
    if (stream) AVIStreamRelease(stream);
    if (file) AVIFileRelease(file);
    if (haveCopy) KrBitmapFree(&copy);
}

int32_t bitmapToOneFrameFile(const MovieHandle* handle, const KrBitmap* bitmap, OneFrameFile& out) {
    // The flag is set before the copy is tried, so a failed copy or resize still frees the bitmap.
    KrBitmapInit(&out.copy, 0, 0, 0);
    out.haveCopy = true;
    int32_t result = KrBitmapCopy(&out.copy, bitmap);
    if (result != KR_OK) return result;
    if (out.copy.width != handle->width || out.copy.height != handle->height) {
        result = KrBitmapResize(&out.copy, handle->width, handle->height);
        if (result != KR_OK) return result;
    }
    result = KrDisplayCopyToClipboard(GetDesktopWindow(), &out.copy, KR_CLIPBOARD_FOR_EDIT);
    if (result != KR_OK) return result;
    if (SUCCEEDED(AVIGetFromClipboard(&out.file)) && out.file &&
        FAILED(AVIFileGetStream(out.file, &out.stream, 0, 0)))
        out.stream = nullptr;
    return RC_OK;
}

}  // namespace kmm
