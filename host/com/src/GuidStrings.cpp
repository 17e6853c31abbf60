// Class and interface identifiers as text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <host/objbase.h>

namespace {

// Converts GUIDs to and from their braced text by way of a 16-byte array that holds each numeric
// field most significant byte first. Formatting runs through toBytes and StringFromGUID2, which
// allocString wraps to return task memory; parsing runs through parse and fromBytes. Both
// directions use the same position tables, so a change to a table affects both.
constexpr int guidChars = 38;

// Where each byte's two digits stand in the text, in the order of the GUID's fields as numbers:
// Data1 (4 bytes), Data2, Data3 (2 each), Data4 (8).
constexpr int digitAt[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
constexpr int dashAt[4] = {9, 14, 19, 24};

void toBytes(const GUID& g, BYTE out[16]) {
    // Shifting, rather than copying memory, keeps the text independent of the machine's byte
    // order: Data1 0x12345678 gives 12, 34, 56, 78.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(g.Data1 >> (24 - 8 * i));
    out[4] = static_cast<BYTE>(g.Data2 >> 8);
    out[5] = static_cast<BYTE>(g.Data2);
    out[6] = static_cast<BYTE>(g.Data3 >> 8);
    out[7] = static_cast<BYTE>(g.Data3);
    for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

GUID fromBytes(const BYTE b[16]) {
    GUID g{};
    g.Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
    g.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

int hexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

bool parse(LPCOLESTR text, GUID& out) {
    // Exactly 38 characters: stop at the first zero so that a short string is never read past.
    int length = 0;
    while (length <= guidChars && text[length]) ++length;
    // A text that is too long stops the count at 39, so it fails here just as a short one does.
    // Past this check every fixed position read below lies inside the string.
    if (length != guidChars || text[0] != u'{' || text[guidChars - 1] != u'}') return false;
    for (int at : dashAt)
        if (text[at] != u'-') return false;
    BYTE bytes[16];
    for (int i = 0; i < 16; ++i) {
        int high = hexValue(text[digitAt[i]]);
        int low = hexValue(text[digitAt[i] + 1]);
        if (high < 0 || low < 0) return false;
        // The digits 'a' and '7' give 10 << 4 | 7, which is 0xA7.
        bytes[i] = static_cast<BYTE>(high << 4 | low);
    }
    // Assigned only once every digit has passed, so a refused text leaves the caller's GUID
    // unchanged.
    out = fromBytes(bytes);
    return true;
}

HRESULT allocString(REFGUID guid, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((guidChars + 1) * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    // The block holds exactly the 39 characters required, so this call cannot return 0 and its
    // result needs no check.
    StringFromGUID2(guid, *out, guidChars + 1);
    return S_OK;
}

}  // namespace

extern "C" int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < guidChars + 1) return 0;
    static const char digits[] = "0123456789ABCDEF";
    BYTE bytes[16];
    toBytes(rguid, bytes);
    lpsz[0] = u'{';
    for (int at : dashAt) lpsz[at] = u'-';
    for (int i = 0; i < 16; ++i) {
        // Byte 0xA7 writes digits[10], 'A', here and digits[7], '7', in the next position.
        lpsz[digitAt[i]] = static_cast<OLECHAR>(digits[bytes[i] >> 4]);
        lpsz[digitAt[i] + 1] = static_cast<OLECHAR>(digits[bytes[i] & 15]);
    }
    lpsz[guidChars - 1] = u'}';
    lpsz[guidChars] = 0;
    return guidChars + 1;
}

extern "C" HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    return allocString(rclsid, lplpsz);
}

extern "C" HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) {
    return allocString(riid, lplpsz);
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // Program ids are not registered here, so only the braced form names a class.
    return parse(lpsz, *pclsid) ? S_OK : CO_E_CLASSSTRING;
}

extern "C" HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    if (!lpsz) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    return parse(lpsz, *lpiid) ? S_OK : E_INVALIDARG;
}
