// The installed codecs: one row per codec, each with what ICInfo reports about it and how an
// instance of it is made. Adding a codec is adding a row to the table in CodecTable.cpp.
#pragma once

#include <host/vcm.h>

#include <memory>
#include <span>

namespace host::vfw {

// One open instance of a codec. Each method answers as the message of the same name does: an
// ICERR_ code, or a size where the message asks for one. A codec overrides what it can do.
// Formats arrive as the caller gave them (a header followed by its masks and colour table); the
// manager has checked that they are plausible. Calls on one instance never overlap.
class CodecInstance {
  public:
    virtual ~CodecInstance() = default;

    // out null: whether the codec decompresses `in` at all.
    virtual LRESULT decompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    // The bytes of the codec's preferred output format for `in` (header, masks, colour table).
    virtual LRESULT decompressFormatSize(const BITMAPINFOHEADER* in) { return ICERR_UNSUPPORTED; }
    // Writes that format into `out`, which has decompressFormatSize bytes.
    virtual LRESULT decompressFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    virtual LRESULT decompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    virtual LRESULT decompress(const ICDECOMPRESS& frame) { return ICERR_UNSUPPORTED; }
    virtual LRESULT decompressEnd() { return ICERR_UNSUPPORTED; }
};

struct CodecEntry {
    DWORD fccType;
    DWORD fccHandler;
    DWORD flags;  // VIDCF_*
    DWORD version;
    const char16_t* name;         // at most 15 characters
    const char16_t* description;  // at most 127
    const char16_t* driver;
    // The ICMODE_ values it opens in, as bits (1 << mode).
    unsigned modes;
    std::unique_ptr<CodecInstance> (*open)(UINT mode);
};

constexpr unsigned modeBit(UINT mode) {
    return 1u << mode;
}

std::span<const CodecEntry> installedCodecs();

// Handler codes compare without regard to the case of their letters ('dib ' is 'DIB ').
bool sameHandler(DWORD a, DWORD b);

}  // namespace host::vfw
