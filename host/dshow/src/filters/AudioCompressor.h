// The audio compressor filter: PCM in (WAVEFORMATEX, 8 or 16 bits), the sound an encoder of the
// audio codec manager makes out (its WAVEFORMATEX, the subtype its format tag). Output samples
// hold whole blocks of the format, are all sync points, and are timed from the first input
// sample by the bytes made and the format's byte rate; end of stream delivers what the encoder
// still holds (the last block padded with silence) before passing on.
//
// One class serves every encoder: the device enumerator's monikers bind it to their format tag,
// and a filter made by its class id takes its tag from the state IPersistStream loads.
//
// Output pin IAMStreamConfig:
// - GetStreamCaps lists the PCM layouts the encoder takes (channels, sample rate and bits, as a
//   PCM WAVEFORMATEX with its block align, and an AUDIO_STREAM_CONFIG_CAPS of that one layout).
// - SetFormat with one of them (or with the encoder's own format for one of their channel
//   counts and rates) chooses the layout the input is brought to before it is encoded, so the
//   output has those channels and that rate; a format no capability offers is refused
//   (VFW_E_INVALIDMEDIATYPE). Until then the input's own layout is encoded.
// - GetFormat gives the encoder's format for the chosen layout, or for the input's.
//
// Threads: as every compressor filter (CompressorFilter.h).
#pragma once

#include "filters/CompressorFilter.h"

#include <host/msacm.h>

// The class of the audio compressor filter. The ACM Wrapper's class is the decoder's (the sound
// the codec manager decodes); a compressor filter saved in a graph file comes back as a compressor.
// {A2EE6696-DF7C-45B2-94FA-050F4CC9E45F}
DEFINE_GUID(CLSID_KrAudioCompressor, 0xA2EE6696, 0xDF7C, 0x45B2, 0x94, 0xFA, 0x05, 0x0F, 0x4C, 0xC9,
            0xE4, 0x5F);

class AudioCompressor final : public CompressorFilter {
  public:
    explicit AudioCompressor(IUnknown* outer);
    ~AudioCompressor() override;

    // Binds the filter to the encoder of that format tag; E_FAIL when no installed driver
    // encodes it.
    HRESULT useCodec(WORD tag);

    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT checkOutputType(const AM_MEDIA_TYPE* type) override;
    HRESULT outputType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT beginStreaming() override;
    void endStreaming() override;
    HRESULT compress(IMediaSample* sample) override;
    HRESULT drain() override;
    void discard() override;

    HRESULT setFormat(const AM_MEDIA_TYPE* type) override;
    HRESULT getFormat(MediaTypeRecord* type) override;
    HRESULT capabilities(int* count, int* size) override;
    HRESULT streamCaps(int index, MediaTypeRecord* type, BYTE* caps) override;

    void saveState(std::vector<BYTE>& out) override;
    HRESULT loadState(const BYTE* data, size_t size) override;
    size_t stateSize() const override;

    const AMOVIESETUP_FILTER* setupData() override;
    static const AMOVIESETUP_FILTER kSetup;

    struct Layout {
        WORD channels = 0;
        DWORD rate = 0;
        WORD bits = 0;
        bool operator==(const Layout&) const = default;
    };

  private:
    // The layouts the encoder takes, found once.
    const std::vector<Layout>& layouts();
    // The chosen layout, else the connected input's; channels 0 when there is neither.
    Layout effectiveLayout();
    // The encoder's format for a layout; empty when it has none.
    std::vector<BYTE> encodedFormat(const Layout& layout) const;
    // Encodes the bytes (and, at the end, what the streams hold) and delivers whole blocks.
    HRESULT push(const BYTE* data, size_t bytes, bool end);
    HRESULT deliverPending(bool end);
    HRESULT openStreams();
    void closeStreams();

    // Under the filter's lock.
    WORD tag_ = 0;
    Layout target_;  // channels 0: the input's own layout
    std::vector<Layout> layouts_;
    bool layoutsFound_ = false;

    // Under the streaming lock.
    struct Sequence {
        std::vector<BYTE> input;   // the input's WAVEFORMATEX
        std::vector<BYTE> middle;  // the chosen layout's PCM, when the input is converted to it
        std::vector<BYTE> output;  // the encoder's format
        HACMSTREAM convert = nullptr;
        HACMSTREAM encode = nullptr;
        std::vector<BYTE> convertPending, encodePending, outPending;
        bool haveBase = false;
        REFERENCE_TIME base = 0;
        uint64_t bytesOut = 0;
        DWORD chunk = 0;  // the bytes of one output sample at most: whole blocks
        bool discontinuity = true;
    } seq_;
};

// A new compressor bound to the encoder of that format tag, through iid.
HRESULT createAudioCompressorFor(WORD tag, REFIID iid, void** out);
