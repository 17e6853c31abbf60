// The entry check every handle operation begins with.
#pragma once

#include <krvid10n.h>

namespace kmm {

inline bool isOpen(const MovieHandle* handle) {
    return handle && (handle->flags & MH_OPEN);
}

// Modes a handle can be in. No movie can be in graph mode until the filter graph exists, so
// graph-mode branches report that the graph cannot be reached.
constexpr int32_t kGraphMode = 0;
constexpr int32_t kEditMode = 1;

}  // namespace kmm
