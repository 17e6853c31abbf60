// Cinepak: vector quantisation with key frames and frames that refine them.
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_CINEPAK, "cinepak", AV_PIX_FMT_RGB24, 0, 12, nullptr};

}  // namespace

CodecEntry cinepakCodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('c', 'v', 'i', 'd'), {}, u"cvid", u"Cinepak",
                    VIDCF_TEMPORAL);
}

}  // namespace host::vfw
