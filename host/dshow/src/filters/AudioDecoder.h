// The audio decoder over libavcodec: AAC, MP3, MP2, Vorbis, Opus, FLAC, AC-3, A-law, mu-law and
// the other compressed formats libavcodec decodes, as the demultiplexer and the AVI splitter
// offer them, out as 16-bit PCM (WAVEFORMATEX) at the stream's rate with its channels (or in
// stereo when downstream asks). Each output sample starts at the time of the sound in it: the
// packet's time, else the end of the sound before it. Damaged packets give no sound and the
// stream goes on; a flush drops what the decoder holds; end of stream hands it out first.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the
// upstream streaming thread.
#pragma once

#include "base/TransformFilter.h"
#include "codec/PacketDecoder.h"
#include "codec/PcmDelivery.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct SwrContext;

// {09361278-7FB8-4098-B31E-39791E442BDC}
DEFINE_GUID(CLSID_KrAudioDecoder, 0x09361278, 0x7FB8, 0x4098, 0xB3, 0x1E, 0x39, 0x79, 0x1E, 0x44,
            0x2B, 0xDC);

class AudioDecoder final : public TransformFilter {
  public:
    explicit AudioDecoder(IUnknown* outer);
    ~AudioDecoder() override;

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
    HRESULT convert(AVFrame* frame);
    HRESULT deliverSound(const uint8_t* bytes, size_t length);
    void forget();

    std::mutex streaming_;
    host::codec::PacketDecoder decoder_;
    SwrContext* resampler_ = nullptr;
    int rate_ = 0;      // of the output
    int channels_ = 0;  // of the output
    std::vector<uint8_t> converted_;
    host::codec::PcmDelivery delivery_;
    // The format converted from: a change of the decoder's output sets up the converter again.
    int fromFormat_ = -1;
    int fromRate_ = 0;
    int fromChannels_ = 0;
    bool preroll_ = false;
    bool opened_ = false;
    bool failed_ = false;
};
