// The player thread of an edit-mode movie: owns the video window, applies the callers'
// commands in the order given and, while playing, shows the frame that belongs to the media
// time.
//
// The player is a state machine that only this thread drives. Callers' commands (play, resume,
// stop, pause, seek, rate, clip, quit) arrive through one queue (PlayerCommands.h) and are
// applied one at a time, each from the state the movie is really in; requests made to the video
// window (VWM_STOP, VWM_PAUSE, WM_CLOSE, its destruction) join the same order. Every transition
// reports its notification once, at its end:
//
//   Stopped, Paused --Play--> Playing       MMN_PLAY (none for a silent restart); rewinds
//                                           when the frame is at the clip's end or before it
//   Playing --Play--> Playing               restarts picture and sound, MMN_PLAY
//   Paused  --Resume--> Playing             MMN_RESUME; in any other state nothing
//   Playing --Stop, clip end--> Stopped     MMN_STOP; parks on the clip's last frame
//   any     --VWM_STOP, WM_CLOSE--> Stopped MMN_STOP unless the code is -1 (the window's own
//                                           stop acts in every state)
//   Playing --Pause--> Paused               MMN_PAUSE; in any other state nothing
//   Playing --Seek, Clip--> Playing         silently, from the new frame; otherwise only the
//                                           frame (and the clip) change
//   Playing --Rate--> Playing               silently, from the frame shown, at the new rate
//   Playing, Paused --window lost--> Stopped  MMN_STOP; the sound closes; play is refused after
//   any     --Quit--> ended                 MMN_STOP first when playing
//
// While sound plays, the sound's clock is the media time: a stalled device holds the picture
// instead of letting it run ahead for good. Without sound (or once it has ended) the system
// clock runs on from the last time the sound gave.
//
// The loop sleeps while there is nothing to do: stopped, it waits for a command or a message;
// playing, until the next frame is due. An open movie costs no processor time.
#include <host/mmsystem.h>
#include <host/user.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/WaveOutput.h"
#include "frame/CallbackRegistry.h"
#include "frame/EditStreams.h"
#include "frame/PlayerStart.h"
#include "frame/SharedFields.h"
#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"
#include "player/PlayerCommands.h"
#include "player/VideoWindowData.h"

namespace kmm {
namespace {

// The longest a playing movie sleeps between two looks at the clock: sound alone has no frames
// to wait for, and a stalled sound clock must be looked at again.
constexpr int32_t kMaxStepWaitMs = 20;
// How long the sound's clock may stand still before the picture stops waiting for it.
constexpr int32_t kSoundStallMs = 1000;

class Player;
thread_local Player* runningPlayer = nullptr;

class Player {
  public:
    explicit Player(PlayerStart* start)
        : start_(start), handle_(start->handle), channel_(std::move(*start->channel)) {
        delete start->channel;
        start->channel = nullptr;
    }

    void run() {
        runningPlayer = this;
        createWindow();
        SetEvent(start_->startEvent);  // the loading thread runs again from here
        while (!quit_) {
            applyQueued();
            if (quit_) break;
            takeMessages();
            if (quit_) break;
            if (playing()) timingStep();
            if (!quit_) waitForWork();
        }
        finish();
        runningPlayer = nullptr;
    }

    // A request made on this thread, by the video window or a callback: applied now unless a
    // transition is under way, in which case it follows that one.
    void request(const Command& command) {
        if (quit_) return;
        if (inTransition_) {
            channel_->put(command, nullptr);
            return;
        }
        applyNow(command);
    }

    void windowLost(HWND window) {
        if (ending_ || window != window_) return;
        window_ = nullptr;
        windowLost_ = true;
        if (!freed_) sharedWrite(handle_->videoWnd, static_cast<HWND>(nullptr));
        request(Command{CommandKind::Stop, kWindowLost});
    }

    // K_MMFree on this thread: lets go of the record at once; the thread ends by itself once
    // the callback that freed it returns.
    FreeOnPlayer abandon(MovieHandle* handle) {
        if (handle != handle_ || freed_) return FreeOnPlayer::NotHere;
        if (!channel_->beginFree()) return FreeOnPlayer::AlreadyFreeing;
        stopAudio();
        if (VideoWindowData* data = windowData()) {
            closeFrameDrawing(data);
            data->handle = nullptr;
            ShowWindow(window_, SW_HIDE);
        }
        freed_ = true;
        quit_ = true;
        channel_->close();
        HANDLE thread = unregisterPlayerChannel(sharedRead(handle_->playerThreadId));
        if (thread) CloseHandle(thread);  // nobody waits for this thread
        return FreeOnPlayer::Released;
    }

  private:
    static constexpr int32_t kWindowLost = -2;  // Stop's value when the window went away

    VideoWindowData* windowData() { return window_ ? videoWindowData(window_) : nullptr; }
    bool playing() const { return sharedRead(handle_->playState) == PS_PLAYING; }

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
        sharedWrite(handle_->videoWnd, window_);
    }

    void finish() {
        ending_ = true;
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        HANDLE done = nullptr;
        if (!freed_) {
            stopAudio();
            sharedWrite(handle_->videoWnd, static_cast<HWND>(nullptr));
            done = handle_->threadDoneEvent;
        }
        channel_->close();
        HeapFree(GetProcessHeap(), 0, start_);
        if (done) SetEvent(done);
    }

    void applyQueued() {
        Command command{};
        std::shared_ptr<CommandDone> done;
        while (!quit_ && channel_->take(command, done)) {
            int32_t result = applyNow(command);
            PlayerChannel::finish(done, result);
            done.reset();
        }
    }

    // Handles what the queue holds; posted play and quit requests are commands too.
    void takeMessages() {
        MSG msg;
        while (!quit_ && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!msg.hwnd && msg.message == PTM_QUIT) {
                applyNow(Command{CommandKind::Quit});
                continue;
            }
            if (!msg.hwnd && msg.message == PTM_PLAY) {
                applyNow(Command{CommandKind::Play, static_cast<int32_t>(msg.lParam)});
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    int32_t applyNow(const Command& command) {
        inTransition_ = true;
        int32_t result = apply(command);
        inTransition_ = false;
        return result;
    }

    int32_t apply(const Command& command) {
        switch (command.kind) {
            case CommandKind::Play:
                if (windowLost_) return RC_FAIL;
                startPlayback(command.value);
                return RC_OK;
            case CommandKind::Resume:
                if (!windowLost_ && sharedRead(handle_->playState) == PS_PAUSED)
                    startPlayback(MMN_RESUME);
                return RC_OK;
            case CommandKind::Stop:
                if (command.value == kWindowLost) {
                    if (sharedRead(handle_->playState) != PS_STOPPED) stopPlayback(MMN_STOP);
                } else if (playing()) {
                    stopPlayback(command.value);
                }
                return RC_OK;
            case CommandKind::WindowStop:
                stopPlayback(command.value);
                return RC_OK;
            case CommandKind::Pause:
                if (playing()) pausePlayback();
                return RC_OK;
            case CommandKind::Seek:
                seek(command.value);
                return RC_OK;
            case CommandKind::Rate:
                return changeRate(command.rate);
            case CommandKind::Clip:
                sharedWrite(handle_->clipStart, command.value);
                sharedWrite(handle_->clipEnd, command.value2);
                seek(command.value);
                return RC_OK;
            case CommandKind::Edit:
                // As K_MMStop: the picture parks, MMN_STOP is reported, and the edit follows.
                if (playing()) stopPlayback(MMN_STOP);
                return command.edit ? command.edit() : RC_FAIL;
            case CommandKind::Quit:
                if ((sharedRead(handle_->flags) & MH_OPEN) && playing()) stopPlayback(MMN_STOP);
                if (!freed_) stopAudio();
                quit_ = true;
                return RC_OK;
        }
        return RC_INVALID_PARAM;
    }

    void report(int32_t code) {
        if (code == -1 || freed_) return;
        notifyEventWith(handle_, code, start_->callback, start_->userData);
    }

    // The load-time callback only, as the window's stop and pause always reported.
    void reportToLoader(int32_t code) {
        if (start_->callback) start_->callback(handle_, code, start_->userData);
    }

    void startPlayback(int32_t code) {
        PAVISTREAM video = activeVideoStream(handle_);
        PAVISTREAM timeline = video ? video : activeAudioStream(handle_);
        if (!timeline) return;  // nothing to play: the exported call said so already
        // A restart closes the sound first, so it opens again at the sample of the new frame.
        stopAudio();
        VideoWindowData* data = windowData();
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
        beginTimeline(frame);
        sharedWrite(handle_->playState, PS_PLAYING);
        report(code);
    }

    // Media time, sound and end from `frame` on, at the streams' present rates.
    void beginTimeline(int32_t frame) {
        PAVISTREAM video = activeVideoStream(handle_);
        PAVISTREAM audio = activeAudioStream(handle_);
        PAVISTREAM timeline = video ? video : audio;
        const int32_t clipEnd = sharedRead(handle_->clipEnd);
        startMs_ = AVIStreamSampleToTime(timeline, frame);
        if (audio && video) {
            startAudio(audio, AVIStreamTimeToSample(audio, startMs_),
                       AVIStreamTimeToSample(audio, AVIStreamSampleToTime(video, clipEnd)));
        } else if (audio) {
            // Sound alone counts positions in its own samples; resuming continues where it paused.
            startAudio(audio, frame, clipEnd);
        }
        endMs_ = AVIStreamSampleToTime(timeline, clipEnd);
        startTick_ = timeGetTime();
        heardSound_ = false;
    }

    // The refresh put the clip back to the whole stream: the play runs on to its new end, and
    // so does the sound (a second start only moves the end of a range that plays).
    void extendToClipEnd() {
        PAVISTREAM video = activeVideoStream(handle_);
        PAVISTREAM audio = activeAudioStream(handle_);
        PAVISTREAM timeline = video ? video : audio;
        const int32_t clipEnd = sharedRead(handle_->clipEnd);
        endMs_ = AVIStreamSampleToTime(timeline, clipEnd);
        if (audioClock() < 0) return;  // the sound is over (or never came): nothing to extend
        if (audio && video)
            startAudio(audio, AVIStreamTimeToSample(audio, startMs_),
                       AVIStreamTimeToSample(audio, endMs_));
        else if (audio)
            startAudio(audio, sharedRead(handle_->currentFrame), clipEnd);
    }

    // Stops and parks on the clip's last frame; code -1 reports nothing.
    void stopPlayback(int32_t code) {
        stopAudio();
        sharedWrite(handle_->playState, PS_STOPPED);
        const int32_t clipStart = sharedRead(handle_->clipStart);
        const int32_t last = sharedRead(handle_->clipEnd) - 1;
        sharedWrite(handle_->currentFrame, last > clipStart ? last : clipStart);
        if (VideoWindowData* data = windowData()) {
            closeFrameDrawing(data);
            takeStillPicture(data);
            repaintVideo(window_);
        }
        if (code != -1) reportToLoader(MMN_STOP);
    }

    void pausePlayback() {
        stopAudio();
        sharedWrite(handle_->playState, PS_PAUSED);
        if (VideoWindowData* data = windowData()) {
            closeFrameDrawing(data);
            takeStillPicture(data);
            repaintVideo(window_);
        }
        reportToLoader(MMN_PAUSE);
    }

    // Stands on `frame`; a playing movie plays on from there without a notification.
    void seek(int32_t frame) {
        const bool wasPlaying = playing();
        if (wasPlaying) {
            stopAudio();
            sharedWrite(handle_->playState, PS_STOPPED);
        }
        sharedWrite(handle_->currentFrame, frame);
        VideoWindowData* data = windowData();
        if (data && !wasPlaying && IsWindowVisible(window_)) {
            takeStillPicture(data);
            repaintVideo(window_);
        }
        if (wasPlaying) startPlayback(-1);
    }

    int32_t changeRate(double rate) {
        PAVISTREAM video = activeVideoStream(handle_);
        if (!video || handle_->baseRate == 0) return RC_BAD_FORMAT;
        double scaled = std::trunc(static_cast<double>(handle_->baseRate) * rate);
        if (!(scaled >= 1.0) || scaled > 4294967295.0) return RC_INVALID_PARAM;
        AVISTREAMINFOA info{};
        if (FAILED(AVIStreamInfoA(video, &info, sizeof(info)))) return RC_FAIL;
        const bool changed = info.dwRate != static_cast<DWORD>(scaled);
        info.dwRate = static_cast<DWORD>(scaled);
        if (FAILED(EditStreamSetInfoA(video, &info, sizeof(info)))) return RC_FAIL;
        refreshStreams(handle_);
        // Playing on from the frame shown: the media time and the sound are those of that frame
        // at the new rate, and the end is the clip's end. The same rate again changes no time.
        if (changed && playing()) {
            stopAudio();
            beginTimeline(sharedRead(handle_->currentFrame));
        } else if (playing()) {
            extendToClipEnd();
        }
        return RC_OK;
    }

    int32_t mediaNow() {
        const DWORD tick = timeGetTime();
        const int32_t heard = audioClock();
        if (heard >= 0) {
            if (!heardSound_ || heard != heardMs_) {
                heardSound_ = true;
                heardMs_ = heard;
                heardTick_ = tick;
                return heard;
            }
            // A sound clock that stands still for longer than any underrun lasts is a device
            // that stopped: the picture goes on by the system clock until the sound moves again
            // (then it waits for the sound, never going back).
            const int32_t still = static_cast<int32_t>(tick - heardTick_);
            return still > kSoundStallMs ? heard + still - kSoundStallMs : heard;
        }
        if (heardSound_) return heardMs_ + static_cast<int32_t>(tick - heardTick_);
        return static_cast<int32_t>(tick - startTick_) + startMs_;
    }

    void timingStep() {
        PAVISTREAM timeline = timelineStream(handle_);
        if (!timeline) {
            applyNow(Command{CommandKind::WindowStop, MMN_STOP});
            return;
        }
        int32_t now = mediaNow();
        if (now >= endMs_) {
            applyNow(Command{CommandKind::Stop, MMN_STOP});
            return;
        }
        // The picture never goes back within a play: when the media time is behind the frame
        // shown (a sound that started late), the frame waits for it.
        int32_t frame = AVIStreamTimeToSample(timeline, now);
        if (frame <= sharedRead(handle_->currentFrame)) return;
        sharedWrite(handle_->currentFrame, frame);
        if (window_ && activeVideoStream(handle_)) {
            InvalidateRect(window_, nullptr, FALSE);
            UpdateWindow(window_);
        }
    }

    // Sleeps until a command or a message comes or, while playing, until the next frame is due.
    void waitForWork() {
        DWORD timeout = INFINITE;
        if (playing()) {
            PAVISTREAM timeline = timelineStream(handle_);
            int32_t now = mediaNow();
            int32_t due = endMs_;
            if (activeVideoStream(handle_) && timeline)
                due = std::min(
                    due, AVIStreamSampleToTime(timeline, sharedRead(handle_->currentFrame) + 1));
            // A frame already due (the clock moved while a command was applied) is shown at
            // once; a second look that finds nothing new waits at least a millisecond, so the
            // loop never spins.
            int32_t wait = std::min(due - now, kMaxStepWaitMs);
            if (wait <= 0) wait = lookedAgain_ ? 1 : 0;
            lookedAgain_ = wait == 0;
            timeout = static_cast<DWORD>(wait);
        }
        HANDLE wake = channel_->wakeEvent();
        MsgWaitForMultipleObjects(1, &wake, FALSE, timeout, QS_ALLINPUT);
    }

    PlayerStart* start_;
    MovieHandle* handle_;
    std::shared_ptr<PlayerChannel> channel_;
    HWND window_ = nullptr;
    bool quit_ = false;
    bool ending_ = false;
    bool freed_ = false;
    bool windowLost_ = false;
    bool inTransition_ = false;
    int32_t startMs_ = 0;
    int32_t endMs_ = 0;
    DWORD startTick_ = 0;
    bool lookedAgain_ = false;
    bool heardSound_ = false;
    int32_t heardMs_ = 0;
    DWORD heardTick_ = 0;
};

}  // namespace

DWORD WINAPI playerThreadMain(LPVOID parameter) {
    Player(static_cast<PlayerStart*>(parameter)).run();
    return 1;
}

FreeOnPlayer freeOnPlayerThread(MovieHandle* handle) {
    return runningPlayer ? runningPlayer->abandon(handle) : FreeOnPlayer::NotHere;
}

void playerWindowRequest(const Command& command) {
    if (runningPlayer) runningPlayer->request(command);
}

void playerWindowLost(HWND window) {
    if (runningPlayer) runningPlayer->windowLost(window);
}

}  // namespace kmm
