// Replacing, inserting, deleting, copying and pasting frames and sound of edit-mode movies.
//
// Every change to the streams is made on the movie's player thread (editOnPlayer): a playing
// movie stops first, as K_MMStop stops it, and the player never reads a stream while it changes.
// The edit does not restart the playback.
#include "edit/FrameEditing.h"

#include <host/aviclipboard.h>
#include <host/user.h>
#include <host/vfw.h>
#include <krdis10n.h>
#include <krkrn10n.h>

#include <vector>

#include "edit/FrameGrab.h"
#include "edit/OneFrameFile.h"
#include "frame/AviResult.h"
#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "frame/ThreadState.h"
#include "player/PlayerCommands.h"

namespace kmm {

std::optional<int> refuseUnlessEditable(const MovieHandle* handle) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode != kEditMode) return RC_WRONG_MODE;
    return std::nullopt;
}

int copyShownImage(MovieHandle* handle) {
    KrBitmap local;
    KrBitmapInit(&local, 0, 0, 0);
    int32_t result = K_MMGetBitmap(handle, &local, 0);
    if (result == RC_OK) {
        ThreadState* state = currentThreadState();
        result = KrDisplayCopyToClipboard(state ? state->eventWnd : nullptr, &local, 2);
    }
    KrBitmapFree(&local);
    return result;
}

void repaintIfShown(MovieHandle* handle, int32_t position) {
    HWND window = sharedRead(handle->videoWnd);
    // Every frame from `position` on may have changed (or moved), not only the one there.
    if (!window || !IsWindowVisible(window) || sharedRead(handle->currentFrame) < position) return;
    SendMessageA(window, WM_SHOWWINDOW, 1, 0);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

void keepCurrentFrameInside(MovieHandle* handle, PAVISTREAM timeline) {
    if (!timeline) return;
    const int32_t last = AVIStreamStart(timeline) + AVIStreamLength(timeline) - 1;
    if (sharedRead(handle->currentFrame) > last)
        sharedWrite(handle->currentFrame, last < 0 ? 0 : last);
}

namespace {

// Selection flags must name at least one stream kind, and nothing else. A selection that finds
// no stream of the movie is refused too: nothing to cut, copy or paste is a caller's mistake,
// not a success.
bool validFlags(uint32_t flags) {
    return flags != 0 && !(flags & ~(EDIT_VIDEO | EDIT_AUDIO));
}
bool selectsExistingStream(const MovieHandle* handle, uint32_t flags) {
    return ((flags & EDIT_VIDEO) && activeVideoStream(handle)) ||
           ((flags & EDIT_AUDIO) && activeAudioStream(handle));
}

// Replace and insert need a video stream, and a position inside it (insert may also name the
// end, which appends). A position outside is refused before anything changes; otherwise a
// replace at the end would append the frame and then fail to cut one.
int32_t checkFramePosition(const MovieHandle* handle, int32_t frame, bool insert) {
    PAVISTREAM video = activeVideoStream(handle);
    if (!video) return RC_INVALID_PARAM;
    const LONG start = AVIStreamStart(video);
    const LONG end = start + AVIStreamLength(video);
    if (frame < start || frame > end || (!insert && frame == end)) return RC_INVALID_PARAM;
    return RC_OK;
}

int32_t putFrame(MovieHandle* handle, int32_t frame, const KrBitmap* bitmap, bool replace) {
    if (auto refused = refuseUnlessEditable(handle)) return *refused;
    if (!bitmap) return RC_INVALID_PARAM;
    return editOnPlayer(handle, [=]() -> int32_t {
        int32_t checked = checkFramePosition(handle, frame, !replace);
        if (checked != RC_OK) return checked;
        PAVISTREAM video = activeVideoStream(handle);
        OneFrameFile picture;
        int32_t result = bitmapToOneFrameFile(handle, bitmap, picture);
        if (result != RC_OK) return result;  // the movie is unchanged
        LONG position = frame;
        bool failed = !picture.stream;
        if (!failed) {
            LONG length = AVIStreamLength(picture.stream);
            failed = FAILED(EditStreamPaste(video, &position, &length, picture.stream,
                                            AVIStreamStart(picture.stream),
                                            AVIStreamLength(picture.stream)));
            if (!failed && replace) {
                // The old frame now follows the pasted one.
                LONG old = position + length;
                PAVISTREAM cut = nullptr;
                failed = FAILED(EditStreamCut(video, &old, &length, &cut));
                if (cut) AVIStreamRelease(cut);
            }
        }
        refreshStreams(handle);
        repaintIfShown(handle, position);
        return failed ? RC_FAIL : result;
    });
}

// Pastes `count` frames of `clip` (repeating from its first frame when it has fewer) into the
// active video stream from `position`, one picture at a time through the clipboard, each
// resized to the movie. RC_OK, a conversion's result, or the last paste's AVI error in `error`.
int32_t pasteVideo(MovieHandle* handle, PAVISTREAM clip, int32_t position, int32_t count,
                   HRESULT& error) {
    PAVISTREAM video = activeVideoStream(handle);
    const LONG len = AVIStreamLength(clip);
    if (len <= 0) return count > 0 ? RC_FAIL : RC_OK;
    PGETFRAME reader = AVIStreamGetFrameOpen(clip, nullptr);
    if (!reader) {
        error = AVIERR_BADFORMAT;
        return RC_OK;
    }
    const LONG first = AVIStreamStart(clip);
    int32_t result = RC_OK;
    LONG source = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (source >= len) source = 0;
        KrBitmap frame;
        KrBitmapInit(&frame, 0, 0, 0);
        result = frameToBitmap(reader, first + source, &frame);
        if (result == RC_OK && (frame.width != handle->width || frame.height != handle->height))
            result = KrBitmapResize(&frame, handle->width, handle->height);
        if (result != RC_OK) {
            KrBitmapFree(&frame);
            break;
        }
        KrDisplayCopyToClipboard(GetDesktopWindow(), &frame, KR_CLIPBOARD_FOR_EDIT);
        KrBitmapFree(&frame);
        PAVIFILE one = nullptr;
        PAVISTREAM oneStream = nullptr;
        HRESULT hr = AVIGetFromClipboard(&one);
        if (SUCCEEDED(hr) && one) hr = AVIFileGetStream(one, &oneStream, 0, 0);
        if (FAILED(hr) || !one || !oneStream) {
            error = FAILED(hr) ? hr : AVIERR_ERROR;
            if (one) AVIFileRelease(one);
            break;
        }
        LONG at = position + j;
        LONG pasted = 1;
        // A failed paste goes on with the next frame; the last one's error is what counts.
        error = EditStreamPaste(video, &at, &pasted, oneStream, AVIStreamStart(oneStream), -1);
        AVIStreamRelease(oneStream);
        AVIFileRelease(one);
        ++source;
    }
    AVIStreamGetFrameClose(reader);
    return result;
}

}  // namespace
}  // namespace kmm

using namespace kmm;

extern "C" KMM_API int K_MMReplaceFrame(MovieHandle* handle, int32_t frame,
                                        struct KrBitmap* bitmap) {
    return putFrame(handle, frame, bitmap, true);
}

extern "C" KMM_API int K_MMInsertFrame(MovieHandle* handle, int32_t frame,
                                       struct KrBitmap* bitmap) {
    return putFrame(handle, frame, bitmap, false);
}

extern "C" KMM_API int K_MMDeleteFrames(MovieHandle* handle, int32_t start, int32_t count,
                                        uint32_t flags) {
    if (auto refused = refuseUnlessEditable(handle)) return *refused;
    if (!validFlags(flags)) return RC_INVALID_PARAM;
    return editOnPlayer(handle, [=]() -> int32_t {
        if (!selectsExistingStream(handle, flags)) return RC_INVALID_PARAM;
        PAVISTREAM video = activeVideoStream(handle);
        PAVISTREAM timeline = timelineStream(handle);
        bool lastFailed = false;
        auto cut = [&](PAVISTREAM stream) {
            LONG from = start, length = count;
            PAVISTREAM removed = nullptr;
            lastFailed = FAILED(EditStreamCut(stream, &from, &length, &removed));
            if (removed) AVIStreamRelease(removed);
        };
        if ((flags & EDIT_VIDEO) && video) cut(video);
        if ((flags & EDIT_AUDIO) && activeAudioStream(handle)) cut(activeAudioStream(handle));
        refreshStreams(handle);
        // Wherever the shown frame was, it ends up inside what is left (not only when the window
        // shows it, as a hidden window is shown again later at that frame).
        const int32_t shown = sharedRead(handle->currentFrame);
        keepCurrentFrameInside(handle, timeline);
        // A shown frame that moved back to the new end is repainted too.
        if (shown >= start) repaintIfShown(handle, sharedRead(handle->currentFrame));
        return lastFailed ? RC_DELETE_FAILED : RC_OK;
    });
}

extern "C" KMM_API int K_MMCopyFrames(MovieHandle* handle, int32_t start, int32_t count,
                                      uint32_t flags) {
    // A graph-mode movie copies the picture on screen, whatever the range and the streams.
    if (isOpen(handle) && handle->mode == kGraphMode) return copyShownImage(handle);
    // Copying reads the streams only, and their reads are safe against the player's: no stop.
    if (auto refused = refuseUnlessEditable(handle)) return *refused;
    if (!validFlags(flags) || !selectsExistingStream(handle, flags)) return RC_INVALID_PARAM;
    std::vector<PAVISTREAM> copies;
    auto releaseCopies = [&copies] {
        for (PAVISTREAM s : copies) AVIStreamRelease(s);
    };
    auto copyFrom = [&](PAVISTREAM stream) {
        LONG from = start, length = count;
        PAVISTREAM copy = nullptr;
        if (FAILED(EditStreamCopy(stream, &from, &length, &copy)) || !copy) return false;
        copies.push_back(copy);
        return true;
    };
    try {
        copies.reserve(2);
    } catch (...) {
        return RC_NO_MEMORY;
    }
    if ((flags & EDIT_VIDEO) && activeVideoStream(handle) && !copyFrom(activeVideoStream(handle)))
        return RC_FAIL;
    if ((flags & EDIT_AUDIO) && activeAudioStream(handle) && !copyFrom(activeAudioStream(handle))) {
        releaseCopies();
        return RC_FAIL;
    }
    PAVIFILE file = nullptr;
    if (FAILED(AVIMakeFileFromStreams(&file, static_cast<int>(copies.size()), copies.data())) ||
        !file) {
        releaseCopies();
        return RC_FAIL;
    }
    const bool accepted = SUCCEEDED(AVIPutFileOnClipboard(file));
    releaseCopies();
    AVIFileRelease(file);
    return accepted ? RC_OK : RC_FAIL;
}

extern "C" KMM_API int K_MMPasteFrames(MovieHandle* handle, int32_t position, int32_t count,
                                       uint32_t flags) {
    if (auto refused = refuseUnlessEditable(handle)) return *refused;
    if (!validFlags(flags)) return RC_INVALID_PARAM;
    if (count < -1 || position < 0) return RC_INVALID_PARAM;
    return editOnPlayer(handle, [=]() mutable -> int32_t {
        if (!selectsExistingStream(handle, flags)) return RC_INVALID_PARAM;
        PAVIFILE clip = nullptr;
        if (FAILED(AVIGetFromClipboard(&clip)) || !clip) return RC_FAIL;
        int32_t result = RC_OK;
        for (LONG i = 0;; ++i) {
            PAVISTREAM stream = nullptr;
            if (FAILED(AVIFileGetStream(clip, &stream, 0, i)) || !stream) break;
            AVISTREAMINFOA info{};
            AVIStreamInfoA(stream, &info, sizeof(info));
            const LONG len = AVIStreamLength(stream);
            if (count == -1) count = len;  // holds for the later streams too
            HRESULT error = AVIERR_OK;
            if (info.fccType == streamtypeVIDEO && (flags & EDIT_VIDEO) &&
                activeVideoStream(handle)) {
                result = pasteVideo(handle, stream, position, count, error);
            } else if (info.fccType == streamtypeAUDIO && (flags & EDIT_AUDIO) &&
                       activeAudioStream(handle)) {
                LONG at = position;
                LONG length = count;
                error = EditStreamPaste(activeAudioStream(handle), &at, &length, stream,
                                        AVIStreamStart(stream), -1);
            }
            AVIStreamRelease(stream);
            if (FAILED(error)) result = resultFromAviError(error);
            if (result != RC_OK) break;
        }
        AVIFileRelease(clip);
        refreshStreams(handle);
        repaintIfShown(handle, position);
        return result;
    });
}
