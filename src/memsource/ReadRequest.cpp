/*
 * Carries out one read with the stream locked from positioning to reading, so that no other
 * thread's request can move the position in between.
 */
#include "memsource/ReadRequest.h"

namespace kmm {

HRESULT ReadRequest::serve(bool* positioned) {
    byteSource->lockStream();
    HRESULT status = S_FALSE;
    const bool inside = byteSource->setPosition(start) == 0;
    if (inside) {
        DWORD got = 0;
        status = byteSource->read(buffer, static_cast<DWORD>(byteCount), aligned, &got);
        if (SUCCEEDED(status)) {
            if (got != static_cast<DWORD>(byteCount)) {
                // With 100 bytes asked for and 40 left, byteCount becomes 40.
                byteCount = static_cast<LONG>(got);
                status = S_FALSE;
            } else {
                status = S_OK;
            }
        }
    }
    byteSource->unlockStream();
    if (positioned) {
        *positioned = inside;
    }
    outcome = status;
    return status;
}

}  // namespace kmm
