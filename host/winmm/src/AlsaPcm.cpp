// Opening and setting up an ALSA PCM for a wave format.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "AlsaDevices.h"
#include "WaveFormat.h"

namespace host::audio {
namespace {

void discardError(const char*, int, const char*, int, const char*, ...) {}

bool alsaSampleFormat(const PcmFormat& format, snd_pcm_format_t& out) {
    if (format.isFloat) {
        out = format.bitsPerSample == 64 ? SND_PCM_FORMAT_FLOAT64_LE : SND_PCM_FORMAT_FLOAT_LE;
        return true;
    }
    // Fewer valid bits than the container are the high ones: the card plays the container.
    switch (format.bitsPerSample) {
        case 8:
            out = SND_PCM_FORMAT_U8;
            return true;
        case 16:
            out = SND_PCM_FORMAT_S16_LE;
            return true;
        case 24:
            out = SND_PCM_FORMAT_S24_3LE;
            return true;
        case 32:
            out = SND_PCM_FORMAT_S32_LE;
            return true;
        default:
            return false;
    }
}

// Sets access, sample format, channels and the exact rate into `hw`.
bool restrict(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const PcmFormat& format) {
    snd_pcm_format_t sample;
    if (!alsaSampleFormat(format, sample)) return false;
    unsigned int rate = format.samplesPerSec;
    return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
           snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, hw, sample) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, hw, format.channels) >= 0 &&
           snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0;
}

}  // namespace

void quietAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(discardError); });
}

MMRESULT openAlsaPcm(snd_pcm_stream_t direction, const PcmFormat& format, snd_pcm_t** out) {
    quietAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, kAlsaDevice, direction, SND_PCM_NONBLOCK);
    if (err < 0) return err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_ERROR;

    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (!restrict(pcm, hw, format)) {
        snd_pcm_close(pcm);
        return WAVERR_BADFORMAT;
    }
    if (!out) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOERROR;
    }
    // About 200 ms of buffer in 20 ms periods: room for a loaded machine, short enough that a
    // position and a done report stay close to what is heard.
    unsigned int bufferUs = 200000, periodUs = 20000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
    if (snd_pcm_hw_params(pcm, hw) < 0) {
        snd_pcm_close(pcm);
        return WAVERR_BADFORMAT;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);

    // The streams start the PCM themselves as soon as they have data (or are started).
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t boundary = 0;
    if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
        snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw, period ? period : 1) < 0 ||
        snd_pcm_sw_params(pcm, sw) < 0 || snd_pcm_prepare(pcm) < 0) {
        snd_pcm_close(pcm);
        return MMSYSERR_ERROR;
    }
    *out = pcm;
    return MMSYSERR_NOERROR;
}

DWORD alsaStandardFormats(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    return standardFormats([&](const PcmFormat& f) { return restrict(pcm, hw, f); });
}

WakeFd::WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeFd::wake() {
    if (fd_ < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(fd_, &one, sizeof one);
    (void)n;  // a full counter is still a wake-up
}

void WakeFd::clear() {
    if (fd_ < 0) return;
    uint64_t value;
    ssize_t n = ::read(fd_, &value, sizeof value);
    (void)n;
}

}  // namespace host::audio
