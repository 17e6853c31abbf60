// Play, stop, pause, resume, is-playing and rate. In edit mode these queue a command for the
// player thread, which applies the commands of every caller in the order given; stop, pause and
// rate return once theirs is applied, play and resume once it is queued.
#include <host/user.h>

#include <cmath>

#include "frame/CallbackRegistry.h"
#include "frame/EditStreams.h"
#include "frame/GraphLoading.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "player/GraphControl.h"
#include "player/PlayerCommands.h"

using kmm::Command;
using kmm::CommandKind;
using kmm::isOpen;
using kmm::kGraphMode;

namespace kmm {
namespace {

// Playback starts at the clip's start, whatever the caller's format.
void seekToClipStart(MovieHandle* handle) {
    ComRef<IMediaSeeking> seeking;
    if (!seekingOf(handle, seeking)) return;
    int32_t format = TF_FRAMES;
    K_MMGetTimeFormat(handle, &format);
    LONGLONG start = handle->clipStart;
    if (handle->width == 0) {
        start = static_cast<LONGLONG>(handle->clipStart) * 10000;
    } else if (format == TF_MILLISECONDS) {
        int32_t ms = 0;
        K_MMConvertTime(handle, &ms, TF_MILLISECONDS, handle->clipStart, TF_FRAMES);
        start = static_cast<LONGLONG>(ms) * 10000;
    }
    LONGLONG stop = 0;
    seeking->GetStopPosition(&stop);
    seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                          AM_SEEKING_AbsolutePositioning);
}

int graphPlay(MovieHandle* handle, const char* caption) {
    if (caption) setGraphCaption(handle, caption);
    seekToClipStart(handle);
    IMediaControl* control = controlOf(handle);
    HRESULT hr = control ? control->Run() : E_POINTER;
    notifyEvent(handle, MMN_PLAY);
    // A callback may have freed the handle.
    if (FAILED(hr)) {
        if (isOpen(handle) && controlOf(handle)) controlOf(handle)->Stop();
        return RC_GRAPH_FAILED;
    }
    return RC_OK;
}

int graphStop(MovieHandle* handle) {
    if (graphState(handle, 1000) != State_Running) return RC_OK;
    if (controlOf(handle)->Stop() != S_OK) return RC_FAIL;
    notifyEvent(handle, MMN_STOP);
    return RC_OK;
}

int graphPause(MovieHandle* handle) {
    if (graphState(handle, 1000) != State_Running) return RC_OK;
    if (FAILED(controlOf(handle)->Pause())) return RC_GRAPH_FAILED;
    notifyEvent(handle, MMN_PAUSE);
    return RC_OK;
}

int graphResume(MovieHandle* handle) {
    if (graphState(handle, 1000) == State_Running) return RC_OK;
    IMediaControl* control = controlOf(handle);
    if (!control || FAILED(control->Run())) return RC_GRAPH_FAILED;
    notifyEvent(handle, MMN_RESUME);
    return RC_OK;
}

int graphSetRate(MovieHandle* handle, double rate) {
    ComRef<IMediaSeeking> seeking;
    if (!queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    HRESULT hr = seeking->SetRate(rate);
    if (hr == S_OK) return RC_OK;
    return hr == E_INVALIDARG ? RC_INVALID_PARAM : RC_FAIL;
}

int graphGetRate(MovieHandle* handle, double* rate) {
    ComRef<IMediaSeeking> seeking;
    if (!queryGraph(handle, IID_IMediaSeeking, seeking)) return RC_FAIL;
    double value = 0;
    if (seeking->GetRate(&value) != S_OK) return RC_FAIL;
    *rate = value;
    return RC_OK;
}

}  // namespace
}  // namespace kmm

extern "C" KMM_API int K_MMPlay(MovieHandle* handle, const char* caption) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode == kGraphMode) return kmm::graphPlay(handle, caption);
    // A movie with neither video nor sound (a new movie before its first stream) has nothing
    // to play.
    if (!kmm::timelineStream(handle)) return RC_BAD_FORMAT;
    // A movie whose window went away (with its parent) has nowhere to play.
    if (!kmm::sharedRead(handle->videoWnd)) return RC_FAIL;
    return kmm::submitCommand(handle, Command{CommandKind::Play, MMN_PLAY}, false);
}

extern "C" KMM_API int K_MMStop(MovieHandle* handle) {
    if (isOpen(handle) && handle->mode == kGraphMode) return kmm::graphStop(handle);
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    kmm::submitCommand(handle, Command{CommandKind::Stop, MMN_STOP}, true);
    return RC_OK;
}

extern "C" KMM_API int K_MMPause(MovieHandle* handle) {
    if (isOpen(handle) && handle->mode == kGraphMode) return kmm::graphPause(handle);
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    kmm::submitCommand(handle, Command{CommandKind::Pause}, true);
    return RC_OK;
}

extern "C" KMM_API int K_MMResume(MovieHandle* handle) {
    if (isOpen(handle) && handle->mode == kGraphMode) return kmm::graphResume(handle);
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    if (!kmm::sharedRead(handle->videoWnd)) return RC_FAIL;  // as K_MMPlay
    kmm::submitCommand(handle, Command{CommandKind::Resume}, false);
    return RC_OK;
}

extern "C" KMM_API int K_MMIsPlaying(MovieHandle* handle) {
    if (!isOpen(handle)) return 0;
    if (handle->mode == kGraphMode) return kmm::graphState(handle, 5000) == State_Running ? 1 : 0;
    if (handle->mode == kmm::kEditMode)
        return kmm::sharedRead(handle->playState) == PS_PLAYING ? 1 : 0;
    return RC_INVALID_PARAM;
}

extern "C" KMM_API int K_MMSetRate(MovieHandle* handle, double rate) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode == kGraphMode) return kmm::graphSetRate(handle, rate);
    PAVISTREAM video = kmm::activeVideoStream(handle);
    if (!video || handle->baseRate == 0) return RC_BAD_FORMAT;
    // A rate that gives no frames per second, or more than a 32-bit rate holds, would leave the
    // stream without a time base; it is refused rather than written.
    double scaled = std::trunc(static_cast<double>(handle->baseRate) * rate);
    if (!(scaled >= 1.0) || scaled > 4294967295.0) return RC_INVALID_PARAM;
    // The player rewrites the rate and refreshes the streams itself, so that it never reads a
    // half-refreshed handle, and plays on from the frame shown.
    Command command{CommandKind::Rate};
    command.rate = rate;
    return kmm::submitCommand(handle, command, true);
}

extern "C" KMM_API int K_MMGetRate(MovieHandle* handle, double* rate) {
    if (isOpen(handle) && handle->mode == kGraphMode)
        return rate ? kmm::graphGetRate(handle, rate) : RC_INVALID_PARAM;
    if (auto refused = kmm::refuseUnlessEditMode(handle)) return *refused;
    if (!rate) return RC_INVALID_PARAM;
    PAVISTREAM video = kmm::activeVideoStream(handle);
    if (!video || handle->baseRate == 0) return RC_BAD_FORMAT;
    AVISTREAMINFOA info{};
    if (FAILED(AVIStreamInfoA(video, &info, sizeof(info)))) return RC_FAIL;
    // Whole multiples of the first rate, as the rate has always been reported.
    *rate = static_cast<double>(info.dwRate / handle->baseRate);
    return RC_OK;
}
