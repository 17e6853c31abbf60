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
    std::memcpy(&wf, type->pbFormat, sizeof wf);
    if (sizeof(WAVEFORMATEX) + wf.cbSize > type->cbFormat) return false;
    bool isFloat = wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool linear = wf.wFormatTag == WAVE_FORMAT_PCM || isFloat;
    if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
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
    return std::pow(10.0, hundredthsDb / 2000.0);
}

template <typename T>
T scaledTo(double sample, double gain, double low, double high) {
    // Rounded to nearest, so silence stays silence and signs stay.
    return static_cast<T>(std::clamp(std::round(sample * gain), low, high));
}

}  // namespace

ChannelGains channelGains(LONG volume, LONG balance, WORD channels) {
    ChannelGains g;
    const double v = factorOf(volume);
    g.left = g.right = g.others = v;
    if (channels >= 2) {
        g.left = v * (balance > 0 ? factorOf(-balance) : 1.0);
        g.right = v * (balance < 0 ? factorOf(balance) : 1.0);
    }
    return g;
}

void writeSilence(BYTE* out, size_t frames, const PcmLayout& layout) {
    std::memset(out, layout.bitsPerSample == 8 ? 0x80 : 0, frames * layout.blockAlign);
}

void applyGains(BYTE* samples, size_t frames, const PcmLayout& layout, const ChannelGains& gains) {
    if (gains.unity()) return;
    const size_t bytes = layout.bitsPerSample / 8;
    for (size_t f = 0; f < frames; ++f) {
        for (WORD c = 0; c < layout.channels; ++c) {
            const double gain = c == 0 ? gains.left : c == 1 ? gains.right : gains.others;
            BYTE* p = samples + f * layout.blockAlign + c * bytes;
            if (layout.isFloat) {
                float v;
                std::memcpy(&v, p, 4);
                v = static_cast<float>(v * gain);
                std::memcpy(p, &v, 4);
            } else if (bytes == 1) {
                *p = static_cast<BYTE>(scaledTo<int>(*p - 128.0, gain, -128, 127) + 128);
            } else if (bytes == 2) {
                int16_t v;
                std::memcpy(&v, p, 2);
                v = scaledTo<int16_t>(v, gain, INT16_MIN, INT16_MAX);
                std::memcpy(p, &v, 2);
            } else if (bytes == 3) {
                int32_t v = p[0] | (p[1] << 8) | (static_cast<int8_t>(p[2]) * 65536);
                v = scaledTo<int32_t>(v, gain, -8388608, 8388607);
                p[0] = static_cast<BYTE>(v);
                p[1] = static_cast<BYTE>(v >> 8);
                p[2] = static_cast<BYTE>(v >> 16);
            } else {
                int32_t v;
                std::memcpy(&v, p, 4);
                v = scaledTo<int32_t>(v, gain, INT32_MIN, INT32_MAX);
                std::memcpy(p, &v, 4);
            }
        }
    }
}
