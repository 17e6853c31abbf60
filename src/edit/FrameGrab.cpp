// Frame grabs, copying a frame to the clipboard, and what the clipboard holds.
#include "edit/FrameGrab.h"

#include <host/aviclipboard.h>
#include <host/user.h>
#include <krdis10n.h>
#include <krvid10n.h>

#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "frame/ThreadState.h"

namespace kmm {

int32_t frameToBitmap(PGETFRAME frameReader, int32_t frame, KrBitmap* bitmap) {
    auto* header = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(frameReader, frame));
    if (!header) return RC_FAIL;
    HANDLE dib = ICImageDecompress(nullptr, 0, reinterpret_cast<LPBITMAPINFO>(header),
                                   packedDibBits(header), nullptr);
    if (!dib) return RC_FAIL;
    int32_t result = KrBitmapFromPackedDib(bitmap, dib);
    GlobalFree(dib);  // the kernel keeps its own copy
    return result;
}

}  // namespace kmm

extern "C" KMM_API int K_MMGetBitmap(MovieHandle* handle, struct KrBitmap* bitmap, int32_t frame) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!bitmap) return RC_INVALID_PARAM;
    if (kmm::sharedRead(handle->playState) == PS_PLAYING)
        return RC_OK;  // the playing picture is not grabbed
    PAVISTREAM video = kmm::activeVideoStream(handle);
    if (!video) return RC_BAD_FORMAT;  // no video stream: no picture to take
    PGETFRAME reader = AVIStreamGetFrameOpen(video, nullptr);
    if (!reader) return RC_FAIL;
    int32_t result = kmm::frameToBitmap(reader, frame, bitmap);
    AVIStreamGetFrameClose(reader);
    return result;
}

extern "C" KMM_API int K_MMCopyToClipboard(MovieHandle* handle, int32_t frame, uint32_t flags) {
    if (!kmm::isOpen(handle)) return RC_INVALID_PARAM;
    KrBitmap local;
    KrBitmapInit(&local, 0, 0, 0);
    int32_t result = K_MMGetBitmap(handle, &local, frame);
    if (result == RC_OK && !(local.flags & KR_BITMAP_ALLOCATED)) {
        result = RC_FAIL;  // a grab that took no picture (the movie plays) has nothing to copy
    } else if (result == RC_OK) {
        kmm::ThreadState* state = kmm::currentThreadState();
        result = KrDisplayCopyToClipboard(state ? state->eventWnd : nullptr, &local, flags);
    }
    KrBitmapFree(&local);
    return result;
}

extern "C" KMM_API int K_MMIsClipboardReady(void) {
    PAVIFILE file = nullptr;
    if (FAILED(AVIGetFromClipboard(&file)) || !file) return 0;
    int flags = 0;
    for (LONG i = 0;; ++i) {
        PAVISTREAM stream = nullptr;
        if (FAILED(AVIFileGetStream(file, &stream, 0, i)) || !stream) break;
        AVISTREAMINFOA info{};
        if (SUCCEEDED(AVIStreamInfoA(stream, &info, sizeof(info)))) {
            if (info.fccType == streamtypeVIDEO) flags |= 1;
            if (info.fccType == streamtypeAUDIO) flags |= 2;
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return flags;
}
