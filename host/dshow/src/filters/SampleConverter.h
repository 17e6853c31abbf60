// The audio sample converter: PCM of one sample format and channel count into another at the
// same rate, for a renderer that does not take the upstream filter's. In: 8-bit unsigned, 16-,
// 24- and 32-bit signed, 32- and 64-bit float, as WAVEFORMATEX or WAVEFORMATEXTENSIBLE. Out:
// 16-bit with the input's channels, then 16-bit stereo, 16-bit mono and 8-bit with the input's
// channels; downstream may also ask for 24- or 32-bit or float. Each sample is scaled to the
// new width and rounded to the nearest step, so a conversion to a wider format and back gives
// the same samples. Mono is the mean of all channels; stereo from mono repeats it, and stereo
// from more channels keeps the front pair (the first two), which is what a two-speaker
// renderer would play of them.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the
// upstream streaming thread.
#pragma once

#include "base/TransformFilter.h"

// {97E976A9-827A-445E-A493-D0D74312FE50}
DEFINE_GUID(CLSID_KrSampleConverter, 0x97E976A9, 0x827A, 0x445E, 0xA4, 0x93, 0xD0, 0xD7, 0x43, 0x12,
            0xFE, 0x50);

class SampleConverter final : public TransformFilter {
  public:
    explicit SampleConverter(IUnknown* outer);

    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) override;
    HRESULT outputType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT transform(IMediaSample* inSample, IMediaSample* outSample) override;
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;
};
