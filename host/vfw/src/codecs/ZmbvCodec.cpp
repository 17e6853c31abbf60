// Zip Motion Blocks: lossless, deflated differences between frames.
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_ZMBV, "zmbv", AV_PIX_FMT_BGR0, 0, 25, nullptr};

}  // namespace

CodecEntry zmbvCodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('Z', 'M', 'B', 'V'), {}, u"ZMBV", u"Zip Motion Blocks",
                    VIDCF_TEMPORAL);
}

}  // namespace host::vfw
