/*
 * Builds a name that no file bears from the system's own unique names. The shorter overloads fill
 * in the default prefix "KR" or the temporary folder and end in the last one, which does the work.
 * That one lets the system create a placeholder, swaps its extension and tests whether the result
 * is free.
 */
#include "frame/TempFileName.h"

#include <cstring>
#include <string>
#include <vector>

namespace kmm {

namespace {
// Placeholders are kept until a free name turns up, so each attempt gets a new number.
constexpr int kAttempts = 16;
}  // namespace

bool makeTempFileName(const char* extension, char (&name)[MAX_PATH]) {
    return makeTempFileName("KR", extension, name);
}

bool makeTempFileName(const char* prefix, const char* extension, char (&name)[MAX_PATH]) {
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    // For a buffer that is too small GetTempPathA returns the size it needs, not 0, so both ends
    // are tested.
    if (length == 0 || length >= MAX_PATH) return false;
    return makeTempFileNameIn(folder, prefix, extension, name);
}

bool makeTempFileNameIn(const char* folder, const char* extension, char (&name)[MAX_PATH]) {
    return makeTempFileNameIn(folder, "KR", extension, name);
}

bool makeTempFileNameIn(const char* folder, const char* prefix, const char* extension,
                        char (&name)[MAX_PATH]) {
    std::vector<std::string> placeholders;
    bool found = false;
    for (int attempt = 0; attempt < kAttempts && !found; ++attempt) {
        char candidate[MAX_PATH];
        if (GetTempFileNameA(folder, prefix, 0, candidate) == 0) break;
        placeholders.emplace_back(candidate);
        size_t size = strlen(candidate);
        if (size < 3) break;
        // Exactly three bytes are read from extension: with "wav", KR1A2B.tmp becomes KR1A2B.wav,
        // and the length stays the same.
        memcpy(candidate + size - 3, extension, 3);
        if (GetFileAttributesA(candidate) == INVALID_FILE_ATTRIBUTES) {
            memcpy(name, candidate, size + 1);
            found = true;
        }
    }
    // Deleted after success and failure alike.
    for (const std::string& placeholder : placeholders) DeleteFileA(placeholder.c_str());
    return found;
}

}  // namespace kmm
