// Sound compressed for a save through the audio codec manager: PCM in, the asked format out, by
// one conversion stream, or two when the codec wants PCM of another rate, channel count or depth
// first (the manager's PCM converter makes it).
#pragma once

#include <host/avifile.h>
#include <host/msacm.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace host::vfw {

class AudioCompressor {
  public:
    // AVIERR_NOCOMPRESSOR when no installed driver makes `target` from `source`.
    static HRESULT open(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                        int sourceBlock, std::unique_ptr<AudioCompressor>& out);
    ~AudioCompressor();
    AudioCompressor(const AudioCompressor&) = delete;
    AudioCompressor& operator=(const AudioCompressor&) = delete;

    // Appends what `blocks` source blocks give to `out`.
    bool convert(const uint8_t* in, int blocks, std::vector<uint8_t>& out);
    // Appends what the codecs still hold; the compressor is spent afterwards.
    bool flush(std::vector<uint8_t>& out);

  private:
    AudioCompressor() = default;
    bool run(size_t stage, const uint8_t* in, size_t bytes, bool end, std::vector<uint8_t>& out);

    std::vector<HACMSTREAM> stages_;
    int sourceBlock_ = 1;
    std::vector<uint8_t> pending_[2];  // per stage: input short of a whole block
    std::vector<uint8_t> between_;
    std::vector<uint8_t> scratch_;
};

}  // namespace host::vfw
