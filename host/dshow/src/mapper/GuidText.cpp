/*
 * Converts class ids between binary and braced narrow text by way of the wide-character COM calls,
 * and flattens UTF-16 names to ASCII.
 */
#include "mapper/GuidText.h"

#include <host/objbase.h>

std::string guidText(REFGUID guid) {
    OLECHAR wide[40];
    int n = StringFromGUID2(guid, wide, 40);
    std::string out;
    // n counts the terminating null, so 39 gives 38 characters, and a result of 0 gives an empty
    // string.
    for (int i = 0; i + 1 < n; ++i) out.push_back(static_cast<char>(wide[i]));
    return out;
}

bool guidFromText(const std::string& text, GUID* guid) {
    if (text.size() != 38) return false;
    OLECHAR wide[39];
    for (size_t i = 0; i < 38; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    wide[38] = 0;
    return SUCCEEDED(CLSIDFromString(wide, guid));
}

std::string narrowText(const std::u16string& text) {
    // Names are ASCII in practice; anything else becomes '?' rather than a broken byte sequence.
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}
