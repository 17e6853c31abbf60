// Clearing a handle record.
#include <krvid10n.h>

#include <string.h>

// Zeroes the record without releasing anything it held, then sets these indices to -1, because 0
// names a real stream.
extern "C" KMM_API int K_MMInit(MovieHandle* handle) {
    if (!handle) return RC_INVALID_PARAM;
    memset(handle, 0, sizeof(*handle));
    handle->activeVideoStream = -1;
    handle->activeAudioStream = -1;
    handle->firstVideoStream = -1;
    handle->firstAudioStream = -1;
    return RC_OK;
}
