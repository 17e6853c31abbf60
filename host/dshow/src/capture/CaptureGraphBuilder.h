// The capture graph builder (CLSID_CaptureGraphBuilder, ICaptureGraphBuilder): builds the parts
// of a graph that write a file, over a filter graph it is given or makes.
//
// SetOutputFileName adds the AVI multiplexer and the File Writer for the file and connects them.
// RenderStream takes one stream not yet routed from a source (a pin, or a filter: a file source
// gets the splitter its file needs, found through the mapper) to the sink, through the
// compressor when one is given (with the decoders the compressor needs in between, found by the
// graph's intelligent connection) or as it is when not; video streams are tried before audio
// ones. A capture pin category names pins no filter here has: E_INVALIDARG.
//
// Every method may be called from any thread; the builder's graph is guarded by a lock of its
// own, and building runs under the graph's lock.
#pragma once

#include <host/strmif.h>

HRESULT createCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** out);
