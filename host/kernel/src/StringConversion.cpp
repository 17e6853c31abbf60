// Conversion between the multibyte code pages and UTF-16. The ANSI and OEM code pages are UTF-8
// here, so all three code pages this host knows convert the same way.
//
// Invalid input becomes U+FFFD, one for each maximal ill-formed subsequence (as Unicode
// recommends), unless the caller asks for an error instead.
#include <host/kernel.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Converts text between UTF-8 and UTF-16 in both directions, one character at a time. Each
// direction checks its arguments, then loops: decode a code point, replace it or fail if it is
// ill-formed, encode it and count the units. A destination size of 0 runs the same loop without
// storing, so the result is the size needed. A failure returns 0 with the last error set, and
// earlier characters may already be in the destination. A terminator is written only when it was
// part of the counted input.
constexpr char32_t kReplacement = 0xFFFD;

bool isKnownCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

// Decodes one character from s[0, n), n > 0. Returns the bytes it used; for ill-formed input
// `valid` is false and the count covers the maximal ill-formed subsequence.
size_t decodeUtf8(const unsigned char* s, size_t n, char32_t& cp, bool& valid) {
    // Set first so that every early return reports ill-formed input. In that case `cp` may be
    // unset or partial and must not be used.
    valid = false;
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        cp = lead;
        valid = true;
        return 1;
    }
    size_t trail;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        // F0 90 80 80 is U+10000; a smaller second byte would be an overlong form.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0 and C1 (overlong ASCII) and F5 and up (beyond U+10FFFF)
        // cannot start a character, so each is a bad subsequence of its own.
        return 1;
    }
    // Keeps the payload bits of the lead: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3 trailing bytes. E2
    // 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
    cp = lead & (0x3F >> trail);
    for (size_t i = 1; i <= trail; ++i) {
        // Input cut off inside a character: the bytes so far form one ill-formed subsequence.
        if (i >= n) return i;
        const unsigned char b = s[i];
        const bool ok = i == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
        // The offending byte is not counted, so the next call decodes it afresh: E2 41 gives
        // U+FFFD and then 'A'. The count is at least 1, which keeps the caller's loop moving.
        if (!ok) return i;
        cp = (cp << 6) | (b & 0x3F);
    }
    valid = true;
    return trail + 1;
}

size_t utf16Length(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool isHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Needs room for four bytes and a code point up to 0x10FFFF that is no surrogate; the caller
// replaces lone surrogates first. 0x20AC becomes E2 82 AC.
int encodeUtf8(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                   int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    if (!isKnownCodePage(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A null destination is accepted only together with size 0, the size query.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: up to and including the terminator.
    const size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    // Each input byte yields at most one UTF-16 unit (four bytes give two), so this check also
    // keeps the result within int.
    if (length > INT_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool strict = dwFlags & MB_ERR_INVALID_CHARS;
    const auto* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    size_t written = 0;
    for (size_t i = 0; i < length;) {
        char32_t cp;
        bool valid;
        i += decodeUtf8(in + i, length - i, cp, valid);
        if (!valid) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacement;
        }
        const size_t units = cp > 0xFFFF ? 2 : 1;
        if (cchWideChar > 0) {
            // Checked for the whole character, so a surrogate pair is never stored by half.
            if (written + units > static_cast<size_t>(cchWideChar)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (units == 2) {
                // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the
                // lower ten, 0x200, give DE00.
                lpWideCharStr[written] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                lpWideCharStr[written + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                lpWideCharStr[written] = static_cast<WCHAR>(cp);
            }
        }
        written += units;
    }
    return static_cast<int>(written);
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                   int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                   LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!isKnownCodePage(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // UTF-8 represents every character, so there is no default character to use or report.
    if (lpDefaultChar || lpUsedDefaultChar || !lpWideCharStr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length =
        cchWideChar == -1 ? utf16Length(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    const bool strict = dwFlags & WC_ERR_INVALID_CHARS;
    auto* out = reinterpret_cast<unsigned char*>(lpMultiByteStr);
    size_t written = 0;
    for (size_t i = 0; i < length;) {
        char32_t cp = lpWideCharStr[i++];
        // The index is already past the first unit, so the length test stops a read beyond the
        // input; a high surrogate at the very end counts as unpaired.
        if (isHighSurrogate(cp) && i < length && isLowSurrogate(lpWideCharStr[i])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the second unit is consumed
            // here.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i++] - 0xDC00);
        } else if (isHighSurrogate(cp) || isLowSurrogate(cp)) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacement;
        }
        unsigned char bytes[4];
        const int count = encodeUtf8(cp, bytes);
        if (cbMultiByte > 0) {
            // A character is stored whole or not at all, so the output never ends inside a UTF-8
            // sequence.
            if (written + count > static_cast<size_t>(cbMultiByte)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(out + written, bytes, count);
        }
        written += count;
        // One unit can grow to three bytes, so an input length within int does not bound the
        // output here.
        if (written > INT_MAX) {
            // Only a size question can get here: the answer would not fit the return value.
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return static_cast<int>(written);
}
