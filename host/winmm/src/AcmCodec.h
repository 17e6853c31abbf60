// The audio codec drivers: a table of the compressed wave formats the codec manager knows, each a
// thin entry over libavcodec, and the converters between wave formats that streams and the wave
// mapper run.
#pragma once

#include <host/mmreg.h>

#include <memory>
#include <vector>

#include "AudioDevice.h"

namespace host::audio {

struct AcmDriver {
    WORD tag;
    const char* name;         // the format tag's name, as callers show it
    int decoder;              // an AVCodecID
    const char* encoderName;  // libavcodec's encoder, or null when none is offered
    bool canEncode() const;
};

// The compressed formats, in a fixed order; the PCM converter is not among them.
const std::vector<AcmDriver>& acmDrivers();
const AcmDriver* acmDriverFor(WORD tag);

// A conversion between two wave formats, fed in pieces.
class AcmConverter {
  public:
    // Null when no driver converts `src` into `dst` (compressed to PCM, PCM to compressed, or
    // between linear formats).
    static std::unique_ptr<AcmConverter> make(const WAVEFORMATEX* src, const WAVEFORMATEX* dst);
    virtual ~AcmConverter() = default;

    // Takes what it can of `bytes` (whole blocks or frames; with `end` everything, and what is
    // still inside comes out too) and appends what it makes to `out`. The bytes taken, or -1
    // when the codec failed.
    virtual long convert(const BYTE* in, size_t bytes, bool end, std::vector<BYTE>& out) = 0;

    // The most destination bytes `srcBytes` can give, and the source bytes that give at most
    // `dstBytes`.
    size_t maxOutputFor(size_t srcBytes) const;
    size_t inputFor(size_t dstBytes) const;

  protected:
    // Bytes per second and per block on each side, for the size answers.
    DWORD srcBytesPerSec_ = 1, dstBytesPerSec_ = 1;
    DWORD srcBlock_ = 1, dstBlock_ = 1;
    DWORD srcRate_ = 1, dstRate_ = 1;
    DWORD srcBlockSamples_ = 1, dstBlockSamples_ = 1;
};

// The format a driver turns `src` into: PCM (16-bit, the same rate and channels) for a
// compressed source; for a linear source the encoder's format for `tag` with the rate and
// channels asked for. Empty when there is none. The record is a WAVEFORMATEX followed by its
// cbSize extra bytes.
std::vector<BYTE> suggestFormat(const WAVEFORMATEX* src, WORD tag, WORD channels, DWORD rate,
                                WORD bits);

// Bytes of a format record: 18 + cbSize for everything but PCM, which is 16 (or 18).
size_t formatRecordSize(const WAVEFORMATEX* format);

}  // namespace host::audio
