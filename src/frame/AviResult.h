// How AVI-layer errors become the library's result codes.
#pragma once

#include <host/vfw.h>
#include <krvid10n.h>

namespace kmm {

// 1 for success; otherwise the result code of the AVI error (0 for one without its own code).
int32_t resultFromAviError(HRESULT error);

}  // namespace kmm
