// HuffYUV: lossless, every frame on its own; RGB pictures are kept as RGB.
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_HUFFYUV, "huffyuv", AV_PIX_FMT_RGB24, 0, 1, nullptr};

}  // namespace

CodecEntry huffyuvCodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('H', 'F', 'Y', 'U'), {}, u"HFYU", u"HuffYUV lossless", 0);
}

}  // namespace host::vfw
