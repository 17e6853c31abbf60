// What the demultiplexer tells of one stream: enough to build the media type a decoder expects.
#pragma once

#include <host/strmif.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace host::demux {

enum class StreamKind { Video, Audio, Other };

struct StreamDescription {
    int sourceIndex = -1;  // the stream's number in the container
    StreamKind kind = StreamKind::Other;
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;  // the container's code for the codec, 0 when it has none
    int profile = -1;       // as libavcodec numbers them, -1 unknown
    int level = -1;
    int64_t bitRate = 0;
    REFERENCE_TIME duration = 0;  // 0 when the container does not say
    std::vector<uint8_t> extradata;
    // Video.
    int width = 0;
    int height = 0;
    int bitsPerCodedSample = 0;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int frameRateNum = 0;  // 0/0 when unknown
    int frameRateDen = 0;
    int aspectNum = 0;  // sample aspect ratio, 0/0 when unknown (square)
    int aspectDen = 0;
    bool bottomUp = false;  // uncompressed rows stored last row first, as in AVI files
    // Audio.
    int sampleRate = 0;
    int channels = 0;
    int blockAlign = 0;
    int bitsPerRawSample = 0;
    uint64_t channelMask = 0;  // speaker of each channel, 0 when the container does not say
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
};

}  // namespace host::demux
