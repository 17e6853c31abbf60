// Wave output for edit-mode playback: a ring of 2 to 8 buffers refilled from the device's
// buffer-done notifications, and the audio clock.
//
// The state belongs to the calling thread. Each movie's player thread therefore has its own
// output: movies playing at once each open a device of their own (the second one plays without
// sound when the system has only one device that cannot be shared), and each picture follows
// its own clock. The notification window is made on that thread, so its messages come back
// there too.
#include "audio/WaveOutput.h"

#include <host/mmsystem.h>
#include <host/user.h>
#include <krkrn10n.h>

#include <cstring>

#include "audio/WaveNotifications.h"
#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"

namespace kmm {
namespace {

constexpr UINT kMaxBuffers = 8;
constexpr int32_t kDefaultBufferSize = 1024;
// Each buffer holds its WAVEHDR first and the sound after it; the header is 48 bytes here, so
// the sound starts at the next 16-byte boundary after it.
constexpr size_t kHeaderArea = (sizeof(WAVEHDR) + 15) & ~size_t{15};
// A reset gives every queued buffer back at once, so a header still playing after it is a
// device fault; a few more resets are tried rather than waiting (which the manual clock would
// never end).
constexpr int kUnprepareAttempts = 8;

struct WaveBuffer {
    HGLOBAL block;    // movable, shareable global memory, locked while it exists
    WAVEHDR* header;  // the start of the locked block
};

struct WaveOutState {
    HWAVEOUT waveOut;
    HWND notifyWnd;
    int32_t deviceOpen;
    int32_t playing;
    WaveBuffer buffers[kMaxBuffers];
    UINT bufferCount;
    int32_t bufferSize;
    UINT queued;
    UINT nextSlot;
    PAVISTREAM stream;  // holds a reference while set
    int32_t baseSample;
    int32_t nextSample;
    int32_t endSample;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint32_t sampleSize;  // dwSampleSize of `stream`; 0 for samples of varying size
};

thread_local WaveOutState state;

void setStream(PAVISTREAM stream) {
    if (stream == state.stream) return;
    if (stream) AVIStreamAddRef(stream);
    if (state.stream) AVIStreamRelease(state.stream);
    state.stream = stream;
}

// Makes buffers for slots 0 .. 7 until one cannot be had; returns how many were made.
UINT makeBuffers(HWAVEOUT device) {
    UINT made = 0;
    for (; made < kMaxBuffers; ++made) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE,
                                    kHeaderArea + static_cast<size_t>(state.bufferSize));
        if (!block) break;
        auto* base = static_cast<BYTE*>(GlobalLock(block));
        if (!base) {
            GlobalFree(block);
            break;
        }
        auto* header = reinterpret_cast<WAVEHDR*>(base);
        memset(header, 0, sizeof(WAVEHDR));
        header->lpData = reinterpret_cast<LPSTR>(base + kHeaderArea);
        header->dwBufferLength = static_cast<DWORD>(state.bufferSize);
        header->dwFlags = WHDR_DONE;
        if (waveOutPrepareHeader(device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            GlobalUnlock(block);
            GlobalFree(block);
            break;
        }
        state.buffers[made] = WaveBuffer{block, header};
    }
    return made;
}

// Releases the buffers, the device and the window; the device must hold no buffer any more.
void closeDevice() {
    for (UINT i = state.bufferCount; i-- > 0;) {
        WaveBuffer& buffer = state.buffers[i];
        for (int attempt = 0; attempt < kUnprepareAttempts &&
                              waveOutUnprepareHeader(state.waveOut, buffer.header,
                                                     sizeof(WAVEHDR)) == WAVERR_STILLPLAYING;
             ++attempt)
            waveOutReset(state.waveOut);
        GlobalUnlock(buffer.block);
        GlobalFree(buffer.block);
        buffer = WaveBuffer{};
    }
    state.bufferCount = 0;
    waveOutClose(state.waveOut);
    state.waveOut = nullptr;
    state.queued = 0;
    if (state.notifyWnd) {
        DestroyWindow(state.notifyWnd);
        state.notifyWnd = nullptr;
    }
    setStream(nullptr);
}

// Reads the stream's whole format into a kernel block of at least a WAVEFORMATEX (so that a
// 16-byte PCM format reads with cbSize 0). Null when it cannot be read.
WAVEFORMATEX* readWaveFormat(PAVISTREAM stream) {
    LONG size = 0;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size)) || size <= 0)
        return nullptr;
    size_t allocation = static_cast<size_t>(size) < sizeof(WAVEFORMATEX)
                            ? sizeof(WAVEFORMATEX)
                            : static_cast<size_t>(size);
    auto* format = static_cast<WAVEFORMATEX*>(KrMemAllocZeroed(allocation, 1));
    if (!format) return nullptr;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), format, &size))) {
        KrMemFree(format);
        return nullptr;
    }
    return format;
}

int32_t openWaveOut(PAVISTREAM stream) {
    if (waveOutGetNumDevs() == 0) return RC_NO_WAVE_DEVICE;
    if (state.waveOut) return RC_OK;
    WAVEFORMATEX* format = readWaveFormat(stream);
    if (!format) return RC_FAIL;
    AVISTREAMINFOA info{};
    AVIStreamInfoA(stream, &info, sizeof(info));
    state.bufferSize = static_cast<int32_t>(info.dwSuggestedBufferSize) > 0
                           ? static_cast<int32_t>(info.dwSuggestedBufferSize)
                           : kDefaultBufferSize;

    HWND window =
        CreateWindowExA(0, kWaveWindowClass, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, moduleHandle, nullptr);
    if (!window) {
        KrMemFree(format);
        return RC_FAIL;
    }
    HWAVEOUT device = nullptr;
    auto target = reinterpret_cast<DWORD_PTR>(window);
    if (waveOutOpen(&device, WAVE_MAPPER, format, target, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        // Another sound played through sndPlaySound may hold the device.
        sndPlaySoundA(nullptr, 0);
        if (waveOutOpen(&device, 0, format, target, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
            DestroyWindow(window);
            KrMemFree(format);
            return RC_FAIL;
        }
    }
    KrMemFree(format);
    state.waveOut = device;
    state.notifyWnd = window;
    state.bufferCount = makeBuffers(device);
    if (state.bufferCount >= 2) {
        state.deviceOpen = 1;
        return RC_OK;
    }
    closeDevice();
    return RC_FAIL;
}

// Queues sound until every buffer is out or the range is read. 0 when a read or a write failed.
int32_t feedWaveOut() {
    if (!state.playing) return 1;
    // A stream whose samples vary in size is read one sample per buffer; a sample larger than a
    // buffer is still asked for alone (the read then fails and the range stays silent).
    int32_t perBuffer =
        state.sampleSize ? state.bufferSize / static_cast<int32_t>(state.sampleSize) : 1;
    if (perBuffer < 1) perBuffer = 1;
    int32_t result = 1;
    while (state.queued < state.bufferCount && state.nextSample < state.endSample) {
        int32_t samples = state.endSample - state.nextSample;
        if (samples > perBuffer) samples = perBuffer;
        WAVEHDR* header = state.buffers[state.nextSlot].header;
        LONG bytes = 0;
        LONG read = 0;
        HRESULT hr = AVIStreamRead(state.stream, state.nextSample, samples, header->lpData,
                                   state.bufferSize, &bytes, &read);
        if (FAILED(hr) || read <= 0 || bytes <= 0) {
            // Nothing more can be read: the range ends here, and once the buffers out have
            // played the device closes (rather than staying open and silent for good).
            state.endSample = state.nextSample;
            result = 0;
            break;
        }
        // A short read is the stream's real end: what came is played, and the range ends after it.
        if (read < samples) state.endSample = state.nextSample + read;
        header->dwBufferLength = static_cast<DWORD>(bytes);
        state.nextSample += read;
        if (waveOutWrite(state.waveOut, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            state.endSample = state.nextSample;
            result = 0;
            break;
        }
        ++state.queued;
        state.nextSlot = (state.nextSlot + 1) % state.bufferCount;
    }
    // Everything was played and every buffer came back: the natural end closes the device.
    if (state.queued == 0 && state.nextSample >= state.endSample) stopAudio();
    return result;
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
    AVISTREAMINFOA info{};
    if (FAILED(AVIStreamInfoA(stream, &info, sizeof(info))) || info.fccType != streamtypeAUDIO)
        return 0;
    WAVEFORMAT format{};
    LONG size = sizeof(format);
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), &format, &size))) return 0;
    // The range never reaches past the stream: a movie whose sound ends before its picture
    // would otherwise ask for samples that do not exist, and the short last read would be lost.
    const int32_t streamStart = AVIStreamStart(stream);
    const int32_t streamEnd = streamStart + AVIStreamLength(stream);
    if (startSample < 0) startSample = streamStart;
    if (endSample < 0 || endSample > streamEnd) endSample = streamEnd;
    if (startSample < streamStart) startSample = streamStart;
    if (startSample >= endSample) return 0;
    if (!state.deviceOpen && openWaveOut(stream) != RC_OK) return 0;
    // The device keeps the format it was opened with; the clock follows the stream now read.
    state.samplesPerSec = format.nSamplesPerSec;
    state.avgBytesPerSec = format.nAvgBytesPerSec;
    state.sampleSize = info.dwSampleSize;
    if (!state.playing) {
        // Paused while the ring is queued, so that the buffers do not start one by one.
        waveOutPause(state.waveOut);
        state.baseSample = state.nextSample = startSample;
        state.endSample = endSample;
        state.playing = 1;
        state.queued = 0;
        state.nextSlot = 0;
    } else {
        state.endSample = endSample;
    }
    setStream(stream);
    feedWaveOut();
    if (state.waveOut) waveOutRestart(state.waveOut);
    return 1;
}

int32_t audioClock() {
    if (!state.playing || !state.waveOut) return -1;
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(state.waveOut, &time, sizeof(time)) != MMSYSERR_NOERROR) return -1;
    // Rounded down, not to the nearest: the clock never names a millisecond whose sound has not
    // been heard yet, so a picture that stops at the clock's end time never cuts the last
    // samples off.
    int32_t base = AVIStreamSampleToTime(state.stream, state.baseSample);
    if (time.wType == TIME_SAMPLES && state.samplesPerSec)
        return base + static_cast<int32_t>(uint64_t{time.u.sample} * 1000 / state.samplesPerSec);
    if (time.wType == TIME_BYTES && state.avgBytesPerSec)
        return base + static_cast<int32_t>(uint64_t{time.u.cb} * 1000 / state.avgBytesPerSec);
    return -1;
}

bool waveOutDone(HWND window, HWAVEOUT device) {
    // Only the calling thread's open device reports here; anything else is stale.
    if (!state.waveOut || window != state.notifyWnd || device != state.waveOut) return false;
    if (state.queued > 0) --state.queued;
    feedWaveOut();
    return true;
}

}  // namespace kmm
