// Finding an installed video compressor by the description the codec manager gives it.
#pragma once

#include <host/types.h>

namespace kmm {

// The handler code of the first installed video compressor whose description equals `name`
// without regard to letter case; 0 when none does (or `name` is null or empty).
// Any thread may call it.
DWORD findIcmCompressor(const char* name);

}  // namespace kmm
