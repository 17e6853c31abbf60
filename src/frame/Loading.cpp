// Opening, creating and freeing movies.
#include <host/user.h>
#include <krkrn10n.h>

#include <cstring>

#include "frame/AviResult.h"
#include "frame/EditStreams.h"
#include "frame/GraphLoading.h"
#include "frame/HandleCheck.h"
#include "frame/MovieFile.h"
#include "frame/PlayerStart.h"
#include "frame/TempFileName.h"
#include "frame/ThreadState.h"
#include "player/PlayerCommands.h"

namespace kmm {
namespace {

int32_t openEditFile(const char* fileName, MovieHandle* handle) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, fileName, OF_READWRITE, nullptr);
    if (FAILED(hr) || !file) return hr == S_OK ? RC_FAIL : resultFromAviError(hr);
    handle->aviFile = file;
    rememberMovieFile(handle, fileName);
    handle->streamCount = discoverStreams(handle);
    if (handle->streamCount < 0) handle->streamCount = 0;  // no usable streams: refused below
    handle->flags |= MH_OPEN;
    handle->mode = 1;
    AVIFILEINFOA info{};
    if (SUCCEEDED(AVIFileInfoA(file, &info, sizeof(info)))) {
        handle->width = static_cast<int32_t>(info.dwWidth);
        handle->height = static_cast<int32_t>(info.dwHeight);
    }
    return refreshStreams(handle);
}

void setEditDefaults(MovieHandle* handle) {
    handle->mode = 1;
    handle->timeFormat = TF_FRAMES;
    handle->currentFrame = 0;
    handle->playState = PS_STOPPED;
    handle->messageWnd = nullptr;
}

}  // namespace

int32_t startPlayerThread(MovieHandle* handle) {
    auto* start = static_cast<PlayerStart*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PlayerStart)));
    std::shared_ptr<PlayerChannel> channel = start ? makePlayerChannel() : nullptr;
    if (!start || !channel) {
        if (start) HeapFree(GetProcessHeap(), 0, start);
        K_MMFree(handle);
        return RC_NO_MEMORY;
    }
    ThreadState* state = currentThreadState();
    start->handle = handle;
    start->callback = state ? state->eventCallback : nullptr;
    start->userData = state ? state->eventUserData : 0;
    start->startEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    start->channel = new std::shared_ptr<PlayerChannel>(channel);
    DWORD threadId = 0;
    HANDLE thread = start->startEvent
                        ? CreateThread(nullptr, 0, playerThreadMain, start, 0, &threadId)
                        : nullptr;
    if (!thread) {
        if (start->startEvent) CloseHandle(start->startEvent);
        delete start->channel;
        HeapFree(GetProcessHeap(), 0, start);
        K_MMFree(handle);
        return RC_FAIL;
    }
    // The thread handle is kept with the queue: K_MMFree waits on it, so it returns only once
    // the thread has ended completely (its per-thread state released, its windows gone).
    registerPlayerChannel(threadId, channel, thread);
    handle->playerThreadId = threadId;
    HANDLE startEvent = start->startEvent;  // the record belongs to the player from here on
    waitServingMessages(startEvent);
    CloseHandle(startEvent);
    if (!handle->videoWnd) {
        // The player could not make its window: it waits for its quit like any other.
        K_MMFree(handle);
        return RC_FAIL;
    }
    return RC_OK;
}

namespace {

// Ends the handle's player thread and waits until it has ended; on the player thread itself
// (a free from a notification callback) the player lets go of the handle instead and ends by
// itself. False when a free of the handle is already under way.
bool endPlayer(MovieHandle* handle) {
    const DWORD player = handle->playerThreadId;
    if (!player) return true;
    switch (freeOnPlayerThread(handle)) {
        case FreeOnPlayer::Released:
            return true;
        case FreeOnPlayer::AlreadyFreeing:
            return false;
        case FreeOnPlayer::NotHere:
            break;
    }
    std::shared_ptr<PlayerChannel> channel = findPlayerChannel(player);
    if (!channel) return true;  // ended already
    if (!channel->beginFree()) return false;
    handle->threadDoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Queued behind every command given before; refused only by a player already ending, which
    // is waited for all the same. The streams are released only after the thread has ended.
    channel->put(Command{CommandKind::Quit}, nullptr);
    HANDLE thread = unregisterPlayerChannel(player);
    if (thread) {
        waitServingMessages(thread);
        CloseHandle(thread);
    }
    if (handle->threadDoneEvent) CloseHandle(handle->threadDoneEvent);
    handle->threadDoneEvent = nullptr;
    return true;
}

}  // namespace

}  // namespace kmm

namespace kmm {
namespace {

int32_t loadGraph(const char* fileName, MovieHandle* handle) {
    WCHAR wide[MAX_PATH];
    // A name too long for the buffer is refused rather than cut, which could open another file.
    if (MultiByteToWideChar(CP_ACP, 0, fileName, -1, wide, MAX_PATH) <= 0) return RC_INVALID_PARAM;
    return buildGraph(wide, handle);
}

}  // namespace
}  // namespace kmm

extern "C" KMM_API int K_MMLoad(const char* fileName, MovieHandle* handle, int32_t mode) {
    if (!handle || !fileName) return RC_INVALID_PARAM;
    if (handle->flags & MH_OPEN) K_MMFree(handle);
    if (mode == kmm::kGraphMode) return kmm::loadGraph(fileName, handle);
    if (mode != kmm::kEditMode) return RC_INVALID_PARAM;
    int32_t result = kmm::openEditFile(fileName, handle);
    if (result != RC_OK) return result;
    kmm::setEditDefaults(handle);
    result = kmm::startPlayerThread(handle);
    if (result != RC_OK) return result;
    if (kmm::sharedRead(handle->activeVideoStream) == -1) {
        K_MMFree(handle);
        return RC_BAD_FORMAT;
    }
    return RC_OK;
}

extern "C" KMM_API int K_MMCreate(MovieHandle* handle) {
    if (!handle || (handle->flags & MH_OPEN)) return RC_INVALID_PARAM;
    // A name no file bears now, so an earlier movie with the same number is never overwritten.
    char name[MAX_PATH];
    if (!kmm::makeTempFileName("AVI", name)) return RC_FAIL;
    size_t length = strlen(name);
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenA(&file, name, OF_CREATE | OF_READWRITE, nullptr)) || !file)
        return RC_FAIL;
    handle->aviFile = file;
    kmm::rememberMovieFile(handle, name);
    auto* kept = static_cast<char*>(KrMemAlloc(MAX_PATH));
    if (kept) {
        memcpy(kept, name, length + 1);
        handle->tempFileName = kept;
        handle->flags |= MH_TEMPFILE;
    }
    handle->width = handle->height = -1;
    kmm::setEditDefaults(handle);
    handle->firstVideoStream = handle->activeVideoStream = -1;
    handle->firstAudioStream = handle->activeAudioStream = -1;
    handle->firstTextStream = -1;
    handle->flags |= MH_OPEN;
    return kmm::startPlayerThread(handle);
}

extern "C" KMM_API int K_MMFree(MovieHandle* handle) {
    if (!handle) return RC_INVALID_PARAM;
    if (!(handle->flags & MH_OPEN)) {
        // A closed handle may still own a temporary file (a recording whose load failed).
        if ((handle->flags & MH_TEMPFILE) && handle->tempFileName) {
            DeleteFileA(handle->tempFileName);
            KrMemFree(handle->tempFileName);
            handle->tempFileName = nullptr;
            handle->flags &= ~MH_TEMPFILE;
        }
        return RC_INVALID_PARAM;
    }
    if (handle->mode == kmm::kGraphMode) {
        kmm::releaseGraph(handle);
    } else if (handle->mode == kmm::kEditMode) {
        if (HWND video = kmm::sharedRead(handle->videoWnd)) ShowWindow(video, SW_HIDE);
        // A free from a callback during the quit of a free already under way: that free
        // completes the work.
        if (!kmm::endPlayer(handle)) return RC_OK;
        kmm::releaseStreams(handle);
        if (handle->aviFile) AVIFileRelease(static_cast<PAVIFILE>(handle->aviFile));
    }
    kmm::forgetMovieFile(handle);
    if ((handle->flags & MH_TEMPFILE) && handle->tempFileName) {
        DeleteFileA(handle->tempFileName);
        KrMemFree(handle->tempFileName);
    }
    memset(handle, 0, sizeof(*handle));
    return RC_OK;
}
