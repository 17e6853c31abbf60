// The calling thread's compression options applied to the output pins of a transcoding graph:
// the video bit rate and the audio format through IAMStreamConfig, the quality and the key frame
// rate through IAMVideoCompression.
#pragma once

#include <host/dshow.h>
#include <host/mmreg.h>
#include <krvid10n.h>

namespace kmm {

// The video bit rate written when the options name a data rate. The value of the option itself
// is not used.
constexpr DWORD kChosenVideoBitRate = 100000;

// Applies `options` to one output pin (any pin: one without the interfaces is left alone).
// Results of the setting calls are not reported.
void applyPinSettings(IPin* pin, const CompressionOptions& options);

// Through the pin's IAMStreamConfig: a video format gets the chosen bit rate when dataRate is
// not -1; an audio format takes the capability matching audioFormat when it is not -1. When the
// current format cannot be read the pin is left alone.
void ApplyStreamFormat(const CompressionOptions& options, IAMStreamConfig* streamConfig);

// Sets the first capability whose channels, sample rate and block align equal those of
// `pcmFormat`; when none does, or the count cannot be read, the format stays as it was.
void SelectAudioCaps(const WAVEFORMATEX& pcmFormat, IAMStreamConfig* streamConfig);

// Quality (0.0 .. 1.0 from the quality factor, the compressor's default for -1) and the key frame
// rate (the compressor's default for -1).
void ApplyVideoCompression(const CompressionOptions& options, IAMVideoCompression* compression);

}  // namespace kmm
