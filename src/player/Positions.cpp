// Time formats, position conversion, the current position and clip marking. Edit-mode
// positions count samples of the movie's timeline stream (its active video stream, or its
// sound when it has no video) and convert through that stream's rate.
#include <host/user.h>

#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "player/PlayerCommands.h"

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
    const int32_t current = kmm::sharedRead(handle->timeFormat);
    if (format == current) return RC_OK;
    const int32_t length = kmm::sharedRead(handle->length);
    int32_t converted = length;
    K_MMConvertTime(handle, &converted, format, length, current);
    kmm::sharedWrite(handle->length, converted);
    kmm::sharedWrite(handle->timeFormat, format);
    return RC_OK;
}

extern "C" KMM_API int K_MMGetTimeFormat(MovieHandle* handle, int32_t* format) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!format) return RC_INVALID_PARAM;
    *format = kmm::sharedRead(handle->timeFormat);
    return RC_OK;
}

extern "C" KMM_API int K_MMGetCurrentPos(MovieHandle* handle, int32_t* position) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!position) return RC_INVALID_PARAM;
    if (kmm::sharedRead(handle->timeFormat) == TF_MILLISECONDS)
        return K_MMConvertTime(handle, position, TF_MILLISECONDS,
                               kmm::sharedRead(handle->currentFrame), TF_FRAMES);
    *position = kmm::sharedRead(handle->currentFrame);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetCurrentPos(MovieHandle* handle, int32_t position) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (position < 0 || position > kmm::sharedRead(handle->length)) return RC_INVALID_PARAM;
    int32_t frame = position;
    if (kmm::sharedRead(handle->timeFormat) == TF_MILLISECONDS) {
        int32_t converted = K_MMConvertTime(handle, &frame, TF_FRAMES, position, TF_MILLISECONDS);
        if (converted != RC_OK) return converted;
    }
    // The player moves the frame itself, stopping and restarting a playing movie around it.
    return kmm::submitCommand(handle, kmm::Command{kmm::CommandKind::Seek, frame}, true);
}

// Bounds are positions in the handle's time format, like every other position exchanged with
// the player; -1 means the timeline's start or its end. A bound outside the timeline, or a
// start after the end, is refused (-13) rather than clamped: a clip of frames that do not exist
// would play a frozen picture and park where nothing can be grabbed.
extern "C" KMM_API int K_MMMarkClip(MovieHandle* handle, int32_t start, int32_t end) {
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (start < -1 || end < -1) return RC_INVALID_PARAM;
    PAVISTREAM timeline = kmm::timelineStream(handle);
    if (!timeline) return RC_BAD_FORMAT;
    const int32_t first = AVIStreamStart(timeline);
    const int32_t last = first + AVIStreamLength(timeline);
    if (kmm::sharedRead(handle->timeFormat) == TF_MILLISECONDS) {
        if (start != -1) start = AVIStreamTimeToSample(timeline, start);
        if (end != -1) end = AVIStreamTimeToSample(timeline, end);
    }
    if (start == -1) start = first;
    if (end == -1) end = last;
    if (start < first || end > last || start > end) return RC_INVALID_PARAM;
    kmm::Command command{kmm::CommandKind::Clip, start};
    command.value2 = end;
    return kmm::submitCommand(handle, command, true);
}
