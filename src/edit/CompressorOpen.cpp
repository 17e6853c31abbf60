/*
 * Walks the video compressors by index, opens each in query mode to ask its description, and
 * returns the first match still open, closing the ones it passes over.
 */
#include "edit/CompressorOpen.h"

#include <host/kernel.h>
#include <strings.h>

namespace kmm {

namespace {

// The description as a character string; empty when it cannot be converted.
bool descriptionOf(const ICINFO& info, char (&text)[3 * 128 + 1]) {
    // At three bytes a character, the 128 of szDescription make 384, which leaves one byte for the
    // terminator.
    int made = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(info.szDescription), -1,
                                   text, sizeof text, nullptr, nullptr);
    if (made <= 0) text[0] = '\0';
    return made > 0;
}

}  // namespace

DWORD findIcmCompressorOpen(const char* name, HIC* compressor) {
    if (compressor) *compressor = nullptr;
    if (!name || !compressor) return kNoCompressor;
    ICINFO entry{};
    entry.dwSize = sizeof entry;
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &entry); ++i) {
        HIC hic = ICOpen(entry.fccType, entry.fccHandler, ICMODE_QUERY);
        // A listed compressor that cannot be opened is passed over and does not end the search.
        if (!hic) continue;
        ICINFO full{};
        full.dwSize = sizeof full;
        char text[3 * 128 + 1];
        if (ICGetInfo(hic, &full, sizeof full) != 0 && descriptionOf(full, text) &&
            strcasecmp(text, name) == 0) {
            *compressor = hic;
            return entry.fccHandler;
        }
        ICClose(hic);
    }
    return kNoCompressor;
}

}  // namespace kmm
