// H.264: decoded with B-frames and all; encoded with libx264 set for no reordering, so that every
// frame compressed comes straight back out.
#include <string>

#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace host::vfw {
namespace {

void tune(AVCodecContext* c, AVDictionary** options, const EncodeSettings& s) {
    av_dict_set(options, "tune", "zerolatency", 0);
    av_dict_set(options, "preset", "fast", 0);
    // A key frame asked for is one a decoder can start at.
    av_dict_set(options, "forced-idr", "1", 0);
    if (s.bytesPerSecond == 0) {
        av_dict_set(options, "crf", std::to_string(quantiserFor(s.quality, 12, 45)).c_str(), 0);
    }
}

const LavFamily kFamily{AV_CODEC_ID_H264, "libx264", AV_PIX_FMT_YUV420P, 7500, 100, tune};

}  // namespace

CodecEntry h264CodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('H', '2', '6', '4'),
                    {mmioFOURCC('X', '2', '6', '4'), mmioFOURCC('A', 'V', 'C', '1')}, u"H264",
                    u"H.264", VIDCF_QUALITY | VIDCF_TEMPORAL);
}

}  // namespace host::vfw
