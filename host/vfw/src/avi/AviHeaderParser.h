// The header list ('hdrl') of an AVI file: the main header, one stream list per stream with its
// header, format, handler data, name and OpenDML super index, and the OpenDML extended header.
#pragma once

#include <host/types.h>

#include <cstddef>
#include <cstdint>

#include "avi/AviModel.h"

namespace host::vfw {

// The data of the hdrl list (past its list type) into `model`. AVIERR_BADFORMAT when a
// structure is missing, too small, runs outside its container or holds impossible values.
HRESULT parseHeaderList(const uint8_t* data, size_t size, FileModel& model);

// Largest header list read into memory.
constexpr uint64_t kMaxHeaderListSize = 64ull << 20;

}  // namespace host::vfw
