// The calling thread's compression options, the quality factor and the PCM format codes.
#include "edit/CompressionOptions.h"

#include <krkrn10n.h>

#include "frame/ThreadState.h"

namespace kmm {

bool isPcmFormatCode(int32_t code) {
    // The twelve wave capability flags: one bit from 1 to 2048.
    return code > 0 && code <= 2048 && (code & (code - 1)) == 0;
}

int32_t QualityFromFactor(int32_t factor) {
    if (factor == -1) return -1;
    // 64-bit, so factors far outside 2 .. 255 give a value instead of an overflow; inside the
    // range this is the 32-bit result (C++ division truncates toward zero).
    int64_t percent = (100 * (2 - static_cast<int64_t>(factor))) / 253 + 100;
    return static_cast<int32_t>(percent);
}

WAVEFORMATEX* pcmFormatFromCode(int32_t code) {
    auto* format = static_cast<WAVEFORMATEX*>(KrMemAllocZeroed(sizeof(WAVEFORMATEX), 1));
    if (!format) return nullptr;
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->cbSize = 0;
    if (!isPcmFormatCode(code)) return format;
    // Bit i of the code: 11025 << (i / 4) Hz, stereo for odd i, 16 bits when i mod 4 is 2 or 3.
    int bit = 0;
    while ((code >> bit) != 1) ++bit;
    const WORD channels = (bit % 2) ? 2 : 1;
    const WORD bits = ((bit / 2) % 2) ? 16 : 8;
    format->nChannels = channels;
    format->nSamplesPerSec = 11025u << (bit / 4);
    format->wBitsPerSample = bits;
    format->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    return format;
}

}  // namespace kmm

extern "C" KMM_API int K_MMSetCompressionOpts(const CompressionOptions* options) {
    kmm::ThreadState* state = kmm::currentThreadState();
    if (!state) return RC_NO_MEMORY;
    if (!options) {
        state->compressionOptions = CompressionOptions{-1, -1, -1, -1};
        return RC_OK;
    }
    if (options->quality != -1 && (options->quality < 2 || options->quality > 255))
        return RC_INVALID_PARAM;
    if (options->audioFormat != -1 && !kmm::isPcmFormatCode(options->audioFormat))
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
