// Temporary graph files: a filter graph written by its own IPersistStream into the stream
// "ActiveMovieGraph" of a structured-storage file named "K_….GRF" in the temporary folder, from
// which a filter graph's RenderFile loads the same graph again.
#pragma once

#include <host/dshow.h>

#include <memory>

namespace kmm {

constexpr int kGraphFileNameChars = 260;

struct KernelMemoryFree {
    void operator()(void* block) const;
};
// A wide name of at most 260 characters in the imaging kernel's memory.
using GraphFileName = std::unique_ptr<WCHAR[], KernelMemoryFree>;

// Writes `graph` into a new temporary graph file and returns its name. Null when no name can be
// made, when the graph cannot save itself (no IPersistStream) or when the file cannot be written;
// no file is left behind then. A graph file that could not be written would restore nothing, so
// it is never handed out as if it held the graph.
GraphFileName SaveGraphToTempFile(IGraphBuilder* graph);

// Deletes the file (a null name does nothing).
void DeleteTempFile(const WCHAR* wideName);

}  // namespace kmm
