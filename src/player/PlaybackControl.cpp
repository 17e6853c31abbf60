// Play, stop, pause, resume, is-playing and rate. In edit mode these only signal the player
// thread: play and resume are posted to its queue, stop and pause are sent to its window.
#include <host/user.h>

#include <cmath>

#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"

using kmm::isOpen;
using kmm::kGraphMode;

extern "C" KMM_API int K_MMPlay(MovieHandle* handle, const char* caption) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode == kGraphMode) return RC_GRAPH_FAILED;
    // A movie with neither video nor sound (a new movie before its first stream) has nothing
    // to play.
    if (!kmm::timelineStream(handle)) return RC_BAD_FORMAT;
    PostThreadMessageA(handle->playerThreadId, PTM_PLAY, 0, MMN_PLAY);
    return RC_OK;
}

extern "C" KMM_API int K_MMStop(MovieHandle* handle) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    if (kmm::sharedRead(handle->playState) == PS_PLAYING)
        SendMessageA(handle->videoWnd, VWM_STOP, 0, MMN_STOP);
    return RC_OK;
}

extern "C" KMM_API int K_MMPause(MovieHandle* handle) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    if (kmm::sharedRead(handle->playState) == PS_PLAYING)
        SendMessageA(handle->videoWnd, VWM_PAUSE, 0, 0);
    return RC_OK;
}

extern "C" KMM_API int K_MMResume(MovieHandle* handle) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_OK)) return *refused;
    if (kmm::sharedRead(handle->playState) == PS_PAUSED)
        PostThreadMessageA(handle->playerThreadId, PTM_PLAY, 0, MMN_RESUME);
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
    AVISTREAMINFOA info{};
    if (FAILED(AVIStreamInfoA(video, &info, sizeof(info)))) return RC_FAIL;
    info.dwRate = static_cast<DWORD>(scaled);
    if (FAILED(EditStreamSetInfoA(video, &info, sizeof(info)))) return RC_FAIL;
    kmm::refreshStreams(handle);
    return RC_OK;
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
