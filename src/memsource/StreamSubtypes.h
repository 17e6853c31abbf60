// The stream types a movie held in memory is offered as. Its bytes carry no name, so the
// container is found by trial: the source offers one subtype after another, in this order,
// until the graph can render it.
#pragma once

#include <dshowbase/MediaTypes.h>
#include <host/uuids.h>

namespace kmm {

inline constexpr int kStreamSubtypeCount = 7;
inline constexpr const GUID* kStreamSubtypes[kStreamSubtypeCount] = {
    &MEDIASUBTYPE_Avi,        &MEDIASUBTYPE_MPEG1System,  &MEDIASUBTYPE_MPEG1Audio,
    &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG1VideoCD, &MEDIASUBTYPE_QTMovie,
    &MEDIASUBTYPE_WAVE,
};

// A byte stream of that subtype; the rest as an initialised record (fixed-size samples of one
// byte, no format).
inline void makeStreamType(const GUID& subtype, MediaTypeRecord* type) {
    type->reset();
    type->majortype = MEDIATYPE_Stream;
    type->subtype = subtype;
}

}  // namespace kmm
