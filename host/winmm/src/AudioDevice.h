// The audio device interface behind the wave, auxiliary and mixer functions.
//
// A backend (the virtual devices, ALSA, or none) offers numbered playback, capture, auxiliary
// and mixer devices. An open playback or capture stream has one lock, mutex(): the wave
// functions hold it around every call into the stream, and the stream holds it while it reports
// a finished block to its BlockListener. Blocks are reported one at a time, in the order they
// were queued, always with that lock held, so the listener may call the stream again (the lock
// is recursive); nothing a stream does under the lock blocks. A stream reports from its own
// thread (the device's clock) and from inside the calls that move it (position, reset), never
// after close().
#pragma once

#include <host/mmsystem.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host::audio {

// A linear format the wave functions accepted (see WaveFormat.h): integer PCM or IEEE float,
// interleaved.
struct PcmFormat {
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    WORD bitsPerSample = 0;  // the container of one sample
    WORD blockAlign = 0;
    DWORD avgBytesPerSec = 0;
    bool isFloat = false;
    WORD validBits = 0;     // bits of each sample that carry sound (the high ones): 0 all of them
    DWORD channelMask = 0;  // the speakers of the channels, in order: 0 the usual ones
};

class BlockListener {
  public:
    // A queued block is finished: played, or filled with `bytes` bytes of capture. Called with
    // the stream's mutex held.
    virtual void blockDone(void* tag, DWORD bytes) = 0;

  protected:
    ~BlockListener() = default;
};

// One open output. All calls but close() are made with mutex() held.
class PlaybackStream {
  public:
    virtual ~PlaybackStream() = default;
    std::recursive_mutex& mutex() { return mutex_; }

    // `data` stays valid until the block is reported.
    virtual void queue(const BYTE* data, DWORD bytes, void* tag) = 0;
    virtual void pause() = 0;
    virtual void restart() = 0;
    // Stops and reports every block queued before the call as done, in order; blocks the
    // listener queues meanwhile stay queued. The position is 0 afterwards.
    virtual void reset() = 0;
    // Frames played since the open or the last reset.
    virtual uint64_t position() = 0;
    // Once, without mutex() held: nothing is reported afterwards and the device is free again.
    virtual void close() = 0;

  protected:
    std::recursive_mutex mutex_;
};

// One open input. All calls but close() are made with mutex() held.
class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    std::recursive_mutex& mutex() { return mutex_; }

    // An empty block to fill; reported when full (or by stop and reset).
    virtual void queue(BYTE* data, DWORD bytes, void* tag) = 0;
    virtual void start() = 0;
    // Stops; the block being filled is reported with what it holds if it holds anything, the
    // empty ones stay queued.
    virtual void stop() = 0;
    // Stops and reports every block queued before the call with what it holds, in order. The
    // position is 0 afterwards.
    virtual void reset() = 0;
    // Frames delivered into blocks since the open or the last reset.
    virtual uint64_t position() = 0;
    virtual void close() = 0;

  protected:
    std::recursive_mutex mutex_;
};

// ---- mixer model
// ----------------------------------------------------------------------------------
struct MixerControlModel {
    DWORD id = 0;
    DWORD type = 0;  // MIXERCONTROL_CONTROLTYPE_*
    DWORD flags = 0;
    std::string shortName;
    std::string name;
    DWORD minimum = 0;
    DWORD maximum = 0;
    DWORD steps = 0;
};

struct MixerLineModel {
    DWORD lineId = 0;
    DWORD componentType = 0;
    DWORD channels = 0;
    DWORD flags = MIXERLINE_LINEF_ACTIVE;
    std::string shortName;
    std::string name;
    DWORD targetType = MIXERLINE_TARGETTYPE_UNDEFINED;
    DWORD targetDevice = 0;
    std::string targetName;
    std::vector<MixerControlModel> controls;
};

struct MixerDestinationModel {
    MixerLineModel line;
    std::vector<MixerLineModel> sources;
};

// A mixer: its lines and controls, and the values of its controls, one per channel of the
// control's line (switches as 0 and 1). Thread-safe.
class MixerDevice {
  public:
    virtual ~MixerDevice() = default;
    virtual std::string name() = 0;
    virtual std::vector<MixerDestinationModel> destinations() = 0;
    // False when there is no such control or the device refused.
    virtual bool getValues(DWORD controlId, std::vector<DWORD>& values) = 0;
    virtual bool setValues(DWORD controlId, const std::vector<DWORD>& values) = 0;
};

struct AuxDeviceModel {
    std::string name;
    WORD technology = 0;  // AUXCAPS_CDAUDIO, AUXCAPS_AUXIN
    DWORD support = 0;
};

// ---- backends
// -------------------------------------------------------------------------------------
class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    // HOST_AUDIO_NONE, HOST_AUDIO_VIRTUAL or HOST_AUDIO_ALSA.
    virtual int kind() const = 0;

    virtual UINT playbackCount() = 0;
    virtual void playbackCaps(UINT device, WAVEOUTCAPSA& caps) = 0;
    // Checks the format for the device and, when `stream` is given, opens it: MMSYSERR_NOERROR,
    // WAVERR_BADFORMAT, MMSYSERR_ALLOCATED (busy), MMSYSERR_BADDEVICEID, MMSYSERR_ERROR.
    virtual MMRESULT openPlayback(UINT device, const PcmFormat& format, BlockListener* listener,
                                  std::shared_ptr<PlaybackStream>* stream) = 0;

    virtual UINT captureCount() = 0;
    virtual void captureCaps(UINT device, WAVEINCAPSA& caps) = 0;
    virtual MMRESULT openCapture(UINT device, const PcmFormat& format, BlockListener* listener,
                                 std::shared_ptr<CaptureStream>* stream) = 0;

    virtual std::vector<AuxDeviceModel> auxDevices() = 0;

    virtual UINT mixerCount() = 0;
    virtual std::shared_ptr<MixerDevice> mixer(UINT device) = 0;

    // Brings devices that run on the host clock up to it now: what is due is reported before
    // this returns.
    virtual void update() {}
};

std::shared_ptr<AudioBackend> makeNoAudioBackend();
std::shared_ptr<AudioBackend> makeVirtualBackend();
std::shared_ptr<AudioBackend> makeAlsaBackend();

// Copies `text` into a fixed-size, always terminated field.
template <size_t N>
void copyName(CHAR (&field)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (size_t i = 0; i < n; ++i) field[i] = text[i];
    for (size_t i = n; i < N; ++i) field[i] = 0;
}

}  // namespace host::audio
