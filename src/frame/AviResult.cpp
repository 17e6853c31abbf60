/*
 * Maps an AVI failure onto the library's smaller set of codes through one switch, so several
 * errors share a result and the exact cause cannot be recovered from it.
 */
#include "frame/AviResult.h"

namespace kmm {

namespace {
// Not an AVI error, but the AVI layer hands it on when no file handler is registered.
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154L);
}  // namespace

int32_t resultFromAviError(HRESULT error) {
    // Tests the sign rather than zero, so success codes other than 0 also give RC_OK.
    if (SUCCEEDED(error)) return RC_OK;
    switch (error) {
        case AVIERR_MEMORY:
            return RC_NO_MEMORY;
        case AVIERR_FILEWRITE:
            return RC_FILE_WRITE;
        case AVIERR_FILEREAD:
        case AVIERR_READONLY:
            return RC_FILE_READ;
        case AVIERR_UNSUPPORTED:
        case AVIERR_BADFORMAT:
        // Without a handler the file's contents cannot be interpreted, so this counts as a bad
        // format.
        case kClassNotRegistered:
            return RC_BAD_FORMAT;
        case AVIERR_BADFLAGS:
        case AVIERR_BADPARAM:
        case AVIERR_BADHANDLE:
            return RC_INVALID_PARAM;
        case AVIERR_FILEOPEN:
            return RC_FILE_OPEN;
        case AVIERR_USERABORT:
            return RC_USER_ABORT;
        case AVIERR_COMPRESSOR:
        case AVIERR_NOCOMPRESSOR:
        case AVIERR_CANTCOMPRESS:
            return RC_COMPRESSOR;
        case AVIERR_BUFFERTOOSMALL:
            return RC_BUFFER_TOO_SMALL;
        default:
            return RC_FAIL;
    }
}

}  // namespace kmm
