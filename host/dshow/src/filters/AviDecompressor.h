// The AVI Decompressor: compressed AVI video decoded by the host's video codec manager (the
// installed decompressor for the stream's four-character code), out as VIDEOINFOHEADER pictures
// of the stream's size: first the YUV layout of the decoder's own pictures (I420 for 4:2:0
// codecs, YUY2 for 4:2:2, when the codec writes it), then bottom-up RGB32, RGB24 and RGB555; a
// downstream filter may also ask for any of I420, IYUV, YV12, NV12, YUY2 and UYVY. It comes before
// the libavcodec video decoder for the AVI codes the codec manager has; every other stream goes to
// that one.
//
// AVI times are one per frame in file order, so the n-th picture out takes the n-th time in: a
// decompressor that holds a picture back (ICERR_DONTDRAW) gives it out with a later frame, and
// end of stream asks for every picture still held. Frames that do not decode are dropped with
// their time; an empty frame repeats the last picture, which the renderer still shows. A flush
// ends the codec's sequence and begins a new one.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the
// upstream streaming thread.
#pragma once

#include "base/TransformFilter.h"
#include "codec/DibFormats.h"
#include "codec/NativePicture.h"

#include <host/vfw.h>

#include <deque>
#include <mutex>
#include <vector>

class AviDecompressor final : public TransformFilter {
  public:
    explicit AviDecompressor(IUnknown* outer);
    ~AviDecompressor() override;

    STDMETHODIMP Stop() override;

    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) override;
    HRESULT outputType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT transform(IMediaSample* inSample, IMediaSample* outSample) override;
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;

  protected:
    HRESULT receive(IMediaSample* sample) override;
    HRESULT endOfStream() override;
    void endFlush() override;

  private:
    // The output type's format at that place in the list offered, or null past its end.
    const host::codec::DibFormat* outputFormat(int position);

    struct Pending {
        bool timed;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
    };
    bool begin();
    void end();
    // One ICDecompress into a new output sample, delivered when the codec gives a picture.
    HRESULT decompress(DWORD flags, const BYTE* data, LONG length, bool* drawn);

    host::codec::NativeFormatMemo native_;
    std::mutex streaming_;
    HIC codec_ = nullptr;
    std::vector<BYTE> inputHeader_;  // the stream's bitmap header with what follows it
    BITMAPINFOHEADER outputHeader_ = {};
    std::deque<Pending> pending_;  // times of frames sent whose pictures have not come out
    bool discontinuity_ = true;
    bool failed_ = false;
};
