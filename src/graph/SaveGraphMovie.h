// The graph-mode save: the movie of an open graph-mode handle written to a new AVI file through
// the video and audio compressors named by their friendly names, with the calling thread's
// compression options on the compressors' output pins.
//
// The handle's own graph is rebuilt into a transcoding graph (its file sources, the compressors,
// the AVI multiplexer and the file writer), handed to a fresh filter graph through a temporary
// graph file and run there to its end; the handle is then reopened from a second temporary graph
// file holding the graph as it was. Both files are gone when the call returns, and the handle is
// open again on every path that changed its graph: every interface the handle held before is
// replaced. Caller's thread only; it blocks until the run ends and serves the messages sent to
// the thread's windows meanwhile.
#pragma once

#include <host/dshow.h>
#include <krvid10n.h>

namespace kmm {

// 1 saved. -5 when the graph cannot be written to a temporary graph file (no name, no
// IPersistStream, the file cannot be written); 0 when the capture graph builder cannot be made,
// cannot take the graph or cannot set up the output file; -251 when the transcoding run fails,
// does not end with S_OK, ends without EC_COMPLETE or is not run (no positive duration: nothing
// would be written); 0 when the imaging kernel's progress callback stops the run.
// A compressor name that matches nothing (exactly, case-sensitive) skips that pass.
int32_t SaveGraphMovie(const WCHAR* outputName, MovieHandle* handle,
                       const char* videoCompressorName, const char* audioCompressorName);

// Disconnects every pin of the graph and removes every filter that is not a file source.
void StripGraphToSources(IGraphBuilder* graph);

enum CompressorKind { kVideoCompressor = 0, kAudioCompressor = 1 };

// The first compressor of the kind whose friendly name equals `name` byte for byte, as a filter
// (a counted reference); null when none does.
IBaseFilter* FindCompressor(const char* name, CompressorKind kind);

// Renders every file source of the builder's graph through `compressor` (null: none) into the
// multiplexer. Results are not reported.
void RenderSourcesThrough(ICaptureGraphBuilder* builder, IBaseFilter* compressor,
                          IBaseFilter* multiplexer);

}  // namespace kmm
