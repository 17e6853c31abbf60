// No exception crosses a platform function: `body` runs, and anything it throws (only memory
// running out, in practice) becomes `onError`.
#pragma once

namespace host::audio {

template <class Result, class Body>
Result guarded(Result onError, Body body) {
    try {
        return body();
    } catch (...) {
        return onError;
    }
}

}  // namespace host::audio
