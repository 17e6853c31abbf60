// Play, stop, pause, resume, is-playing and rate. In edit mode these queue a command for the
// player thread, which applies the commands of every caller in the order given; stop, pause and
// rate return once theirs is applied, play and resume once it is queued.
#include <host/user.h>

#include <cmath>

#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "player/PlayerCommands.h"

using kmm::Command;
using kmm::CommandKind;
using kmm::isOpen;
using kmm::kGraphMode;

extern "C" KMM_API int K_MMPlay(MovieHandle* handle, const char* caption) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode == kGraphMode) return RC_GRAPH_FAILED;
    // A movie with neither video nor sound (a new movie before its first stream) has nothing
    // to play.
    if (!kmm::timelineStream(handle)) return RC_BAD_FORMAT;
    // A movie whose window went away (with its parent) has nowhere to play.
    if (!kmm::sharedRead(handle->videoWnd)) return RC_FAIL;
    return kmm::submitCommand(handle, Command{CommandKind::Play, MMN_PLAY}, false);
}

extern "C" KMM_API int K_MMStop(MovieHandle* handle) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    kmm::submitCommand(handle, Command{CommandKind::Stop, MMN_STOP}, true);
    return RC_OK;
}

extern "C" KMM_API int K_MMPause(MovieHandle* handle) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    kmm::submitCommand(handle, Command{CommandKind::Pause}, true);
    return RC_OK;
}

extern "C" KMM_API int K_MMResume(MovieHandle* handle) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    if (!kmm::sharedRead(handle->videoWnd)) return RC_FAIL;  // as K_MMPlay
    kmm::submitCommand(handle, Command{CommandKind::Resume}, false);
    return RC_OK;
}

extern "C" KMM_API int K_MMIsPlaying(MovieHandle* handle) {
    if (!isOpen(handle)) return 0;
    if (handle->mode == kGraphMode) return 0;
    if (handle->mode == kmm::kEditMode)
        return kmm::sharedRead(handle->playState) == PS_PLAYING ? 1 : 0;
    return RC_INVALID_PARAM;
}

extern "C" KMM_API int K_MMSetRate(MovieHandle* handle, double rate) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode == kGraphMode) return RC_GRAPH_FAILED;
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
