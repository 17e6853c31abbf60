// The ALSA devices: the "default" PCM for playback and for capture, and the playback volume of
// the default card's mixer.
//
// PCMs are opened non-blocking and every ALSA call on one is made under its stream's lock, from
// the calling thread or from the stream's own thread, which waits in poll() on the PCM and on a
// wake-up descriptor outside the lock.
#pragma once

#include <alsa/asoundlib.h>

#include <functional>

#include "AudioDevice.h"

namespace host::audio {

// The name of the PCM and of the control device the backend opens.
inline constexpr const char* kAlsaDevice = "default";

// Routes alsa-lib's diagnostics away from stderr (a missing card is an expected answer here).
void quietAlsaErrors();

// Opens the default PCM for `direction` set up for `format`. With `pcm` null only checks that
// the device takes the format. MMSYSERR_NOERROR, WAVERR_BADFORMAT, MMSYSERR_ALLOCATED (busy) or
// MMSYSERR_ERROR.
MMRESULT openAlsaPcm(snd_pcm_stream_t direction, const PcmFormat& format, snd_pcm_t** pcm);

// The standard formats (capability flags) the opened PCM takes.
DWORD alsaStandardFormats(snd_pcm_t* pcm);

// The streams own `pcm` and close it.
std::shared_ptr<PlaybackStream> makeAlsaPlayback(snd_pcm_t* pcm, const PcmFormat& format,
                                                 BlockListener* listener);
std::shared_ptr<CaptureStream> makeAlsaCapture(snd_pcm_t* pcm, const PcmFormat& format,
                                               BlockListener* listener,
                                               std::function<void()> onClose);

// Null when the default card has no playback volume to offer.
std::shared_ptr<MixerDevice> openAlsaMixer();

// An eventfd that wakes a stream's thread out of poll().
class WakeFd {
  public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    int fd() const { return fd_; }
    void wake();
    void clear();

  private:
    int fd_;
};

}  // namespace host::audio
