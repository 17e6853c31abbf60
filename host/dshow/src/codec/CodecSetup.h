// What a libavcodec decoder needs to know of a stream, read back from the media type a source
// pin offers (the demultiplexer's and the AVI splitter's types: VIDEOINFOHEADER with the
// stream's bitmap header, MPEG1VIDEOINFO, MPEG2VIDEOINFO, WAVEFORMATEX), and the decoder opened
// from it. Any thread; the functions keep no state.
#pragma once

#include <host/strmif.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace host::codec {

struct CodecSetup {
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;
    std::vector<uint8_t> extradata;
    // Video.
    int width = 0;
    int height = 0;  // always positive
    int bitsPerCodedSample = 0;
    REFERENCE_TIME frameTime = 0;  // 0 when the type does not say
    std::vector<uint8_t> palette;  // AVPALETTE_SIZE bytes for paletted pictures, else empty
    // Audio.
    int sampleRate = 0;
    int channels = 0;
    int blockAlign = 0;
    int64_t bitRate = 0;
};

// True when the type is video libavcodec can decode; `setup` then describes it.
bool videoSetupFor(const AM_MEDIA_TYPE* type, CodecSetup* setup);
// True when the type is audio libavcodec can decode.
bool audioSetupFor(const AM_MEDIA_TYPE* type, CodecSetup* setup);

// A decoder opened for the setup, its packet times in 100 ns units; null when it cannot be.
AVCodecContext* openDecoder(const CodecSetup& setup);

}  // namespace host::codec
