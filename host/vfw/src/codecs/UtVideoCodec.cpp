// Ut Video: lossless, every frame on its own. Compresses as planar RGB ('ULRG'); decodes the
// YUV kinds too.
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_UTVIDEO, "utvideo", AV_PIX_FMT_GBRP, 0, 1, nullptr};

}  // namespace

CodecEntry utVideoCodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('U', 'L', 'R', 'G'),
                    {mmioFOURCC('U', 'L', 'Y', '0'), mmioFOURCC('U', 'L', 'Y', '2')}, u"ULRG",
                    u"Ut Video", 0);
}

}  // namespace host::vfw
