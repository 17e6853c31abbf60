// Wave output for edit-mode playback: a ring of 2 to 8 buffers refilled from the device's
// buffer-done notifications, and the audio clock.
//
// The state belongs to the calling thread. Each movie's player thread therefore has its own
// output: movies playing at once each sound, and each picture follows its own clock. The
// notification window is made on that thread, so its messages come back there too.
#include "audio/WaveOutput.h"

#include <host/mmsystem.h>
#include <host/user.h>
#include <krkrn10n.h>

#include <cstring>

#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"

namespace kmm {
namespace {

constexpr UINT kMaxBuffers = 8;
constexpr int32_t kDefaultBufferSize = 1024;
// Each buffer holds its WAVEHDR first and the sound after it.
constexpr size_t kHeaderArea = (sizeof(WAVEHDR) + 15) & ~size_t{15};

struct WaveOutState {
    HWAVEOUT waveOut;
    HWND notifyWnd;
    int32_t deviceOpen;
    int32_t playing;
    HGLOBAL buffers[kMaxBuffers];
    UINT bufferCount;
    int32_t bufferSize;
    UINT queued;
    UINT nextSlot;
    PAVISTREAM stream;
    int32_t baseSample;
    int32_t nextSample;
    int32_t endSample;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint32_t sampleSize;  // bytes per sample of the stream; 0 when it gives none
};

thread_local WaveOutState state;

WAVEHDR* headerOf(HGLOBAL buffer) {
    // Buffers stay locked from creation to release, so the address is stable.
    void* p = GlobalLock(buffer);
    GlobalUnlock(buffer);
    return static_cast<WAVEHDR*>(p);
}

void freeBuffer(HGLOBAL buffer) {
    GlobalUnlock(buffer);
    GlobalFree(buffer);
}

void closeDevice() {
    for (UINT i = state.bufferCount; i-- > 0;) {
        WAVEHDR* header = headerOf(state.buffers[i]);
        while (waveOutUnprepareHeader(state.waveOut, header, sizeof(WAVEHDR)) ==
               WAVERR_STILLPLAYING) {
            Sleep(1);
        }
        freeBuffer(state.buffers[i]);
        state.buffers[i] = nullptr;
    }
    state.bufferCount = 0;
    waveOutClose(state.waveOut);
    state.waveOut = nullptr;
    state.queued = 0;
    if (state.notifyWnd) {
        DestroyWindow(state.notifyWnd);
        state.notifyWnd = nullptr;
    }
}

int32_t openWaveOut(PAVISTREAM stream) {
    if (waveOutGetNumDevs() == 0) return RC_NO_WAVE_DEVICE;
    if (state.waveOut) return RC_OK;
    LONG formatSize = 0;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &formatSize)) ||
        formatSize <= 0)
        return RC_FAIL;
    // At least a whole WAVEFORMATEX, so a 16-byte PCM format reads with cbSize 0.
    size_t allocation = static_cast<size_t>(formatSize) < sizeof(WAVEFORMATEX)
                            ? sizeof(WAVEFORMATEX)
                            : static_cast<size_t>(formatSize);
    void* format = KrMemAllocZeroed(allocation, 1);
    if (!format) return RC_FAIL;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), format, &formatSize))) {
        KrMemFree(format);
        return RC_FAIL;
    }
    AVISTREAMINFOA info{};
    AVIStreamInfoA(stream, &info, sizeof(info));
    state.bufferSize = static_cast<int32_t>(info.dwSuggestedBufferSize) > 0
                           ? static_cast<int32_t>(info.dwSuggestedBufferSize)
                           : kDefaultBufferSize;
    state.sampleSize = info.dwSampleSize;

    HWND window =
        CreateWindowExA(0, kWaveWindowClass, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, moduleHandle, nullptr);
    if (!window) {
        KrMemFree(format);
        return RC_FAIL;
    }
    auto* wave = static_cast<const WAVEFORMATEX*>(format);
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, wave, reinterpret_cast<DWORD_PTR>(window), 0,
                    CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        sndPlaySoundA(nullptr, 0);
        if (waveOutOpen(&device, 0, wave, reinterpret_cast<DWORD_PTR>(window), 0,
                        CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
            DestroyWindow(window);
            KrMemFree(format);
            return RC_FAIL;
        }
    }
    state.waveOut = device;
    state.notifyWnd = window;

    UINT made = 0;
    for (; made < kMaxBuffers; ++made) {
        HGLOBAL buffer = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE,
                                     kHeaderArea + static_cast<size_t>(state.bufferSize));
        if (!buffer) break;
        auto* base = static_cast<BYTE*>(GlobalLock(buffer));
        if (!base) {
            GlobalFree(buffer);
            break;
        }
        auto* header = reinterpret_cast<WAVEHDR*>(base);
        memset(header, 0, sizeof(WAVEHDR));
        header->lpData = reinterpret_cast<LPSTR>(base + kHeaderArea);
        header->dwBufferLength = static_cast<DWORD>(state.bufferSize);
        header->dwFlags = WHDR_DONE;
        if (waveOutPrepareHeader(device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            freeBuffer(buffer);
            break;
        }
        state.buffers[made] = buffer;
    }
    state.bufferCount = made;
    KrMemFree(format);
    if (made >= 2) {
        state.deviceOpen = 1;
        return RC_OK;
    }
    closeDevice();
    return RC_FAIL;
}

int32_t feedWaveOut() {
    if (!state.playing) return 1;
    // A stream without a fixed sample size is fed one sample (one block) per buffer.
    int32_t perBuffer =
        state.sampleSize ? state.bufferSize / static_cast<int32_t>(state.sampleSize) : 1;
    if (perBuffer < 1) perBuffer = 1;
    while (state.queued < state.bufferCount && state.nextSample < state.endSample) {
        int32_t samples = state.endSample - state.nextSample;
        if (samples > perBuffer) samples = perBuffer;
        WAVEHDR* header = headerOf(state.buffers[state.nextSlot]);
        LONG bytes = 0, read = 0;
        if (FAILED(AVIStreamRead(state.stream, state.nextSample, samples, header->lpData,
                                 state.bufferSize, &bytes, &read)) ||
            read < samples)
            return 0;
        header->dwBufferLength = static_cast<DWORD>(bytes);
        state.nextSample += read;
        if (waveOutWrite(state.waveOut, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
        ++state.queued;
        state.nextSlot = (state.nextSlot + 1) % state.bufferCount;
    }
    if (state.queued == 0 && state.nextSample >= state.endSample) stopAudio();
    return 1;
}

}  // namespace

void stopAudio() {
    if (!state.waveOut) return;
    state.playing = 0;
    waveOutReset(state.waveOut);
    state.deviceOpen = 0;
    closeDevice();
}

int32_t startAudio(PAVISTREAM stream, int32_t startSample, int32_t endSample) {
    if (!stream) return 0;
    WAVEFORMAT format{};
    LONG size = sizeof(format);
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), &format, &size))) return 0;
    state.samplesPerSec = format.nSamplesPerSec;
    state.avgBytesPerSec = format.nAvgBytesPerSec;
    if (startSample < 0) startSample = AVIStreamStart(stream);
    if (endSample < 0) endSample = AVIStreamStart(stream) + AVIStreamLength(stream);
    if (startSample >= endSample) return 0;
    if (!state.deviceOpen && openWaveOut(stream) != RC_OK) return 0;
    if (!state.playing) {
        waveOutPause(state.waveOut);
        state.baseSample = state.nextSample = startSample;
        state.endSample = endSample;
        state.playing = 1;
        state.queued = 0;
        state.nextSlot = 0;
    } else {
        state.endSample = endSample;
    }
    state.stream = stream;
    feedWaveOut();
    if (state.waveOut) waveOutRestart(state.waveOut);
    return 1;
}

int32_t audioClock() {
    if (!state.playing || !state.waveOut) return -1;
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(state.waveOut, &time, sizeof(time)) != MMSYSERR_NOERROR) return -1;
    int32_t base = AVIStreamSampleToTime(state.stream, state.baseSample);
    if (time.wType == TIME_SAMPLES && state.samplesPerSec)
        return base +
               MulDiv(static_cast<int>(time.u.sample), 1000, static_cast<int>(state.samplesPerSec));
    if (time.wType == TIME_BYTES && state.avgBytesPerSec)
        return base +
               MulDiv(static_cast<int>(time.u.cb), 1000, static_cast<int>(state.avgBytesPerSec));
    return -1;
}

LRESULT CALLBACK waveWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MM_WOM_DONE && state.notifyWnd == window) {
        if (state.queued > 0) --state.queued;
        feedWaveOut();
        if (!IsWindow(window)) return 0;  // the natural end closed the device and this window
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
