// One read of the request engine: queued by request(), served by the worker and handed back by
// waitForNext(), or served at once on the caller's thread for a synchronous read.
#pragma once

#include <host/vfwmsgs.h>

#include "memsource/ByteStream.h"

namespace kmm {

class ReadRequestEngine;

struct ReadRequest {
    ReadRequestEngine* engine = nullptr;
    ByteStream* byteSource = nullptr;
    LONGLONG start = 0;
    BOOL aligned = FALSE;
    // Bytes wanted; the count actually read once a read came up short.
    LONG byteCount = 0;
    BYTE* buffer = nullptr;
    // Handed back with the result: the pin passes its media sample and the parser's value.
    void* context = nullptr;
    DWORD_PTR user = 0;
    // Still VFW_E_TIMEOUT for a request that a flush took back before it ran.
    HRESULT outcome = VFW_E_TIMEOUT;

    // Positions the stream and reads, under the stream's lock: S_OK, S_FALSE for a short read
    // or a start outside the data (then nothing is read and byteCount stays as asked), or the
    // stream's failure. The status is also left in outcome. *positioned (when given) tells
    // whether the start was inside the data.
    HRESULT serve(bool* positioned = nullptr);
};

}  // namespace kmm
