// An edited video stream may hold frames of other formats than its first (a picture pasted from
// the clipboard at another depth). A file stream has one format, so each such frame is brought
// into the stream's format through the codec manager before it is written; a frame that cannot
// be (another size, a palette the stream does not share) refuses the save with AVIERR_BADFORMAT.
#pragma once

#include <host/avifile.h>

#include <cstdint>
#include <vector>

namespace host::vfw {

class FrameConformer {
  public:
    explicit FrameConformer(const std::vector<uint8_t>& streamFormat)
        : streamFormat_(streamFormat) {}

    // The frame at `pos` of `source` (its `bytes` bytes in `frame`), in the stream's format:
    // `out` points at `frame` itself when it is in that format already, or at converted bits.
    HRESULT conform(PAVISTREAM source, LONG pos, const uint8_t* frame, LONG bytes,
                    const uint8_t*& out, LONG& outBytes);

  private:
    HRESULT convert(const uint8_t* frame, LONG bytes);

    const std::vector<uint8_t>& streamFormat_;
    std::vector<uint8_t> frameFormat_;
    std::vector<uint8_t> converted_;
};

}  // namespace host::vfw
