// Automation strings. Each block is [4 bytes unused][4-byte byte length][characters][null], so
// that the characters are 8-byte aligned and the length sits right before them.
#include <host/oleauto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = 8;

BSTR allocate(const OLECHAR* source, size_t chars) {
    // The length prefix is 32 bits of bytes: longer strings cannot be described.
    if (chars > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    const size_t bytes = chars * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const uint32_t length = static_cast<uint32_t>(bytes);
    std::memset(block, 0, kPrefix);
    std::memcpy(block + kPrefix - sizeof length, &length, sizeof length);
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (source)
        std::memcpy(text, source, bytes);
    else
        std::memset(text, 0, bytes);
    text[chars] = 0;
    return text;
}

uint32_t byteLength(BSTR s) {
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<unsigned char*>(s) - sizeof length, sizeof length);
    return length;
}

}  // namespace

extern "C" BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    size_t chars = 0;
    while (psz[chars]) ++chars;
    return allocate(psz, chars);
}

extern "C" BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return allocate(strIn, ui);
}

extern "C" void SysFreeString(BSTR bstrString) {
    if (!bstrString) return;
    std::free(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}

extern "C" UINT SysStringLen(BSTR pbstr) {
    return pbstr ? byteLength(pbstr) / sizeof(OLECHAR) : 0;
}

extern "C" UINT SysStringByteLen(BSTR bstr) {
    return bstr ? byteLength(bstr) : 0;
}
