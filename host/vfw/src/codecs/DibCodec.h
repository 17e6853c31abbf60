// The uncompressed DIB entry of the codec table.
#pragma once

#include "codecs/CodecTable.h"

namespace host::vfw {

std::unique_ptr<CodecInstance> openDibCodec(UINT mode);

}  // namespace host::vfw
