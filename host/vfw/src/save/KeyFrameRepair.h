// The frames of a compressed video stream that a save cannot copy as they are. Where an edit made
// a segment start on a frame that is not a key frame, that frame and the ones after it up to the
// segment's next key frame depend on pictures the saved file does not hold; they are compressed
// again with the stream's own codec, a key frame first, so the saved file decodes as the edited
// stream reads. Every other frame is copied.
//
// Codecs that may reorder pictures (B-frames: the H.264 and MPEG-4 families, MPEG-1 and -2) hold
// a group's pictures in another order than its frames, so there a frame is copied only when its
// whole group, from its key frame to the next, is in the edited stream in one piece; the frames of
// a cut group are all made again.
#pragma once

#include <host/avifile.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "streams/ComRef.h"
#include "streams/SegmentSource.h"
#include "streams/VideoCompressor.h"

namespace host::vfw {

class KeyFrameRepair {
  public:
    // Null (and AVIERR_OK) when every frame can be copied: uncompressed or key frames only.
    static HRESULT make(PAVISTREAM stream, const AVISTREAMINFOA& info,
                        const std::vector<uint8_t>& format, std::unique_ptr<KeyFrameRepair>& out);
    ~KeyFrameRepair();

    // Frames are asked for in order. `copy` true: frame `pos` is written as the stream holds it;
    // false: `out` holds it compressed again and `key` says whether it is a key frame.
    HRESULT frame(LONG pos, bool& copy, std::vector<uint8_t>& out, bool& key);

  private:
    KeyFrameRepair() = default;
    HRESULT startCompressor(LONG pos);
    // Whether `count` frames from `pos` come from `source` from `sourcePos` on, in one piece.
    bool inOnePiece(LONG pos, IAVIStream* source, LONG sourcePos, LONG count);

    PAVISTREAM stream_ = nullptr;  // the caller's
    ComRef<ISegmentSource> segments_;
    AVISTREAMINFOA info_{};
    std::vector<uint8_t> format_;
    PGETFRAME frames_ = nullptr;
    std::unique_ptr<VideoCompressor> compressor_;
    ComRef<IAVIStream> lastSource_;
    LONG lastSourcePos_ = -1;
    bool copying_ = false;
    bool reorders_ = false;
    LONG copyUntil_ = 0;  // with reordering: frames before this one are copied
};

}  // namespace host::vfw
