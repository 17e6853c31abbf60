// The installed compressors of one kind as the system device enumerator lists them: the walk
// that both the compressor enumeration and the graph-mode save's compressor search make.
#pragma once

#include <host/devenum.h>

#include <functional>

namespace kmm {

enum class MonikerWalk {
    NoEnumerator,  // the system device enumerator cannot be created
    Done,          // the category was walked to its end, or the visitor stopped it
};

// Calls visit(moniker, friendly name in the ANSI code page) for every compressor of `category`
// in the enumerator's order, until it returns false. A compressor whose name cannot be read is
// skipped. An empty category is walked at once.
MonikerWalk forEachCompressor(const CLSID& category,
                              const std::function<bool(IMoniker*, const char*)>& visit);

}  // namespace kmm
