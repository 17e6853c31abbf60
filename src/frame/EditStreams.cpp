// discoverStreams and refreshStreams.
#include "frame/EditStreams.h"
#include "frame/SharedFields.h"

#include <krkrn10n.h>

namespace kmm {

PAVISTREAM streamAt(const MovieHandle* handle, int32_t index) {
    if (!handle || !handle->streams || index < 0 || index >= handle->streamCount) return nullptr;
    return static_cast<PAVISTREAM>(handle->streams[index]);
}

PAVISTREAM timelineStream(const MovieHandle* handle) {
    PAVISTREAM video = activeVideoStream(handle);
    return video ? video : activeAudioStream(handle);
}

void releaseStreams(MovieHandle* handle) {
    for (int32_t i = 0; handle->streams && i < handle->streamCount; ++i) {
        if (handle->streams[i]) AVIStreamRelease(static_cast<PAVISTREAM>(handle->streams[i]));
    }
    KrMemFree(handle->streams);
    handle->streams = nullptr;
    handle->streamCount = 0;
}

int32_t discoverStreams(MovieHandle* handle) {
    auto fail = [handle](int32_t count, int32_t code) {
        handle->streamCount = count;
        releaseStreams(handle);
        return code;
    };
    for (int32_t i = 0;; ++i) {
        PAVISTREAM fileStream = nullptr;
        if (FAILED(AVIFileGetStream(static_cast<PAVIFILE>(handle->aviFile), &fileStream, 0, i)) ||
            !fileStream)
            return i;
        size_t size = sizeof(void*) * static_cast<size_t>(i + 1);
        auto** grown =
            static_cast<void**>(i == 0 ? KrMemAlloc(size) : KrMemRealloc(handle->streams, size));
        if (!grown) {
            AVIStreamRelease(fileStream);
            return fail(i, RC_NO_MEMORY);
        }
        handle->streams = grown;
        PAVISTREAM editable = nullptr;
        if (FAILED(CreateEditableStream(&editable, fileStream)) || !editable) {
            AVIStreamRelease(fileStream);
            return fail(i, RC_EDIT_STREAM);
        }
        handle->streams[i] = editable;
        AVIStreamRelease(fileStream);  // the editable stream keeps its own reference
    }
}

int32_t refreshStreams(MovieHandle* handle) {
    // Worked out in full first and then published field by field, each whole: a player reading
    // the handle meanwhile sees the old value or the new one, never a stream index of -1 that
    // only stands for "not found yet".
    int32_t video = -1, audio = -1, text = -1;
    int32_t framesPerSecond = handle->framesPerSecond;
    int32_t width = handle->width, height = handle->height;
    int32_t length = sharedRead(handle->length);
    int32_t clipStart = sharedRead(handle->clipStart), clipEnd = sharedRead(handle->clipEnd);
    PAVISTREAM timeline = nullptr;
    for (int32_t i = 0; i < handle->streamCount; ++i) {
        PAVISTREAM stream = streamAt(handle, i);
        AVISTREAMINFOA info{};
        if (!stream || FAILED(AVIStreamInfoA(stream, &info, sizeof(info)))) continue;
        if (info.fccType == streamtypeVIDEO && video < 0) {
            framesPerSecond = info.dwScale ? static_cast<int32_t>(info.dwRate / info.dwScale) : 0;
            video = i;
            timeline = stream;
            height = info.rcFrame.bottom - info.rcFrame.top;
            width = info.rcFrame.right - info.rcFrame.left;
            if (handle->baseRate == 0) handle->baseRate = info.dwRate;
        } else if (info.fccType == streamtypeAUDIO && audio < 0) {
            audio = i;
        } else if (info.fccType == streamtypeTEXT && text < 0) {
            text = i;
        }
    }
    if (video < 0 && audio >= 0) timeline = streamAt(handle, audio);
    if (timeline) {
        length = AVIStreamLength(timeline);
        clipStart = AVIStreamStart(timeline);
        clipEnd = clipStart + length;
        // The length is kept in the handle's time format, whatever the refresh was for.
        if (sharedRead(handle->timeFormat) == TF_MILLISECONDS)
            length = AVIStreamSampleToTime(timeline, length);
    }
    // Fields a refresh seldom changes are written only when they do, so that callers reading
    // them on their own threads meanwhile (the frame size, say) never meet a write.
    if (handle->framesPerSecond != framesPerSecond)
        sharedWrite(handle->framesPerSecond, framesPerSecond);
    if (handle->width != width) sharedWrite(handle->width, width);
    if (handle->height != height) sharedWrite(handle->height, height);
    sharedWrite(handle->firstVideoStream, video);
    sharedWrite(handle->activeVideoStream, video);
    sharedWrite(handle->firstAudioStream, audio);
    sharedWrite(handle->activeAudioStream, audio);
    sharedWrite(handle->firstTextStream, text);
    sharedWrite(handle->length, length);
    sharedWrite(handle->clipStart, clipStart);
    sharedWrite(handle->clipEnd, clipEnd);
    return RC_OK;
}

}  // namespace kmm
