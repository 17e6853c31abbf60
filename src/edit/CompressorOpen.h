// Finding an installed video compressor by its description and keeping it open.
#pragma once

#include <host/vcm.h>

#include <cstdint>

namespace kmm {

// What findIcmCompressorOpen answers when no compressor matches.
constexpr DWORD kNoCompressor = 0xFFFFFFFFu;

// The handler code of the first installed video compressor ('vidc') whose description equals
// `name` without regard to letter case, with that compressor left open in ICMODE_QUERY and
// handed back through `compressor` (the caller closes it). kNoCompressor when none matches or
// `name` or `compressor` is null; `compressor` is then null.
DWORD findIcmCompressorOpen(const char* name, HIC* compressor);

}  // namespace kmm
