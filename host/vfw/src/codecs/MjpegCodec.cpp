// Motion JPEG: every frame a JPEG picture of its own.
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

const LavFamily kFamily{AV_CODEC_ID_MJPEG, "mjpeg", AV_PIX_FMT_YUVJ422P, 8500, 1,
                        tuneMpegQuantiser};

}  // namespace

CodecEntry mjpegCodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('M', 'J', 'P', 'G'), {}, u"MJPG", u"Motion JPEG",
                    VIDCF_QUALITY);
}

}  // namespace host::vfw
