// The layer's own view of an editable stream: which source stream and sample stand behind
// each of its samples. Frame readers decode every frame from its own source through it, and
// pasting one editable stream into another takes over its segments rather than nesting it.
#pragma once

#include <host/avifile.h>

#include <vector>

#include "streams/ComRef.h"
#include "streams/EditSegments.h"

namespace host::vfw {

DEFINE_GUID(IID_ISegmentSource, 0x6c1f7a52, 0x3e0b, 0x4d8a, 0x9b, 0x27, 0x41, 0xd5, 0x0e, 0x93,
            0xa8, 0x6f);

struct ISegmentSource : public IUnknown {
    // Samples [start, start + length) of the stream, as segments over its sources.
    virtual HRESULT segmentsOf(LONG start, LONG length, SegmentList& out) = 0;
    // The source and the source's sample behind sample `pos`, with a reference on the source.
    virtual HRESULT sourceOf(LONG pos, IAVIStream** source, LONG* sourcePos) = 0;
    // Each source once.
    virtual HRESULT sources(std::vector<ComRef<IAVIStream>>& out) = 0;
};

}  // namespace host::vfw
