/*
 * Checks a caller's wave format record and reduces it to the PcmFormat that the conversions work
 * with, and turns a PcmFormat back into a record. Input flows through pcmFormatFrom, which settles
 * the tag first, then the ranges, then the derived sizes, and writes its result only on success.
 * waveFormatOf goes the other way, and linearFormat builds a format from parts it takes unchecked.
 * A validBits of 0 means throughout that every bit of the container counts.
 */
#include "WaveFormat.h"

#include <cstring>

namespace host::audio {

MMRESULT pcmFormatFrom(const WAVEFORMATEX* format, PcmFormat& out) {
    if (!format) return MMSYSERR_INVALPARAM;
    // Plain PCM callers may pass the shorter PCMWAVEFORMAT, which ends before cbSize, so only that
    // much is copied until the tag proves there is more.
    PCMWAVEFORMAT pcm;
    std::memcpy(&pcm, format, sizeof pcm);
    PcmFormat f;
    const WORD tag = pcm.wf.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The extension is 40 - 18 = 22 bytes; a smaller cbSize means the copy below would read
        // past the caller's record.
        if (format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return WAVERR_BADFORMAT;
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, format, sizeof ext);
        if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            f.isFloat = true;
        else if (!IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            return WAVERR_BADFORMAT;
        f.validBits = ext.Samples.wValidBitsPerSample;
        f.channelMask = ext.dwChannelMask;
        if (f.validBits > pcm.wBitsPerSample) return WAVERR_BADFORMAT;
        // Full use of the container is stored as 0, so 16 valid bits in 16 become 0 while 24 in 32
        // stay 24.
        if (f.validBits == pcm.wBitsPerSample) f.validBits = 0;
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        f.isFloat = true;
    } else if (tag != WAVE_FORMAT_PCM) {
        return WAVERR_BADFORMAT;
    }
    const DWORD channels = pcm.wf.nChannels;
    const DWORD bits = pcm.wBitsPerSample;
    const DWORD rate = pcm.wf.nSamplesPerSec;
    if (channels < 1 || channels > 32) return WAVERR_BADFORMAT;
    if (f.isFloat ? bits != 32 && bits != 64 : bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return WAVERR_BADFORMAT;
    // This relies on the step above having turned 32 of 32 into 0; what remains is float with
    // unused bits.
    if (f.isFloat && f.validBits != 0) return WAVERR_BADFORMAT;
    if (rate < 1000 || rate > 384000) return WAVERR_BADFORMAT;
    if (pcm.wf.nBlockAlign != channels * bits / 8) return WAVERR_BADFORMAT;
    // The earlier range checks keep the product within a DWORD: at most 384000 x 256 = 98304000.
    if (pcm.wf.nAvgBytesPerSec != rate * pcm.wf.nBlockAlign) return WAVERR_BADFORMAT;
    f.channels = static_cast<WORD>(channels);
    f.samplesPerSec = rate;
    f.bitsPerSample = static_cast<WORD>(bits);
    f.blockAlign = pcm.wf.nBlockAlign;
    f.avgBytesPerSec = pcm.wf.nAvgBytesPerSec;
    out = f;
    return MMSYSERR_NOERROR;
}

WAVEFORMATEXTENSIBLE waveFormatOf(const PcmFormat& format) {
    WAVEFORMATEXTENSIBLE out{};
    out.Format.nChannels = format.channels;
    out.Format.nSamplesPerSec = format.samplesPerSec;
    out.Format.nAvgBytesPerSec = format.avgBytesPerSec;
    out.Format.nBlockAlign = format.blockAlign;
    out.Format.wBitsPerSample = format.bitsPerSample;
    // A channel mask is dropped on this path, because a plain PCM record has no field for it;
    // cbSize stays 0 from the initializer.
    if (!format.isFloat && format.bitsPerSample <= 16 && format.channels <= 2 &&
        format.validBits == 0) {
        out.Format.wFormatTag = WAVE_FORMAT_PCM;
        return out;
    }
    out.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    out.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    out.Samples.wValidBitsPerSample = format.validBits ? format.validBits : format.bitsPerSample;
    out.dwChannelMask = format.channelMask;
    out.SubFormat = format.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return out;
}

PcmFormat linearFormat(WORD channels, DWORD rate, WORD bits, bool isFloat) {
    PcmFormat f;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.isFloat = isFloat;
    // For 2 channels of 24 bits this gives 48 / 8 = 6 bytes a frame, which the byte rate then
    // builds on.
    f.blockAlign = static_cast<WORD>(channels * bits / 8);
    f.avgBytesPerSec = rate * f.blockAlign;
    return f;
}

BYTE silenceByte(const PcmFormat& format) {
    return format.bitsPerSample == 8 && !format.isFloat ? 0x80 : 0x00;
}

// Index 7, for example, gives 2 channels, 11025 << 1 = 22050 samples per second and, as 7 / 2 = 3
// is odd, 16 bits.
PcmFormat standardFormat(int index) {
    // Flag bit i: rate 11025 << (i / 4), mono/stereo alternating, 8 or 16 bits in pairs.
    return linearFormat((index % 2) ? 2 : 1, 11025u << (index / 4), ((index / 2) % 2) ? 16 : 8);
}

}  // namespace host::audio
