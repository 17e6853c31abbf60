// The compressing half of a libavcodec codec entry: DIB frames in, one compressed frame out per
// ICM_COMPRESS (encoders are set up so that none holds a frame back).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

#include "codecs/DibScaler.h"
#include "codecs/LavCodec.h"

namespace host::vfw {

class LavEncoder {
  public:
    LavEncoder(const LavFamily& family, DWORD handler) : family_(family), handler_(handler) {}
    ~LavEncoder();
    LavEncoder(const LavEncoder&) = delete;
    LavEncoder& operator=(const LavEncoder&) = delete;

    LRESULT query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
    LRESULT formatSize(const BITMAPINFOHEADER* in);
    LRESULT format(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out);
    LRESULT maxSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
    LRESULT framesInfo(const ICCOMPRESSFRAMES& info);
    LRESULT begin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
    LRESULT compress(const ICCOMPRESS& frame);
    LRESULT end();

  private:
    // The format the encoder is given pictures of `in` in.
    AVPixelFormat pictureFormatFor(const BITMAPINFOHEADER& in) const;
    // An encoder opened for pictures the size of `in`, with the current settings.
    AVCodecContext* openFor(const BITMAPINFOHEADER& in) const;
    // The compressed format for `in`: the header, then the encoder's extra data.
    bool makeFormat(const BITMAPINFOHEADER& in, std::vector<uint8_t>& out);

    const LavFamily& family_;
    const DWORD handler_;
    EncodeSettings settings_;
    bool qualityAsked_ = false;
    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> format_;  // made by the last format() call, for its size
    DibScaler scaler_;
};

}  // namespace host::vfw
