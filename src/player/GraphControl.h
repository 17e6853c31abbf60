// Helpers of the graph-mode branches of the playback and position functions.
#pragma once

#include <krvid10n.h>

#include "frame/GraphRef.h"

namespace kmm {

// The graph's state as GetState reports it within `timeoutMs`; State_Stopped when it cannot be
// read. Caller's thread.
inline OAFilterState graphState(const MovieHandle* handle, LONG timeoutMs) {
    IMediaControl* control = controlOf(handle);
    OAFilterState state = State_Stopped;
    if (!control || FAILED(control->GetState(timeoutMs, &state))) return State_Stopped;
    return state;
}

// The graph's IMediaSeeking, asked of its control interface as the playback functions do.
inline bool seekingOf(const MovieHandle* handle, ComRef<IMediaSeeking>& out) {
    IMediaControl* control = controlOf(handle);
    return control && SUCCEEDED(control->QueryInterface(IID_IMediaSeeking, out.out())) && out;
}

// A caller's position in the graph's units for `format` (TF_FRAMES or TF_MILLISECONDS).
inline LONGLONG toGraphUnits(int32_t value, int32_t format) {
    return format == TF_MILLISECONDS ? static_cast<LONGLONG>(value) * 10000 : value;
}

// A graph position as the caller's value: milliseconds truncated toward zero, or the low 32
// bits of a frame number.
inline int32_t fromGraphUnits(LONGLONG value, int32_t format) {
    if (format == TF_MILLISECONDS) return static_cast<int32_t>(value / 10000);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace kmm
