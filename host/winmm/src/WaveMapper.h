// The wave mapper's conversions: when WAVE_MAPPER is asked for a format no device takes, it opens
// a device in a format the device does take and converts every block between the two (a
// compressed format through its audio codec driver, linear ones through libswresample).
#pragma once

#include <host/mmreg.h>

#include <memory>
#include <vector>

#include "AudioDevice.h"

namespace host::audio {

// One direction of conversion, from the format a block comes in to the format it goes out in.
class BlockConversion {
  public:
    virtual ~BlockConversion() = default;
    // Appends the conversion of `bytes` bytes to `out`; false when they could not be converted.
    virtual bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) = 0;
    // Recording: the source bytes whose conversion fills about `outputBytes` (whole blocks).
    virtual size_t inputFor(size_t outputBytes) const { return outputBytes; }
};

// The caller's format as the mapper sees it: linear already, or the codec that makes it linear.
struct MappedFormat {
    bool linear = false;
    PcmFormat decoded;  // the caller's linear format, or what its codec decodes to
};

// MMSYSERR_NOERROR with `out` filled when the mapper can play (or record) `format`: a linear
// format, or one an installed audio codec driver decodes (for recording, encodes).
MMRESULT mapperFormatOf(const WAVEFORMATEX* format, bool recording, MappedFormat& out);

// The device formats to try for `decoded`, best first: itself, then 16-bit, then fewer channels,
// then the common rates.
std::vector<PcmFormat> deviceFormatsFor(const PcmFormat& decoded);

// Playback: the caller's blocks (in `format`) become blocks of `device`. Null when no
// conversion exists.
std::unique_ptr<BlockConversion> makePlaybackConversion(const WAVEFORMATEX* format,
                                                        const PcmFormat& device);
// Recording: the device's blocks become blocks in the caller's `format` (linear, or encoded by
// its codec), the two at one rate. Null when no conversion exists.
std::unique_ptr<BlockConversion> makeCaptureConversion(const PcmFormat& device,
                                                       const WAVEFORMATEX* format);

// The audio codec driver's decoder for a compressed `format` into `decoded` (16-bit PCM, the
// format's rate and channels), or null when no driver decodes it. Defined with the drivers.
std::unique_ptr<BlockConversion> makeCodecDecoder(const WAVEFORMATEX* format, PcmFormat& decoded);
// The driver's encoder of `source` (16-bit PCM, the format's rate and channels) into a
// compressed `format`, or null when no driver encodes it.
std::unique_ptr<BlockConversion> makeCodecEncoder(const WAVEFORMATEX* format, PcmFormat& source);

}  // namespace host::audio
