// The one way frame readers turn stream samples into pictures: a decoder per source format,
// found in a table of decoder factories. Uncompressed DIBs and every codec of the codec manager
// are built in; another decoder joins the table with registerFrameDecoder and the file and
// stream code stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frames/DibFormat.h"

namespace host::vfw {

// Turns the samples of one stream format into pictures of one output format (a 40-byte
// header and, for 8 bits or less, a colour table of 2^bits entries).
class FrameDecoder {
  public:
    enum class Fed {
        picture,  // the next picture in display order came out (written to `out` if given)
        held,     // the decoder keeps it back for now (pictures reordered)
        failed,   // the sample cannot be decoded
    };
    virtual ~FrameDecoder() = default;
    // Whether a picture depends on the samples before it, back to a key frame.
    virtual bool temporal() const = 0;
    // Whether a sample is laid out byte for byte like the output bits, so that it can be read
    // straight into them.
    virtual bool passThrough() const { return false; }
    // Whether a sample of `size` bytes can make a picture at all; readers ask before they
    // make room for one, so a stream that claims huge pictures costs nothing.
    virtual bool accepts(size_t size) const { return true; }
    // Decodes one sample (size 0: the picture does not change). With `out` null only the
    // decoder's own state moves on; otherwise the picture is written to `out` (the output
    // format's bits). False when the sample cannot be decoded.
    virtual bool decode(const uint8_t* data, size_t size, bool keyFrame, uint8_t* out) = 0;
    // Writes the picture of the last sample decoded again (temporal decoders).
    virtual bool renderLast(uint8_t* out) { return false; }

    // The temporal path: a sample in, at most one picture out, in display order. Decoders that
    // never hold pictures back keep the default, which is decode().
    virtual Fed feed(const uint8_t* data, size_t size, bool keyFrame, uint8_t* out) {
        return decode(data, size, keyFrame, out) ? Fed::picture : Fed::failed;
    }
    // Whether it can take preroll samples (preroll()), whose pictures never come out.
    virtual bool prerolls() const { return false; }
    // A sample that only brings the decoder up to date; false when it cannot be decoded.
    virtual bool preroll(const uint8_t* data, size_t size, bool keyFrame) { return false; }
    // After the last sample: the next picture held back, or failed when none is.
    virtual Fed drain(uint8_t* out) { return Fed::failed; }
    // Before decoding again from a key frame: forget the samples fed so far.
    virtual void restart() {}
};

struct FrameDecoderFactory {
    // The output a decoder gives for `input` when the caller asks for none; false when this
    // factory does not handle `input`.
    bool (*naturalOutput)(const VideoFormat& input, VideoFormat& output);
    // A decoder from `input` to `output`, or null when this factory cannot make one.
    std::unique_ptr<FrameDecoder> (*create)(const VideoFormat& input, const VideoFormat& output);
};

// Factories are asked in the order they were registered: the built-in ones, then the codec
// manager's, then those registered at run time.
void registerFrameDecoder(const FrameDecoderFactory& factory);
bool naturalOutputFormat(const VideoFormat& input, VideoFormat& output);
std::unique_ptr<FrameDecoder> createFrameDecoder(const VideoFormat& input,
                                                 const VideoFormat& output);

// The built-in factory for uncompressed DIBs.
const FrameDecoderFactory& uncompressedDibDecoder();
// The factory for compressed formats, a decompressor of the codec manager, registers itself when
// the layer loads (a build of the readers without the codec manager reads uncompressed frames).

}  // namespace host::vfw
