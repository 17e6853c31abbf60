// Linear sound as the audio renderer takes it: the layout read from a media type, silence, and
// volume and balance applied to a block of samples.
#pragma once

#include <host/mmreg.h>
#include <host/strmif.h>

#include <cstdint>
#include <vector>

struct PcmLayout {
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    WORD blockAlign = 0;
    WORD bitsPerSample = 0;  // 8 (unsigned), 16, 24, 32 (signed) or 32 (float)
    bool isFloat = false;
};

// The layout of an audio type with a WAVEFORMATEX format block of linear sound (PCM, IEEE float,
// or either as WAVEFORMATEXTENSIBLE) whose fields agree with each other and whose block is as
// long as it says; false for anything else.
bool pcmLayoutOf(const AM_MEDIA_TYPE* type, PcmLayout* layout);

// Each channel's amplitude factor, from IBasicAudio's volume (hundredths of a decibel, 0
// loudest, -10000 silent) and balance (-10000 right silent ... 10000 left silent). The balance
// lowers the first channel (left) or the second (right); further channels take the volume only.
struct ChannelGains {
    double left = 1.0;
    double right = 1.0;
    double others = 1.0;
    bool unity() const { return left == 1.0 && right == 1.0 && others == 1.0; }
};
ChannelGains channelGains(LONG volume, LONG balance, WORD channels);

// Fills frames of silence (the middle value for 8-bit sound, zero otherwise).
void writeSilence(BYTE* out, size_t frames, const PcmLayout& layout);
// Scales every sample of whole frames in place.
void applyGains(BYTE* samples, size_t frames, const PcmLayout& layout, const ChannelGains& gains);

// One sample of a frame as a number (8-bit sound centred on 0) and back, rounded and clamped.
double readPcmSample(const BYTE* p, const PcmLayout& layout);
void writePcmSample(BYTE* p, const PcmLayout& layout, double value);
