// FFV1: lossless, every frame on its own (a key frame each, so any frame is reached at once).
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_FFV1, "ffv1", AV_PIX_FMT_BGR0, 0, 1, nullptr};

}  // namespace

CodecEntry ffv1CodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('F', 'F', 'V', '1'), {}, u"FFV1", u"FFV1 lossless", 0);
}

}  // namespace host::vfw
