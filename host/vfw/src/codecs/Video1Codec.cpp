// Video 1: 4x4 blocks of 15-bit colours, with frames that skip the blocks that did not change.
#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

namespace host::vfw {
namespace {

// Its encoder counts the frames between key frames one further than the others do.
void tune(AVCodecContext* c, AVDictionary**, const EncodeSettings&) {
    c->keyint_min = c->gop_size > 1 ? c->gop_size - 1 : 0;
}

const LavFamily kFamily{AV_CODEC_ID_MSVIDEO1, "msvideo1", AV_PIX_FMT_RGB555LE, 0, 12, tune};

}  // namespace

CodecEntry video1CodecEntry() {
    return lavEntry(kFamily, mmioFOURCC('C', 'R', 'A', 'M'),
                    {mmioFOURCC('M', 'S', 'V', 'C'), mmioFOURCC('W', 'H', 'A', 'M')}, u"CRAM",
                    u"Video 1", VIDCF_TEMPORAL);
}

}  // namespace host::vfw
