// Task memory is the C heap: blocks from any thread may be freed on any other.
#include <host/com.h>

#include <cstdlib>

extern "C" LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // A zero-byte request still gives a block the caller can free.
    return std::malloc(cb ? cb : 1);
}

extern "C" LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

extern "C" void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}
