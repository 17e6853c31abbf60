// The codec families of the table, one file each, and the decode-only entries for the other
// four-character codes the FFmpeg libraries know in AVI files.
#pragma once

#include <vector>

#include "codecs/CodecTable.h"

namespace host::vfw {

CodecEntry dibCodecEntry();
CodecEntry mjpegCodecEntry();
CodecEntry mpeg4CodecEntry();
CodecEntry h264CodecEntry();
CodecEntry huffyuvCodecEntry();
CodecEntry ffv1CodecEntry();
CodecEntry utVideoCodecEntry();
CodecEntry cinepakCodecEntry();
CodecEntry video1CodecEntry();
CodecEntry zmbvCodecEntry();

// One entry per code not taken by `taken`, each decompressing only.
std::vector<CodecEntry> riffTagCodecEntries(const std::vector<CodecEntry>& taken);

}  // namespace host::vfw
