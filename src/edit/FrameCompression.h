// Compressing the frames of a movie being written, one at a time, through an installed video
// compressor of the codec manager: every frame is made a key frame.
#pragma once

#include <host/vcm.h>

#include <cstdint>
#include <vector>

namespace kmm {

class FrameCompression {
  public:
    FrameCompression() = default;
    FrameCompression(const FrameCompression&) = delete;
    FrameCompression& operator=(const FrameCompression&) = delete;
    ~FrameCompression();

    // Opens `handler` for pictures of `input` (a BITMAPINFOHEADER and its colour table) at
    // `quality` (0..10000, or ICQUALITY_DEFAULT) and `rate` frames per second. False when no
    // compressor takes these pictures.
    bool begin(DWORD handler, const std::vector<uint8_t>& input, LONG quality, DWORD rate);
    // The compressed format, for the stream's format.
    const std::vector<uint8_t>& outputFormat() const { return output_; }
    // Compresses the next picture; the bytes stay valid until the next call. False on failure.
    bool compress(const void* bits, const uint8_t*& data, LONG& size);

  private:
    HIC hic_ = nullptr;
    bool begun_ = false;
    LONG quality_ = ICQUALITY_DEFAULT;
    LONG frame_ = 0;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    std::vector<uint8_t> outputHeader_;  // biSizeImage of each frame lands here
    std::vector<uint8_t> buffer_;
};

}  // namespace kmm
