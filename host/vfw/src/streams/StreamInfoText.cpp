/*
 * Converts stream and file information records between their narrow and wide forms. Each record
 * function copies the bytes ahead of the name in one block, then passes the name through the text
 * converters, which go by way of a UTF-8 std::string. The fixed fields are zeroed before they are
 * filled, so a short or failed conversion still leaves a terminated name.
 */
#include "streams/StreamInfoText.h"

#include <host/kernel.h>

#include <cstring>
#include <vector>

namespace host::vfw {

namespace {

// The longest prefix of `text` that is whole UTF-8 characters and at most `max` bytes.
size_t wholeCharacters(const std::string& text, size_t max) {
    // If the byte after the cut is a continuation byte, the cut splits a character and moves back.
    // With 62 ASCII letters and a two-byte character, max 63 gives 62.
    size_t n = std::min(text.size(), max);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

void textToWide(const std::string& text, WCHAR (&out)[64]) {
    std::memset(out, 0, sizeof out);
    if (text.empty()) return;
    // A failed conversion may leave partial output, so it goes here and out is written only on
    // success.
    WCHAR wide[64] = {};
    // Fewer than 64 UTF-16 units: shorten the text until it converts.
    for (size_t n = wholeCharacters(text, 63 * 3); n > 0; n = wholeCharacters(text, n - 1)) {
        int got = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(n), wide, 63);
        if (got > 0) {
            std::memcpy(out, wide, sizeof(WCHAR) * static_cast<size_t>(got));
            return;
        }
    }
}

void textToNarrow(const std::string& text, char (&out)[64]) {
    std::memset(out, 0, sizeof out);
    size_t n = wholeCharacters(text, 63);
    std::memcpy(out, text.data(), n);
}

std::string wideToText(const WCHAR* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n]) ++n;
    if (n == 0) return std::string();
    // The first call only measures; the explicit length n keeps the terminator out of the count.
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    return out;
}

// The block copies below rely on these equal offsets.
static_assert(offsetof(AVISTREAMINFOW, szName) == offsetof(AVISTREAMINFOA, szName),
              "the records differ only in the name");
static_assert(offsetof(AVIFILEINFOW, szFileType) == offsetof(AVIFILEINFOA, szFileType),
              "the records differ only in the name");

void streamInfoToNarrow(const AVISTREAMINFOW& in, AVISTREAMINFOA& out) {
    std::memcpy(&out, &in, offsetof(AVISTREAMINFOA, szName));
    textToNarrow(wideToText(in.szName, 64), out.szName);
}

void streamInfoToWide(const AVISTREAMINFOA& in, AVISTREAMINFOW& out) {
    std::memcpy(&out, &in, offsetof(AVISTREAMINFOA, szName));
    textToWide(std::string(in.szName, strnlen(in.szName, 64)), out.szName);
}

void fileInfoToNarrow(const AVIFILEINFOW& in, AVIFILEINFOA& out) {
    std::memcpy(&out, &in, offsetof(AVIFILEINFOA, szFileType));
    textToNarrow(wideToText(in.szFileType, 64), out.szFileType);
}

}  // namespace host::vfw
