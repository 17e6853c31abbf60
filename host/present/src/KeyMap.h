// X key symbols as the host's virtual-key codes.
#pragma once

#include <cstdint>

namespace host::present {

// 0 for a key the host has no code for.
unsigned virtualKeyFromKeysym(uint32_t keysym);

}  // namespace host::present
