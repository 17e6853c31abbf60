// The colour space converter: uncompressed pictures of one layout into another of the same
// size, for a renderer that does not take the upstream filter's. In: RGB of 8 (palette), 16
// (5-5-5 and 5-6-5), 24 and 32 bits in either row order, and YUY2, UYVY, I420/IYUV, YV12 and NV12.
// Out: RGB32, RGB24, RGB565 or RGB555 (bottom-up, or top-down when downstream asks). Between RGB
// layouts every pixel is exact: 5- and 6-bit channels widen by repeating their top bits, and
// narrow by dropping the low ones. YUV is converted with libswscale.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the
// upstream streaming thread.
#pragma once

#include "base/TransformFilter.h"
#include "codec/DibFormats.h"
#include "codec/PictureWriter.h"

#include <mutex>

class ColourConverter final : public TransformFilter {
  public:
    explicit ColourConverter(IUnknown* outer);

    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) override;
    HRESULT outputType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT transform(IMediaSample* input, IMediaSample* output) override;
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;

  private:
    std::mutex streaming_;
    host::codec::PictureWriter writer_;
};
