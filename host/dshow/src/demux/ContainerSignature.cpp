#include "ContainerSignature.h"

#include <string.h>

#include <string_view>

namespace host::demux {
namespace {

bool startsWith(const uint8_t* head, size_t size, size_t at, std::string_view text) {
    return size >= at + text.size() && memcmp(head + at, text.data(), text.size()) == 0;
}

// Major brands of still pictures and raw camera files that share the box layout: their own
// readers are found by the probe.
bool pictureBrand(const uint8_t* brand) {
    static const char* const kPictures[] = {"jp2 ", "jpx ", "jpm ", "heic", "heix", "heim", "heis",
                                            "hevc", "hevx", "mif1", "msf1", "avif", "avis", "crx "};
    for (const char* picture : kPictures)
        if (memcmp(brand, picture, 4) == 0) return true;
    return false;
}

// The document type of an EBML header that lies wholly within `size` bytes, or empty.
std::string_view ebmlDocType(const uint8_t* head, size_t size) {
    // The header's elements are short; its DocType (0x4282) is looked for as an element whose
    // one-byte size and text fit.
    for (size_t i = 4; i + 3 <= size; ++i) {
        if (head[i] != 0x42 || head[i + 1] != 0x82) continue;
        const uint8_t length = head[i + 2];
        if ((length & 0x80) == 0) continue;  // only one-byte sizes are expected here
        const size_t n = length & 0x7F;
        if (i + 3 + n > size) return {};
        return std::string_view(reinterpret_cast<const char*>(head + i + 3), n);
    }
    return {};
}

}  // namespace

const char* containerBySignature(const uint8_t* head, size_t size) {
    if (!head) return nullptr;
    if (startsWith(head, size, 4, "ftyp") && size >= 12 && !pictureBrand(head + 8)) return "mov";
    if (size >= 4 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) {
        std::string_view type = ebmlDocType(head, size);
        if (type == "matroska" || type == "webm") return "matroska";
        return nullptr;
    }
    if (startsWith(head, size, 0, "RIFF") && startsWith(head, size, 8, "AVI ")) return "avi";
    if (startsWith(head, size, 0, "RIFF") && startsWith(head, size, 8, "WAVE")) return "wav";
    if (startsWith(head, size, 0, "OggS") && size >= 6 && head[4] == 0) return "ogg";
    if (startsWith(head, size, 0, "fLaC")) return "flac";
    return nullptr;
}

}  // namespace host::demux
