// The calling thread's compression options.
#include <krvid10n.h>

#include "frame/ThreadState.h"

namespace {

bool isPcmFormatCode(int32_t code) {
    // The twelve wave capability flags: one bit from 1 to 2048.
    return code > 0 && code <= 2048 && (code & (code - 1)) == 0;
}

}  // namespace

extern "C" KMM_API int K_MMSetCompressionOpts(const CompressionOptions* options) {
    kmm::ThreadState* state = kmm::currentThreadState();
    if (!state) return RC_NO_MEMORY;
    if (!options) {
        state->compressionOptions = CompressionOptions{-1, -1, -1, -1};
        return RC_OK;
    }
    if (options->quality != -1 && (options->quality < 2 || options->quality > 255))
        return RC_INVALID_PARAM;
    if (options->audioFormat != -1 && !isPcmFormatCode(options->audioFormat))
        return RC_INVALID_PARAM;
    state->compressionOptions = *options;
    return RC_OK;
}

extern "C" KMM_API int K_MMGetCompressionOpts(CompressionOptions* options) {
    if (!options) return RC_INVALID_PARAM;
    kmm::ThreadState* state = kmm::currentThreadState();
    if (!state) return RC_NO_MEMORY;
    *options = state->compressionOptions;
    return RC_OK;
}
