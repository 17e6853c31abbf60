/*
 * Checks a media type's wave format and reduces it to a PcmLayout, which the other functions then
 * rely on without checking again. Volume and balance become linear factors per channel, and
 * applying them takes each sample through a double: read, multiplied, then rounded and clamped
 * back into its own format. Nothing here keeps state between calls.
 */
#include "render/AudioSamples.h"

#include <host/uuids.h>

#include <algorithm>
#include <cmath>
#include <cstring>

bool pcmLayoutOf(const AM_MEDIA_TYPE* type, PcmLayout* layout) {
    if (!type || !layout || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(WAVEFORMATEX))
        return false;
    WAVEFORMATEX wf;
    // Copied out rather than cast, since a byte pointer promises no alignment for the structure.
    std::memcpy(&wf, type->pbFormat, sizeof wf);
    if (sizeof(WAVEFORMATEX) + wf.cbSize > type->cbFormat) return false;
    bool isFloat = wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool linear = wf.wFormatTag == WAVE_FORMAT_PCM || isFloat;
    if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // With the cbSize check above, this guarantees that the block holds a whole
        // WAVEFORMATEXTENSIBLE for the copy below.
        if (wf.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, type->pbFormat, sizeof ext);
        isFloat = IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        linear = isFloat || IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
        // Samples held in wider containers are not taken: the scaling works on whole samples.
        if (ext.Samples.wValidBitsPerSample != 0 &&
            ext.Samples.wValidBitsPerSample != wf.wBitsPerSample)
            return false;
    }
    const WORD bits = wf.wBitsPerSample;
    const bool sizeOk =
        isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // The derived fields must agree exactly: 16-bit stereo at 44100 Hz needs a block of 4 bytes
    // and 176400 bytes per second.
    if (!linear || !sizeOk || wf.nChannels == 0 || wf.nSamplesPerSec == 0 ||
        wf.nBlockAlign != wf.nChannels * (bits / 8) ||
        wf.nAvgBytesPerSec != wf.nSamplesPerSec * wf.nBlockAlign)
        return false;
    layout->channels = wf.nChannels;
    layout->samplesPerSec = wf.nSamplesPerSec;
    layout->blockAlign = wf.nBlockAlign;
    layout->bitsPerSample = bits;
    layout->isFloat = isFloat;
    return true;
}

namespace {

// Hundredths of a decibel as an amplitude factor; the bottom of the range is silence rather
// than -100 dB.
double factorOf(LONG hundredthsDb) {
    if (hundredthsDb <= -10000) return 0.0;
    if (hundredthsDb >= 0) return 1.0;
    // Dividing by 2000 takes hundredths to decibels (100) and decibels to amplitude (20): -600
    // gives 10^-0.3, about 0.5.
    return std::pow(10.0, hundredthsDb / 2000.0);
}

}  // namespace

ChannelGains channelGains(LONG volume, LONG balance, WORD channels) {
    ChannelGains g;
    const double v = factorOf(volume);
    g.left = g.right = g.others = v;
    if (channels >= 2) {
        // The balance is turned into an attenuation of the opposite side: 1000 leaves the right at
        // v and multiplies the left by factorOf(-1000), about 0.32.
        g.left = v * (balance > 0 ? factorOf(-balance) : 1.0);
        g.right = v * (balance < 0 ? factorOf(balance) : 1.0);
    }
    return g;
}

void writeSilence(BYTE* out, size_t frames, const PcmLayout& layout) {
    std::memset(out, layout.bitsPerSample == 8 ? 0x80 : 0, frames * layout.blockAlign);
}

double readPcmSample(const BYTE* p, const PcmLayout& layout) {
    if (layout.isFloat) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Integer samples keep their own scale, not -1 to 1, so a value read must be written back with
    // the same layout.
    switch (layout.bitsPerSample) {
        case 8:
            return *p - 128.0;
        case 16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 24:
            // Only the top byte carries the sign: FF FF FF gives 255 + 65280 - 65536 = -1.
            return p[0] | (p[1] << 8) | (static_cast<int8_t>(p[2]) * 65536);
        default: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

void writePcmSample(BYTE* p, const PcmLayout& layout, double value) {
    // Float samples are neither rounded nor clamped.
    if (layout.isFloat) {
        const float v = static_cast<float>(value);
        std::memcpy(p, &v, 4);
        return;
    }
    // Each case clamps before its cast, because converting an out-of-range double to an integer is
    // undefined; a 16-bit value of 40000 becomes 32767.
    const double rounded = std::round(value);
    switch (layout.bitsPerSample) {
        case 8:
            *p = static_cast<BYTE>(std::clamp(rounded, -128.0, 127.0) + 128);
            return;
        case 16: {
            const auto v = static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
            std::memcpy(p, &v, 2);
            return;
        }
        case 24: {
            const auto v = static_cast<int32_t>(std::clamp(rounded, -8388608.0, 8388607.0));
            p[0] = static_cast<BYTE>(v);
            p[1] = static_cast<BYTE>(v >> 8);
            p[2] = static_cast<BYTE>(v >> 16);
            return;
        }
        default: {
            const auto v = static_cast<int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
            std::memcpy(p, &v, 4);
            return;
        }
    }
}

void applyGains(BYTE* samples, size_t frames, const PcmLayout& layout, const ChannelGains& gains) {
    // At full volume and centred balance the samples stay bit for bit as they were, and the pass
    // is saved.
    if (gains.unity()) return;
    const size_t bytes = layout.bitsPerSample / 8;
    for (size_t f = 0; f < frames; ++f) {
        for (WORD c = 0; c < layout.channels; ++c) {
            // Mono takes the left factor, which channelGains leaves at the plain volume when there
            // are fewer than two channels.
            const double gain = c == 0 ? gains.left : c == 1 ? gains.right : gains.others;
            BYTE* p = samples + f * layout.blockAlign + c * bytes;
            writePcmSample(p, layout, readPcmSample(p, layout) * gain);
        }
    }
}
