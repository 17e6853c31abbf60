// Compressed frames through the codec manager: a decompressor found by the format's handler code
// (any codec that takes the format when that one does not), fed one sample per ICM_DECOMPRESS.
#include <host/vcm.h>

#include <cstring>

#include "frames/DibLayout.h"
#include "frames/FrameDecoder.h"

namespace host::vfw {

namespace {

// Turns away the uncompressed kinds and any record too short for its own header, so the functions
// below can read the header without checking again.
bool compressed(const VideoFormat& format) {
    const BITMAPINFOHEADER* h = dibHeader(format);
    return h != nullptr && h->biCompression != BI_RGB && h->biCompression != BI_BITFIELDS &&
           dib::plausible(*h) && format.size() >= dib::formatBytes(*h);
}

// The caller must close the handle returned. A null `output` asks only whether the input can be
// decompressed, whatever the result. A codec that opens but refuses the pair is closed before the
// wider search.
HIC openDecompressor(const VideoFormat& input, const BITMAPINFOHEADER* output) {
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(const_cast<uint8_t*>(input.data()));
    auto* out = const_cast<BITMAPINFOHEADER*>(output);
    HIC hic = ICOpen(ICTYPE_VIDEO, in->biCompression, ICMODE_DECOMPRESS);
    if (hic != nullptr && ICDecompressQuery(hic, in, out) == ICERR_OK) return hic;
    if (hic != nullptr) ICClose(hic);
    return ICLocate(ICTYPE_VIDEO, 0, in, out, ICMODE_DECOMPRESS);
}

// Owns the codec handle and its own copies of both formats. begin() must succeed before the first
// sample; after that feed(), preroll() and drain() all end in send(), which turns the codec's
// answer into a Fed value.
class CodecFrameDecoder final : public FrameDecoder {
  public:
    CodecFrameDecoder(HIC hic, const VideoFormat& input, const VideoFormat& output)
        : hic_(hic), input_(input), output_(output) {}
    ~CodecFrameDecoder() override {
        ICDecompressEnd(hic_);
        ICClose(hic_);
    }

    bool begin() { return ICDecompressBegin(hic_, in(), out()) == ICERR_OK; }

    bool temporal() const override { return true; }

    bool decode(const uint8_t* data, size_t size, bool keyFrame, uint8_t* out) override {
        // A frame the codec holds back is false here, just like a failure; feed() tells the two
        // apart.
        return feed(data, size, keyFrame, out) == Fed::picture;
    }

    Fed feed(const uint8_t* data, size_t size, bool keyFrame, uint8_t* picture) override {
        DWORD flags = keyFrame ? 0 : ICDECOMPRESS_NOTKEYFRAME;
        // An empty sample is a frame that did not change, not the end of the samples.
        if (size == 0) flags |= ICDECOMPRESS_NULLFRAME;
        // The length has to fit the 32-bit header field below, which is how the codec learns it,
        // as ICDecompress takes no size.
        if (size > UINT32_MAX) return Fed::failed;
        in()->biSizeImage = static_cast<DWORD>(size);
        return send(flags, data, picture);
    }

    bool prerolls() const override { return true; }
    bool preroll(const uint8_t* data, size_t size, bool keyFrame) override {
        DWORD flags = ICDECOMPRESS_PREROLL | (keyFrame ? 0 : ICDECOMPRESS_NOTKEYFRAME);
        if (size == 0) flags |= ICDECOMPRESS_NULLFRAME;
        if (size > UINT32_MAX) return false;
        in()->biSizeImage = static_cast<DWORD>(size);
        // No picture is wanted, so a held frame is as good as a decoded one. The null picture also
        // makes send() ask the codec to hurry.
        return send(flags, data, nullptr) != Fed::failed;
    }

    // Null data of size zero without the null-frame flag sets this apart from the empty sample in
    // feed(). With no more input to come, a held answer cannot lead to a picture, so it is
    // reported as failed and drain() never returns held.
    Fed drain(uint8_t* picture) override {
        in()->biSizeImage = 0;
        Fed r = send(0, nullptr, picture);
        return r == Fed::held ? Fed::failed : r;
    }

    void restart() override {
        // Begin again drops what the decoder holds and waits for a key frame.
        ICDecompressEnd(hic_);
        // If beginning again fails, send() refuses every sample until a later restart succeeds.
        begun_ = begin();
    }

  private:
    BITMAPINFOHEADER* in() { return reinterpret_cast<BITMAPINFOHEADER*>(input_.data()); }
    BITMAPINFOHEADER* out() { return reinterpret_cast<BITMAPINFOHEADER*>(output_.data()); }

    Fed send(DWORD flags, const uint8_t* data, uint8_t* picture) {
        if (!begun_) return Fed::failed;
        // Pictures nobody looks at are not converted.
        if (picture == nullptr) flags |= ICDECOMPRESS_HURRYUP;
        DWORD r = ICDecompress(hic_, flags, in(), const_cast<uint8_t*>(data), out(), picture);
        if (r == static_cast<DWORD>(ICERR_OK)) return Fed::picture;
        if (r == static_cast<DWORD>(ICERR_DONTDRAW)) return Fed::held;
        return Fed::failed;
    }

    HIC hic_;
    VideoFormat input_;  // biSizeImage set for each sample
    VideoFormat output_;
    // Starts true because create() discards a decoder whose begin() failed.
    bool begun_ = true;
};

// Opens a codec only to ask which size and depth it prefers, and closes it before answering. The
// result is a fresh uncompressed format built from those three values.
bool naturalOutput(const VideoFormat& input, VideoFormat& output) {
    if (!compressed(input)) return false;
    HIC hic = openDecompressor(input, nullptr);
    if (hic == nullptr) return false;
    BITMAPINFOHEADER natural{};
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(const_cast<uint8_t*>(input.data()));
    // The size must be exactly that of the bare header, since the codec writes the format straight
    // into `natural`; one with a colour table or masks is turned down.
    const bool ok = ICDecompressGetFormatSize(hic, in) == static_cast<LONG>(sizeof natural) &&
                    ICDecompressGetFormat(hic, in, &natural) == ICERR_OK;
    ICClose(hic);
    if (!ok) return false;
    output = makeOutputFormat(natural.biWidth, natural.biHeight, natural.biBitCount, nullptr, 0);
    return true;
}

std::unique_ptr<FrameDecoder> create(const VideoFormat& input, const VideoFormat& output) {
    const BITMAPINFOHEADER* out = dibHeader(output);
    if (!compressed(input) || out == nullptr) return nullptr;
    HIC hic = openDecompressor(input, out);
    if (hic == nullptr) return nullptr;
    auto decoder = std::make_unique<CodecFrameDecoder>(hic, input, output);
    // The decoder already owns the handle, so dropping it here also closes the codec.
    if (!decoder->begin()) return nullptr;
    return decoder;
}

// Runs during static initialisation; the variable exists only to give the registration call an
// initialiser to run in.
[[maybe_unused]] const bool registered = [] {
    registerFrameDecoder(FrameDecoderFactory{naturalOutput, create});
    return true;
}();

}  // namespace

}  // namespace host::vfw
