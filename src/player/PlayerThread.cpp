// The player thread of an edit-mode movie: owns the video window, takes the play and quit
// requests, and while playing shows the frame that belongs to the current media time.
//
// The loop sleeps while there is nothing to do: stopped, it waits for a message; playing, it
// waits until the next frame is due or a message comes. An open movie costs no processor time.
#include <host/mmsystem.h>
#include <host/user.h>

#include <algorithm>

#include "audio/WaveOutput.h"
#include "frame/CallbackRegistry.h"
#include "frame/EditStreams.h"
#include "frame/PlayerStart.h"
#include "frame/SharedFields.h"
#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"
#include "player/VideoWindowData.h"

namespace kmm {
namespace {

// The longest a playing movie sleeps between two looks at the clock: sound alone has no frames
// to wait for, and the audio clock may run a little ahead of the system clock.
constexpr int32_t kMaxStepWaitMs = 20;

class Player {
  public:
    explicit Player(PlayerStart* start) : start_(start), handle_(start->handle) {}

    void run() {
        createWindow();
        SetEvent(start_->startEvent);  // the loading thread runs again from here
        while (!quit_) {
            bool drained = takeMessages();
            if (quit_) break;
            if (sharedRead(handle_->playState) == PS_PLAYING) timingStep();
            if (drained) waitForWork();
        }
        if (window_) DestroyWindow(window_);
        handle_->videoWnd = nullptr;
        HANDLE done = handle_->threadDoneEvent;
        HeapFree(GetProcessHeap(), 0, start_);
        if (done) SetEvent(done);
    }

  private:
    void createWindow() {
        int width = std::max(handle_->width, 0);
        int height = std::max(handle_->height, 0);
        window_ = CreateWindowExA(0, kVideoWindowClass, "Video Window", WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, width, height, GetDesktopWindow(), nullptr,
                                  moduleHandle, nullptr);
        if (!window_) return;
        VideoWindowData* data = videoWindowData(window_);
        if (data) {
            data->handle = handle_;
            data->callback = start_->callback;
            data->userData = start_->userData;
            data->source = RECT{0, 0, handle_->width, handle_->height};
            data->destination = data->source;
        }
        handle_->videoWnd = window_;
    }

    // Handles what the queue holds. False when it stopped at a play or quit request, which
    // the timing step follows at once, before the queue is looked at again.
    bool takeMessages() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!msg.hwnd && msg.message == PTM_QUIT) {
                quit_ = true;
                if ((handle_->flags & MH_OPEN) && sharedRead(handle_->playState) == PS_PLAYING)
                    K_MMStop(handle_);
                return false;
            }
            if (!msg.hwnd && msg.message == PTM_PLAY) {
                startPlayback(static_cast<int32_t>(msg.lParam));
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return true;
    }

    int32_t framesToMs(PAVISTREAM timeline, int32_t frame) {
        return AVIStreamSampleToTime(timeline, frame);
    }

    void startPlayback(int32_t code) {
        PAVISTREAM video = activeVideoStream(handle_);
        PAVISTREAM audio = activeAudioStream(handle_);
        PAVISTREAM timeline = video ? video : audio;
        if (!timeline) return;  // nothing to play: the exported call said so already
        VideoWindowData* data = window_ ? videoWindowData(window_) : nullptr;
        if (data && video) {
            closeFrameDrawing(data);
            data->drawContext = DrawDibOpen();
            data->frameReader = AVIStreamGetFrameOpen(video, nullptr);
        }
        const int32_t clipStart = sharedRead(handle_->clipStart);
        const int32_t clipEnd = sharedRead(handle_->clipEnd);
        int32_t frame = sharedRead(handle_->currentFrame);
        if (frame >= clipEnd - 1 || frame < clipStart) frame = clipStart;
        sharedWrite(handle_->currentFrame, frame);
        startMs_ = framesToMs(timeline, frame);
        if (audio && video) {
            startAudio(audio, AVIStreamTimeToSample(audio, framesToMs(video, frame)),
                       AVIStreamTimeToSample(audio, framesToMs(video, clipEnd)));
        } else if (audio) {
            // Sound alone counts positions in its own samples; resuming continues where it paused.
            startAudio(audio, frame, clipEnd);
        }
        endMs_ = framesToMs(timeline, clipEnd);
        startTick_ = timeGetTime();
        sharedWrite(handle_->playState, PS_PLAYING);
        if (code != -1) notifyEventWith(handle_, code, start_->callback, start_->userData);
    }

    int32_t mediaNow() {
        int32_t now = static_cast<int32_t>(timeGetTime() - startTick_) + startMs_;
        int32_t audioNow = audioClock();
        return now < audioNow ? audioNow : now;
    }

    void timingStep() {
        PAVISTREAM timeline = timelineStream(handle_);
        if (!timeline) {
            SendMessageA(window_, VWM_STOP, 0, MMN_STOP);
            return;
        }
        int32_t now = mediaNow();
        if (now < endMs_) {
            int32_t frame = AVIStreamTimeToSample(timeline, now);
            if (frame != sharedRead(handle_->currentFrame) && frame >= 0) {
                sharedWrite(handle_->currentFrame, frame);
                if (activeVideoStream(handle_)) {
                    InvalidateRect(window_, nullptr, FALSE);
                    UpdateWindow(window_);
                }
            }
        } else {
            SendMessageA(window_, VWM_STOP, 0, MMN_STOP);
        }
    }

    // Sleeps until a message comes or, while playing, until the next frame is due.
    void waitForWork() {
        DWORD timeout = INFINITE;
        if (sharedRead(handle_->playState) == PS_PLAYING) {
            PAVISTREAM timeline = timelineStream(handle_);
            int32_t now = mediaNow();
            int32_t due = endMs_;
            if (activeVideoStream(handle_) && timeline)
                due = std::min(due, framesToMs(timeline, sharedRead(handle_->currentFrame) + 1));
            int32_t wait = std::clamp(due - now, 1, kMaxStepWaitMs);  // at least 1: never spin
            timeout = static_cast<DWORD>(wait);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout, QS_ALLINPUT);
    }

    PlayerStart* start_;
    MovieHandle* handle_;
    HWND window_ = nullptr;
    bool quit_ = false;
    int32_t startMs_ = 0;
    int32_t endMs_ = 0;
    DWORD startTick_ = 0;
};

}  // namespace

DWORD WINAPI playerThreadMain(LPVOID parameter) {
    Player(static_cast<PlayerStart*>(parameter)).run();
    return 1;
}

}  // namespace kmm
