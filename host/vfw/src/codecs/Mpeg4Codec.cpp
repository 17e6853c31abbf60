// MPEG-4 Part 2 (the simple and advanced simple profiles people know by their encoders' names).
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_MPEG4, "mpeg4", AV_PIX_FMT_YUV420P, 7500, 100,
                        tuneMpegQuantiser};

}  // namespace

CodecEntry mpeg4CodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('F', 'M', 'P', '4'),
                    {mmioFOURCC('X', 'V', 'I', 'D'), mmioFOURCC('D', 'I', 'V', 'X'),
                     mmioFOURCC('D', 'X', '5', '0'), mmioFOURCC('M', 'P', '4', 'V')},
                    u"FMP4", u"MPEG-4 Part 2", VIDCF_QUALITY | VIDCF_TEMPORAL);
}

}  // namespace host::vfw
