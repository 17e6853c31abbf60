// Frame grabs, copying a frame to the clipboard, and what the clipboard holds.
#include "edit/FrameGrab.h"

#include <host/aviclipboard.h>
#include <host/user.h>
#include <krdis10n.h>
#include <krvid10n.h>

#include "frame/EditStreams.h"
#include "frame/GraphRef.h"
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

int32_t graphImageToBitmap(MovieHandle* handle, KrBitmap* bitmap) {
    ComRef<IBasicVideo> video;
    // A graph without a video renderer has no picture to take, as a movie without video.
    if (!queryGraph(handle, IID_IBasicVideo, video)) return RC_BAD_FORMAT;
    LONG size = 0;
    if (FAILED(video->GetCurrentImage(&size, nullptr))) return RC_BAD_FORMAT;
    if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return RC_FAIL;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
    auto* header = memory ? static_cast<BITMAPINFOHEADER*>(GlobalLock(memory)) : nullptr;
    if (!header) {
        if (memory) GlobalFree(memory);
        return RC_NO_MEMORY;
    }
    // A second answer that fails (the picture changed size in between) or whose header points
    // its bits past the buffer gives no bitmap rather than one of zeros or of foreign memory.
    LONG filled = size;
    int32_t result = RC_FAIL;
    if (SUCCEEDED(video->GetCurrentImage(&filled, reinterpret_cast<LONG*>(header))) &&
        filled <= size && header->biBitCount <= 32) {
        const BYTE* bits = packedDibBits(header);
        const LONGLONG stride =
            (static_cast<LONGLONG>(header->biWidth) * header->biBitCount + 31) / 32 * 4;
        const LONGLONG rows =
            header->biHeight < 0 ? -static_cast<LONGLONG>(header->biHeight) : header->biHeight;
        const LONGLONG needed = (bits - reinterpret_cast<BYTE*>(header)) + stride * rows;
        if (header->biWidth > 0 && needed <= size) result = KrBitmapFromDib(bitmap, header, bits);
    }
    GlobalUnlock(memory);
    GlobalFree(memory);
    return result;
}

}  // namespace kmm

extern "C" KMM_API int K_MMGetBitmap(MovieHandle* handle, struct KrBitmap* bitmap, int32_t frame) {
    if (kmm::isOpen(handle) && handle->mode == kmm::kGraphMode)
        return bitmap ? kmm::graphImageToBitmap(handle, bitmap) : RC_INVALID_PARAM;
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
