/*
 * Walks the installed video codecs by index and returns the handler code of the first whose
 * description equals the name, ignoring case; 0 means no match.
 */
#include "edit/CompressorLookup.h"

#include <host/kernel.h>
#include <host/vfw.h>
#include <strings.h>

namespace kmm {

DWORD findIcmCompressor(const char* name) {
    if (!name || !*name) return 0;
    for (DWORD i = 0;; ++i) {
        ICINFO info{};
        info.dwSize = sizeof(info);
        if (!ICInfo(ICTYPE_VIDEO, i, &info)) return 0;
        HIC codec = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        if (!codec) continue;
        ICINFO full{};
        full.dwSize = sizeof(full);
        ICGetInfo(codec, &full, sizeof(full));
        // The description is wide; names compare in the ANSI code page (UTF-8 here).
        char description[sizeof(full.szDescription) * 2] = {};
        // The buffer has four bytes per 16-bit unit, and UTF-8 needs at most three.
        WideCharToMultiByte(CP_ACP, 0, full.szDescription, -1, description,
                            static_cast<int>(sizeof(description)) - 1, nullptr, nullptr);
        const bool match = strcasecmp(description, name) == 0;
        // Closed before the test, so a match does not leak the handle.
        ICClose(codec);
        if (match) return info.fccHandler;
    }
}

}  // namespace kmm
