// The largest block the heap and global-memory services try to allocate.
#pragma once

#include <cstddef>

namespace host {

// Requests above 1 TiB are refused up front with ERROR_NOT_ENOUGH_MEMORY: no machine we run on
// has that much, and the sanitizers' allocators abort instead of returning null beyond it.
constexpr size_t kMaxAllocation = size_t{1} << 40;

}  // namespace host
