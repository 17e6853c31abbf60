// Time formats, position conversion, the current position and clip marking. Edit-mode
// positions count samples of the movie's timeline stream (its active video stream, or its
// sound when it has no video) and convert through that stream's rate.
#include <host/user.h>

#include "frame/CallbackRegistry.h"
#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "player/GraphControl.h"
#include "player/PlayerCommands.h"

namespace {

bool validFormat(int32_t format) {
    return format == TF_FRAMES || format == TF_MILLISECONDS;
}

const GUID& graphFormatOf(int32_t format) {
    return format == TF_MILLISECONDS ? TIME_FORMAT_MEDIA_TIME : TIME_FORMAT_FRAME;
}

bool isGraph(const MovieHandle* handle) {
    return kmm::isOpen(handle) && handle->mode == kmm::kGraphMode;
}

// The caller's format as the graph holds it; frames when it cannot be read.
int32_t callerFormat(MovieHandle* handle) {
    int32_t format = TF_FRAMES;
    K_MMGetTimeFormat(handle, &format);
    return format;
}

int graphConvertTime(MovieHandle* handle, int32_t* result, int32_t targetFormat, int32_t value,
                     int32_t sourceFormat) {
    kmm::ComRef<IMediaSeeking> seeking;
    if (!kmm::queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    const LONGLONG source = kmm::toGraphUnits(value, sourceFormat);
    LONGLONG target = 0;
    if (FAILED(seeking->ConvertTimeFormat(&target, &graphFormatOf(targetFormat), source,
                                          &graphFormatOf(sourceFormat))))
        return RC_FAIL;
    *result = kmm::fromGraphUnits(target, targetFormat);
    return RC_OK;
}

int graphSetTimeFormat(MovieHandle* handle, int32_t format) {
    kmm::ComRef<IMediaSeeking> seeking;
    if (!kmm::queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    return seeking->SetTimeFormat(&graphFormatOf(format)) == S_OK ? RC_OK : RC_FAIL;
}

int graphGetTimeFormat(MovieHandle* handle, int32_t* format) {
    kmm::ComRef<IMediaSeeking> seeking;
    if (!kmm::queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    GUID current{};
    if (seeking->GetTimeFormat(&current) != S_OK) return RC_FAIL;
    if (IsEqualGUID(current, TIME_FORMAT_FRAME))
        *format = TF_FRAMES;
    else if (IsEqualGUID(current, TIME_FORMAT_MEDIA_TIME))
        *format = TF_MILLISECONDS;
    return RC_OK;
}

int graphGetCurrentPos(MovieHandle* handle, int32_t* position) {
    kmm::ComRef<IMediaSeeking> seeking;
    if (!kmm::queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    LONGLONG current = 0;
    HRESULT hr = seeking->GetCurrentPosition(&current);
    if (FAILED(hr)) return RC_FAIL;
    *position = kmm::fromGraphUnits(current, callerFormat(handle));
    return RC_OK;
}

int graphSetCurrentPos(MovieHandle* handle, int32_t position) {
    const bool playing = K_MMIsPlaying(handle) == 1;
    kmm::ComRef<IMediaSeeking> seeking;
    if (!kmm::queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    LONGLONG start = kmm::toGraphUnits(position, callerFormat(handle));
    LONGLONG stop = 0;
    seeking->GetStopPosition(&stop);
    seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                          AM_SEEKING_AbsolutePositioning);
    // Pausing shows the frame at the new position; the renderer keeps it after the stop.
    IMediaControl* control = kmm::controlOf(handle);
    if (!control) return RC_FAIL;
    control->Pause();
    OAFilterState state = State_Stopped;
    control->GetState(5000, &state);
    if (FAILED(control->Stop())) return RC_FAIL;
    if (playing) {
        control->Run();
        kmm::notifyEventWith(handle, MMN_NONE, nullptr, 0);  // a registration only
    }
    return RC_OK;
}

int graphMarkClip(MovieHandle* handle, int32_t start, int32_t end) {
    if (kmm::graphState(handle, 1000) == State_Running) return RC_FAIL;
    kmm::ComRef<IMediaSeeking> seeking;
    if (!kmm::queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    const int32_t format = callerFormat(handle);
    LONGLONG graphStart = start == -1 ? 0 : kmm::toGraphUnits(start, format);
    LONGLONG graphEnd = 0;
    if (end == -1)
        seeking->GetDuration(&graphEnd);
    else
        graphEnd = kmm::toGraphUnits(end, format);
    HRESULT hr = seeking->SetPositions(&graphStart, AM_SEEKING_AbsolutePositioning, &graphEnd,
                                       AM_SEEKING_AbsolutePositioning);
    seeking.reset();
    const int result = hr == S_OK ? RC_OK : hr == E_INVALIDARG ? RC_INVALID_PARAM : RC_FAIL;
    if (FAILED(hr)) return result;
    // The clip's start is kept in the handle's own unit: frames with video, else milliseconds.
    int32_t clipStart = start == -1 ? 0 : start;
    if (start != -1 && format == TF_MILLISECONDS && handle->width != 0)
        K_MMConvertTime(handle, &clipStart, TF_FRAMES, start, TF_MILLISECONDS);
    handle->clipStart = clipStart;
    K_MMSetCurrentPos(handle, start == -1 ? 0 : start);
    return result;
}

}  // namespace

extern "C" KMM_API int K_MMConvertTime(MovieHandle* handle, int32_t* result, int32_t targetFormat,
                                       int32_t value, int32_t sourceFormat) {
    if (isGraph(handle)) {
        if (!result || !validFormat(targetFormat) || !validFormat(sourceFormat))
            return RC_INVALID_PARAM;
        return graphConvertTime(handle, result, targetFormat, value, sourceFormat);
    }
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
    if (isGraph(handle))
        return validFormat(format) ? graphSetTimeFormat(handle, format) : RC_INVALID_PARAM;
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
    if (isGraph(handle)) return format ? graphGetTimeFormat(handle, format) : RC_INVALID_PARAM;
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!format) return RC_INVALID_PARAM;
    *format = kmm::sharedRead(handle->timeFormat);
    return RC_OK;
}

extern "C" KMM_API int K_MMGetCurrentPos(MovieHandle* handle, int32_t* position) {
    if (isGraph(handle)) return position ? graphGetCurrentPos(handle, position) : RC_INVALID_PARAM;
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!position) return RC_INVALID_PARAM;
    if (kmm::sharedRead(handle->timeFormat) == TF_MILLISECONDS)
        return K_MMConvertTime(handle, position, TF_MILLISECONDS,
                               kmm::sharedRead(handle->currentFrame), TF_FRAMES);
    *position = kmm::sharedRead(handle->currentFrame);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetCurrentPos(MovieHandle* handle, int32_t position) {
    if (isGraph(handle)) return graphSetCurrentPos(handle, position);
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
    if (isGraph(handle))
        return start < -1 || end < -1 ? RC_INVALID_PARAM : graphMarkClip(handle, start, end);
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
