// The entry check every handle operation begins with.
#pragma once

#include <krvid10n.h>

#include <optional>

#include "frame/SharedFields.h"

namespace kmm {

inline bool isOpen(const MovieHandle* handle) {
    return handle && (sharedRead(handle->flags) & MH_OPEN);
}

// Modes a handle can be in.
constexpr int32_t kGraphMode = 0;
constexpr int32_t kEditMode = 1;

// The entry check and mode dispatch of the functions that work on edit-mode movies only: nothing
// when the call may go on in edit mode; otherwise its result: -13 for a handle that is not open,
// -287 in graph mode, `otherMode` for any other mode.
inline std::optional<int> refuseUnlessEditMode(const MovieHandle* handle,
                                               int otherMode = RC_INVALID_PARAM) {
    if (!isOpen(handle)) return RC_INVALID_PARAM;
    if (handle->mode == kGraphMode) return RC_GRAPH_FAILED;
    if (handle->mode != kEditMode) return otherMode;
    return std::nullopt;
}

}  // namespace kmm
