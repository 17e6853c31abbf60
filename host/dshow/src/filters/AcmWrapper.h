// The ACM Wrapper: compressed wave formats the host's audio codec manager decodes (IMA ADPCM,
// Microsoft ADPCM, A-law, mu-law, GSM 6.10, MPEG layers 2 and 3), as AVI and WAVE files and the
// demultiplexer offer them, out as the PCM the codec manager suggests for them (16-bit, the
// stream's rate and channels). It comes before the libavcodec audio decoder for those formats.
// The codec manager takes whole blocks: a part block waits for the next sample, and end of
// stream converts what is left. Each output sample starts at the time of the sound in it; a
// flush opens the conversion again.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the
// upstream streaming thread.
#pragma once

#include "base/TransformFilter.h"
#include "codec/PcmDelivery.h"

#include <host/msacm.h>

#include <mutex>
#include <vector>

class AcmWrapper final : public TransformFilter {
  public:
    explicit AcmWrapper(IUnknown* outer);
    ~AcmWrapper() override;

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
    bool open();
    void close();
    // Converts `bytes` (with `end`, everything left) and delivers what comes out.
    HRESULT convert(const BYTE* bytes, DWORD length, bool end);

    std::mutex streaming_;
    HACMSTREAM stream_ = nullptr;
    std::vector<BYTE> pendingInput_;  // a part block waiting for the rest
    std::vector<BYTE> converted_;
    host::codec::PcmDelivery delivery_;
    bool preroll_ = false;
    bool failed_ = false;
};
