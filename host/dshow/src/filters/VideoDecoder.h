// The video decoder over libavcodec: compressed video of every codec libavcodec decodes (H.264,
// HEVC, MPEG-1/2, MPEG-4 part 2, MJPEG, VP8/VP9, Theora, ...) as the demultiplexer and the AVI
// splitter offer it, out as VIDEOINFOHEADER pictures of the stream's size: first the YUV layout
// of the decoder's own pictures when it has one (I420 for the 4:2:0 codecs), then bottom-up
// RGB32 (or RGB24, RGB565, RGB555, or any of I420, IYUV, YV12, NV12, YUY2 and UYVY when
// downstream asks).
//
// Pictures leave in display order; each takes the earliest time among the packets sent and not
// yet given out, so streams whose times are in decode order (AVI) and in display order (MP4,
// Matroska) both come out with rising times; the picture of a packet without a time (MPEG
// program streams time some packets only) follows the one before it by a frame. Damaged packets
// give no picture and the stream goes on. A flush (seek) drops what the decoder holds; end of
// stream first hands out every picture held back.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the
// upstream streaming thread.
#pragma once

#include "base/TransformFilter.h"
#include "codec/NativePicture.h"
#include "codec/PacketDecoder.h"
#include "codec/PictureWriter.h"

#include <map>
#include <mutex>

// {14E68F16-9EB0-4F84-AF43-7F08F42A405C}
DEFINE_GUID(CLSID_KrVideoDecoder, 0x14E68F16, 0x9EB0, 0x4F84, 0xAF, 0x43, 0x7F, 0x08, 0xF4, 0x2A,
            0x40, 0x5C);

class VideoDecoder final : public TransformFilter {
  public:
    explicit VideoDecoder(IUnknown* outer);

    STDMETHODIMP Stop() override;

    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) override;
    HRESULT outputType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT transform(IMediaSample* input, IMediaSample* output) override;
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;

  protected:
    HRESULT receive(IMediaSample* sample) override;
    HRESULT endOfStream() override;
    void endFlush() override;

  private:
    HRESULT deliverPicture(AVFrame* frame);
    void forget();

    host::codec::NativeFormatMemo native_;
    // Held while decoding, and by Stop and a flush while they reset the decoder.
    std::mutex streaming_;
    host::codec::PacketDecoder decoder_;
    host::codec::PictureWriter writer_;
    host::codec::DibPicture target_;
    // Times of packets sent and not yet given to a picture, earliest first, with their preroll
    // flag.
    std::multimap<REFERENCE_TIME, bool> pending_;
    // Packets sent without a time whose pictures have not come out yet.
    int untimed_ = 0;
    bool haveLast_ = false;
    REFERENCE_TIME lastStart_ = 0;
    bool discontinuity_ = true;
    bool opened_ = false;
    bool failed_ = false;
};
