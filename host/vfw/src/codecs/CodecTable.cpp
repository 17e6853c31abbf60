// The table of installed codecs.
#include "codecs/CodecTable.h"

#include "codecs/DibCodec.h"

namespace host::vfw {
namespace {

constexpr unsigned kDecompressModes =
    modeBit(ICMODE_DECOMPRESS) | modeBit(ICMODE_FASTDECOMPRESS) | modeBit(ICMODE_QUERY);

const CodecEntry kCodecs[] = {
    {ICTYPE_VIDEO, mmioFOURCC('D', 'I', 'B', ' '), 0, 0x00010000, u"DIB",
     u"Uncompressed DIB (full frames)", u"krhost", kDecompressModes, openDibCodec},
};

}  // namespace

std::span<const CodecEntry> installedCodecs() {
    return kCodecs;
}

bool sameHandler(DWORD a, DWORD b) {
    // ASCII only: a four-character code is bytes, not text in the current locale.
    auto lower = [](DWORD c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (int shift = 0; shift < 32; shift += 8) {
        if (lower((a >> shift) & 0xFF) != lower((b >> shift) & 0xFF)) return false;
    }
    return true;
}

}  // namespace host::vfw
