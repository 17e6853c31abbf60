// Graph mode: a filter graph renders the movie and the library drives it through the graph's
// control interfaces.
#pragma once

#include <krvid10n.h>

namespace kmm {

// Makes a filter graph, renders the file named `wideName` into it and fills the handle's graph
// fields, size, length and flags; its events go to the calling thread's event window. 1, or the
// load's result code with the handle's graph fields cleared. Caller's thread.
int32_t buildGraph(const WCHAR* wideName, MovieHandle* handle);

// Fills the handle from a graph already built around a source filter (a movie from memory):
// size, length, MH_OPEN and the event window, as buildGraph does after rendering. Takes over the
// graph and control references already in the handle. Always 1.
int32_t adoptRenderedGraph(MovieHandle* handle);

// Sets the video window's caption from an ANSI string (at most 260 characters with the
// terminator); false when it cannot be converted or set.
bool setGraphCaption(const MovieHandle* handle, const char* caption);

// Hides every video window of the graph, stops its notifications, detaches the video from the
// caller's windows and destroys the graph. The handle's graph fields are left for the caller to
// clear.
void releaseGraph(MovieHandle* handle);

}  // namespace kmm
