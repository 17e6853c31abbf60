// Time formats, position conversion, the current position and clip marking. Edit-mode
// positions count samples of the movie's timeline stream (its active video stream, or its
// sound when it has no video) and convert through that stream's rate.
#include <host/user.h>

#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"

namespace {

bool validFormat(int32_t format) {
    return format == TF_FRAMES || format == TF_MILLISECONDS;
}

}  // namespace

extern "C" KMM_API int K_MMConvertTime(MovieHandle* handle, int32_t* result, int32_t targetFormat,
                                       int32_t value, int32_t sourceFormat) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!result || !validFormat(targetFormat) || !validFormat(sourceFormat))
        return RC_INVALID_PARAM;
    PAVISTREAM timeline = kmm::timelineStream(handle);
    if (!timeline) {
        *result = -1;
        return RC_BAD_FORMAT;  // a movie without streams has no time base
    }
    // The value is read as milliseconds when frames are asked for, and as frames otherwise.
    *result = targetFormat == TF_FRAMES ? AVIStreamTimeToSample(timeline, value)
                                        : AVIStreamSampleToTime(timeline, value);
    return *result == -1 ? RC_FAIL : RC_OK;
}

extern "C" KMM_API int K_MMSetTimeFormat(MovieHandle* handle, int32_t format) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!validFormat(format)) return RC_INVALID_PARAM;
    // Setting the format already in force leaves the length as it is; converting it again
    // would read milliseconds as frames.
    if (format == handle->timeFormat) return RC_OK;
    int32_t converted = handle->length;
    K_MMConvertTime(handle, &converted, format, handle->length, handle->timeFormat);
    handle->length = converted;
    handle->timeFormat = format;
    return RC_OK;
}

extern "C" KMM_API int K_MMGetTimeFormat(MovieHandle* handle, int32_t* format) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!format) return RC_INVALID_PARAM;
    *format = handle->timeFormat;
    return RC_OK;
}

extern "C" KMM_API int K_MMGetCurrentPos(MovieHandle* handle, int32_t* position) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!position) return RC_INVALID_PARAM;
    if (handle->timeFormat == TF_MILLISECONDS)
        return K_MMConvertTime(handle, position, TF_MILLISECONDS,
                               kmm::sharedRead(handle->currentFrame), TF_FRAMES);
    *position = kmm::sharedRead(handle->currentFrame);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetCurrentPos(MovieHandle* handle, int32_t position) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (position < 0 || position > handle->length) return RC_INVALID_PARAM;
    int32_t frame = position;
    if (handle->timeFormat == TF_MILLISECONDS) {
        int32_t converted = K_MMConvertTime(handle, &frame, TF_FRAMES, position, TF_MILLISECONDS);
        if (converted != RC_OK) return converted;
    }
    bool wasPlaying = kmm::sharedRead(handle->playState) == PS_PLAYING;
    if (wasPlaying) SendMessageA(handle->videoWnd, VWM_STOP, 0, -1);
    kmm::sharedWrite(handle->currentFrame, frame);
    if (IsWindowVisible(handle->videoWnd)) {
        SendMessageA(handle->videoWnd, WM_SHOWWINDOW, TRUE, 0);
        InvalidateRect(handle->videoWnd, nullptr, TRUE);
        UpdateWindow(handle->videoWnd);
    }
    if (wasPlaying) PostThreadMessageA(handle->playerThreadId, PTM_PLAY, 0, -1);
    return RC_OK;
}

// Bounds are frames of the timeline stream; -1 means its start or its end.
extern "C" KMM_API int K_MMMarkClip(MovieHandle* handle, int32_t start, int32_t end) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (start < -1 || end < -1) return RC_INVALID_PARAM;
    PAVISTREAM timeline = kmm::timelineStream(handle);
    if (!timeline && (start == -1 || end == -1)) return RC_BAD_FORMAT;
    if (start == -1) start = AVIStreamStart(timeline);
    if (end == -1) end = AVIStreamStart(timeline) + AVIStreamLength(timeline);
    kmm::sharedWrite(handle->clipStart, start);
    kmm::sharedWrite(handle->clipEnd, end);
    if (kmm::sharedRead(handle->currentFrame) < start)
        kmm::sharedWrite(handle->currentFrame, start);
    K_MMSetCurrentPos(handle, start);
    return RC_OK;
}
