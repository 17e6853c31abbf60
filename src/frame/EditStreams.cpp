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
    handle->firstVideoStream = handle->activeVideoStream = -1;
    handle->firstAudioStream = handle->activeAudioStream = -1;
    handle->firstTextStream = -1;
    for (int32_t i = 0; i < handle->streamCount; ++i) {
        PAVISTREAM stream = streamAt(handle, i);
        AVISTREAMINFOA info{};
        if (!stream || FAILED(AVIStreamInfoA(stream, &info, sizeof(info)))) continue;
        if (info.fccType == streamtypeVIDEO && handle->firstVideoStream < 0) {
            handle->framesPerSecond =
                info.dwScale ? static_cast<int32_t>(info.dwRate / info.dwScale) : 0;
            handle->firstVideoStream = handle->activeVideoStream = i;
            handle->length = AVIStreamLength(stream);
            sharedWrite(handle->clipStart, AVIStreamStart(stream));
            sharedWrite(handle->clipEnd, sharedRead(handle->clipStart) + handle->length);
            handle->height = info.rcFrame.bottom - info.rcFrame.top;
            handle->width = info.rcFrame.right - info.rcFrame.left;
            if (handle->baseRate == 0) handle->baseRate = info.dwRate;
        } else if (info.fccType == streamtypeAUDIO && handle->firstAudioStream < 0) {
            handle->firstAudioStream = handle->activeAudioStream = i;
        } else if (info.fccType == streamtypeTEXT && handle->firstTextStream < 0) {
            handle->firstTextStream = i;
        }
    }
    if (handle->firstVideoStream < 0 && handle->firstAudioStream >= 0) {
        PAVISTREAM audio = streamAt(handle, handle->firstAudioStream);
        handle->length = AVIStreamLength(audio);
        sharedWrite(handle->clipStart, AVIStreamStart(audio));
        sharedWrite(handle->clipEnd, sharedRead(handle->clipStart) + handle->length);
    }
    return RC_OK;
}

}  // namespace kmm
