// Graph mode: a filter graph renders the movie and the library drives it through the graph's
// control interfaces.
#pragma once

#include <host/strmif.h>
#include <krvid10n.h>

namespace kmm {

// The load's result code for a failed render or source: -10 nothing found to render with, -9 an
// unsupported or unusable file, 0 otherwise.
int32_t graphLoadResult(HRESULT hr);

// Makes a filter graph and renders the file named `wideName` into it; then as
// adoptRenderedGraph. 1, or the load's result code with the handle left without a graph.
// Caller's thread.
int32_t buildGraph(const WCHAR* wideName, MovieHandle* handle);

// Opens the handle in graph mode on a graph already rendered, taking over the caller's
// reference to it: the graph's control and video window, the size, the length (frames with
// video, else milliseconds), MH_OPEN, the caption, clip start 0, and the graph's events to the
// calling thread's event window. Always 1. Caller's thread.
int32_t adoptRenderedGraph(MovieHandle* handle, IGraphBuilder* graph);

// Sets the video window's caption from an ANSI string (at most 260 characters with the
// terminator); false when it cannot be converted or set.
bool setGraphCaption(const MovieHandle* handle, const char* caption);

// Hides every video window of the graph, stops its notifications, detaches the video from the
// caller's windows and destroys the graph. The handle's graph fields are left for the caller to
// clear.
void releaseGraph(MovieHandle* handle);

}  // namespace kmm
