#include "WaveFormat.h"

#include <cstring>

namespace host::audio {

MMRESULT pcmFormatFrom(const WAVEFORMATEX* format, PcmFormat& out) {
    if (!format) return MMSYSERR_INVALPARAM;
    PCMWAVEFORMAT pcm;
    std::memcpy(&pcm, format, sizeof pcm);
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
    const DWORD channels = pcm.wf.nChannels;
    const DWORD bits = pcm.wBitsPerSample;
    const DWORD rate = pcm.wf.nSamplesPerSec;
    if (channels < 1 || channels > 8) return WAVERR_BADFORMAT;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return WAVERR_BADFORMAT;
    if (rate < 1000 || rate > 192000) return WAVERR_BADFORMAT;
    if (pcm.wf.nBlockAlign != channels * bits / 8) return WAVERR_BADFORMAT;
    if (pcm.wf.nAvgBytesPerSec != rate * pcm.wf.nBlockAlign) return WAVERR_BADFORMAT;
    out.channels = static_cast<WORD>(channels);
    out.samplesPerSec = rate;
    out.bitsPerSample = static_cast<WORD>(bits);
    out.blockAlign = pcm.wf.nBlockAlign;
    out.avgBytesPerSec = pcm.wf.nAvgBytesPerSec;
    return MMSYSERR_NOERROR;
}

BYTE silenceByte(const PcmFormat& format) {
    return format.bitsPerSample == 8 ? 0x80 : 0x00;
}

PcmFormat standardFormat(int index) {
    // Flag bit i: rate 11025 << (i / 4), mono/stereo alternating, 8 or 16 bits in pairs.
    PcmFormat f;
    f.samplesPerSec = 11025u << (index / 4);
    f.channels = (index % 2) ? 2 : 1;
    f.bitsPerSample = ((index / 2) % 2) ? 16 : 8;
    f.blockAlign = static_cast<WORD>(f.channels * f.bitsPerSample / 8);
    f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
    return f;
}

}  // namespace host::audio
