// K_MMEnumCompressors: the installed video or audio compressors by name, as the system device
// enumerator lists them.
#include <krvid10n.h>

#include "edit/CompressorMonikers.h"

extern "C" KMM_API int K_MMEnumCompressors(int32_t kind, CompressorEnumCallback callback,
                                           uintptr_t userData) {
    if ((kind != COMPRESSOR_VIDEO && kind != COMPRESSOR_AUDIO) || !callback)
        return RC_INVALID_PARAM;
    const CLSID& category =
        kind == COMPRESSOR_VIDEO ? CLSID_VideoCompressorCategory : CLSID_AudioCompressorCategory;
    try {
        const kmm::MonikerWalk walk = kmm::forEachCompressor(
            category, [&](IMoniker*, const char* name) { return callback(name, userData) == 1; });
        return walk == kmm::MonikerWalk::NoEnumerator ? RC_FAIL : RC_OK;
    } catch (...) {
        return RC_FAIL;
    }
}
