// A graph-mode handle opened again from a saved graph file.
#pragma once

#include <host/dshow.h>
#include <krvid10n.h>

namespace kmm {

// Frees the handle and opens it in graph mode on a new filter graph loaded from the graph file,
// as a graph-mode load opens a movie: width and height from the video, length in frames with
// video and in milliseconds without, the graph's events to the calling thread's event window.
// 1, or 0 when the graph cannot be made or the file not rendered (the handle is then left
// closed and holds nothing).
int32_t ReopenFromGraphFile(MovieHandle* handle, const WCHAR* graphFileName);

}  // namespace kmm
