// Frames of an edited stream brought into the stream's format.
#include "frames/FrameConformer.h"

#include <host/vcm.h>

#include <cstring>

#include "frames/DibLayout.h"

namespace host::vfw {
namespace {

bool readHeader(const std::vector<uint8_t>& format, BITMAPINFOHEADER& h) {
    if (format.size() < sizeof h) return false;
    std::memcpy(&h, format.data(), sizeof h);
    return dib::plausible(h) && dib::formatBytes(h) <= format.size();
}

// The same picture layout and colours, whatever the headers say about sizes they can leave out.
bool sameFormat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a == b) return true;
    BITMAPINFOHEADER ha, hb;
    if (!readHeader(a, ha) || !readHeader(b, hb)) return false;
    if (ha.biWidth != hb.biWidth || ha.biHeight != hb.biHeight || ha.biBitCount != hb.biBitCount ||
        ha.biCompression != hb.biCompression)
        return false;
    if (!dib::isRgb(ha)) return false;  // masks and codec data are not worth telling apart
    if (ha.biBitCount > 8) return true;
    const uint32_t entries = dib::colourEntries(ha);
    return entries == dib::colourEntries(hb) &&
           std::memcmp(a.data() + ha.biSize, b.data() + hb.biSize, entries * sizeof(RGBQUAD)) == 0;
}

class OpenCodec {
  public:
    explicit OpenCodec(HIC hic) : hic_(hic) {}
    ~OpenCodec() {
        if (hic_) ICClose(hic_);
    }
    OpenCodec(const OpenCodec&) = delete;
    OpenCodec& operator=(const OpenCodec&) = delete;
    HIC get() const { return hic_; }

  private:
    HIC hic_;
};

}  // namespace

HRESULT FrameConformer::conform(PAVISTREAM source, LONG pos, const uint8_t* frame, LONG bytes,
                                const uint8_t*& out, LONG& outBytes) {
    out = frame;
    outBytes = bytes;
    LONG size = 0;
    HRESULT hr = AVIStreamReadFormat(source, pos, nullptr, &size);
    if (FAILED(hr)) return hr;
    frameFormat_.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (size > 0) {
        hr = AVIStreamReadFormat(source, pos, frameFormat_.data(), &size);
        if (FAILED(hr)) return hr;
        frameFormat_.resize(static_cast<size_t>(size));
    }
    // An empty frame (a dropped one) shows the one before it, whatever its format.
    if (bytes == 0 || sameFormat(frameFormat_, streamFormat_)) return AVIERR_OK;
    hr = convert(frame, bytes);
    if (FAILED(hr)) return hr;
    out = converted_.data();
    outBytes = static_cast<LONG>(converted_.size());
    return AVIERR_OK;
}

HRESULT FrameConformer::convert(const uint8_t* frame, LONG bytes) {
    BITMAPINFOHEADER in, target;
    if (!readHeader(frameFormat_, in) || !readHeader(streamFormat_, target) || !dib::isRgb(target))
        return AVIERR_BADFORMAT;
    // Frames into a palette would need their colours matched to it.
    if (target.biBitCount <= 8) return AVIERR_BADFORMAT;
    if (dib::isRgb(in) && static_cast<size_t>(bytes) < dib::imageBytes(in)) return AVIERR_BADFORMAT;
    auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(frameFormat_.data());
    auto* outHeader =
        reinterpret_cast<BITMAPINFOHEADER*>(const_cast<uint8_t*>(streamFormat_.data()));
    OpenCodec codec(ICLocate(ICTYPE_VIDEO, 0, inHeader, outHeader, ICMODE_DECOMPRESS));
    if (!codec.get()) return AVIERR_BADFORMAT;
    converted_.resize(dib::imageBytes(target));
    if (ICDecompress(codec.get(), 0, inHeader, const_cast<uint8_t*>(frame), outHeader,
                     converted_.data()) != ICERR_OK)
        return AVIERR_BADFORMAT;
    return AVIERR_OK;
}

}  // namespace host::vfw
