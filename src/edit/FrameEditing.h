// What the frame and stream editing functions share.
#pragma once

#include <host/vfw.h>
#include <krvid10n.h>

#include <optional>

namespace kmm {

// The entry check of the editing functions: nothing when the handle is an open edit-mode movie;
// otherwise -13 for a handle that is not open and -257 for any other mode (the graph-mode
// editing goes through the filter graph, which is not there yet).
std::optional<int> refuseUnlessEditable(const MovieHandle* handle);

// The repaint that ends an edit: when the video window is visible and shows `position` or a
// frame after it (which an insert or a cut has moved), it takes its still picture again and
// paints at once.
void repaintIfShown(MovieHandle* handle, int32_t position);

// After a cut: a shown frame past the end of `timeline` (the stream positions count in) moves to
// its new last frame, or to 0 when it is empty.
void keepCurrentFrameInside(MovieHandle* handle, PAVISTREAM timeline);

}  // namespace kmm
