// Converting PCM sound between sample rates, channel counts and sample formats (libswresample),
// for saves that ask an audio stream for another format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace host::vfw {

struct PcmLayout {
    int channels = 0;
    int rate = 0;
    int bits = 0;  // 8 (unsigned), 16, 24, 32 (signed), or 32 float
    bool isFloat = false;
    int blockAlign() const { return channels * bits / 8; }
};

enum class PcmCheck {
    ok,
    malformed,  // not a usable format record at all
    notPcm,     // a wave format, but not one this converter reads or writes
};

// Reads a WAVEFORMAT / PCMWAVEFORMAT / WAVEFORMATEX record of `size` bytes.
PcmCheck pcmLayoutOf(const void* format, size_t size, PcmLayout& layout);

class PcmConverter {
  public:
    // Null when the resampler cannot be set up for the pair.
    static std::unique_ptr<PcmConverter> create(const PcmLayout& in, const PcmLayout& out);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Appends the conversion of `frames` input frames (blocks) to `out`.
    bool convert(const uint8_t* in, int frames, std::vector<uint8_t>& out);
    // Appends what the resampler still holds back; the converter is spent afterwards.
    bool flush(std::vector<uint8_t>& out);

  private:
    PcmConverter(const PcmLayout& in, const PcmLayout& out) : in_(in), out_(out) {}
    bool run(const uint8_t* const* in, int frames, std::vector<uint8_t>& out);

    PcmLayout in_, out_;
    SwrContext* swr_ = nullptr;
    std::vector<int32_t> widened_;  // 24-bit input as 32-bit samples
    std::vector<uint8_t> produced_;
};

}  // namespace host::vfw
