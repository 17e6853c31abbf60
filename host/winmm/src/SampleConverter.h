// Converting interleaved linear sound between formats (rate, channels, sample encoding) with
// libswresample. More channels than the target has are mixed down, fewer are spread out.
#pragma once

#include <memory>
#include <vector>

#include "AudioDevice.h"

struct SwrContext;

namespace host::audio {

// libavutil's interleaved sample format (an AVSampleFormat) for a linear format; packed 24-bit
// samples are given as 32-bit ones, which is how the converter carries them.
int avSampleFormatOf(const PcmFormat& format);

class SampleConverter {
  public:
    // Null when libswresample cannot convert between the two.
    static std::unique_ptr<SampleConverter> make(const PcmFormat& from, const PcmFormat& to);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Appends to `out` the conversion of the whole frames in `bytes` bytes of `in` (a partial
    // frame at the end is ignored). With a rate change part of the sound stays inside until
    // more comes or flush(). False when the conversion failed.
    bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out);
    // Appends what is still inside.
    bool flush(std::vector<BYTE>& out);

    const PcmFormat& from() const { return from_; }
    const PcmFormat& to() const { return to_; }
    // Target frames for `frames` source frames, as the rates give them.
    uint64_t targetFrames(uint64_t frames) const;

  private:
    SampleConverter(const PcmFormat& from, const PcmFormat& to, SwrContext* swr);
    bool run(const BYTE* in, int frames, std::vector<BYTE>& out);

    PcmFormat from_;
    PcmFormat to_;
    SwrContext* swr_;
    std::vector<BYTE> wideIn_;   // 24-bit input widened to 32
    std::vector<BYTE> wideOut_;  // 32-bit output for a 24-bit target
};

}  // namespace host::audio
