// The decompressing half of a libavcodec codec entry: packets in, pictures out in display order,
// one per ICM_DECOMPRESS, with the pictures a decoder holds back handed out as described in vcm.h.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <deque>
#include <vector>

#include "codecs/DibScaler.h"
#include "codecs/LavCodec.h"

namespace host::vfw {

class LavDecoder {
  public:
    explicit LavDecoder(const LavFamily& family) : family_(family) {}
    ~LavDecoder();
    LavDecoder(const LavDecoder&) = delete;
    LavDecoder& operator=(const LavDecoder&) = delete;

    LRESULT query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const;
    LRESULT formatSize(const BITMAPINFOHEADER* in) const;
    LRESULT format(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) const;
    LRESULT begin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
    LRESULT decompress(const ICDECOMPRESS& frame);
    LRESULT end();

  private:
    void close();
    // Drops what the sequence left (held pictures, counts); the decoder stays open.
    void endSequence();
    LRESULT send(const AVPacket* packet);
    LRESULT receiveAll();
    // Puts stand-ins for the pictures lost to damaged packets among the held ones.
    void payOwed(const AVFrame* next);
    LRESULT show(const AVFrame& picture, const ICDECOMPRESS& frame);

    const LavFamily& family_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::deque<AVFrame*> held_;     // pictures out of the decoder, not handed out yet
    AVFrame* last_ = nullptr;       // the picture handed out last
    std::vector<uint8_t> input_;    // the packet with libavcodec's padding
    std::vector<uint8_t> palette_;  // AVPALETTE_SIZE bytes for paletted inputs, else empty
    bool paletteSent_ = false;
    bool begun_ = false;
    std::vector<uint8_t> format_;  // the input format the open decoder was made for
    bool draining_ = false;
    long inFlight_ = 0;         // packets sent that gave no picture yet
    long owed_ = 0;             // pictures lost to damaged packets, not stood in for yet
    int64_t packets_ = 0;       // packets sent since the beginning, each one's number its pts
    int64_t prerollUntil_ = 0;  // packets numbered below this were preroll: no picture out
    DibScaler scaler_;
};

}  // namespace host::vfw
