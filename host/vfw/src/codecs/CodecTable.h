// The installed codecs: one row per codec, each with what ICInfo reports about it and how an
// instance of it is made. The rows come from the codec families (one file each) and, for
// decompression only, from the four-character codes the FFmpeg libraries know in AVI files.
#pragma once

#include <host/vcm.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

    // out null: whether the codec compresses `in` at all.
    virtual LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    virtual LRESULT compressFormatSize(const BITMAPINFOHEADER* in) { return ICERR_UNSUPPORTED; }
    virtual LRESULT compressFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    virtual LRESULT compressSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    virtual LRESULT compressFramesInfo(const ICCOMPRESSFRAMES& info) { return ICERR_UNSUPPORTED; }
    virtual LRESULT compressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
        return ICERR_UNSUPPORTED;
    }
    virtual LRESULT compress(const ICCOMPRESS& frame) { return ICERR_UNSUPPORTED; }
    virtual LRESULT compressEnd() { return ICERR_UNSUPPORTED; }

    // Writes the value and answers ICERR_OK, or ICERR_UNSUPPORTED.
    virtual LRESULT defaultQuality(DWORD& quality) { return ICERR_UNSUPPORTED; }
    virtual LRESULT defaultKeyFrameRate(DWORD& rate) { return ICERR_UNSUPPORTED; }
};

struct CodecEntry {
    DWORD fccType = 0;
    DWORD fccHandler = 0;
    std::vector<DWORD> aliases;  // other handler codes the codec decompresses (and opens by)
    DWORD flags = 0;             // VIDCF_*
    DWORD version = 0;
    std::u16string name;         // at most 15 characters are reported
    std::u16string description;  // at most 127
    std::u16string driver;
    // The ICMODE_ values it opens in, as bits (1 << mode).
    unsigned modes = 0;
    std::function<std::unique_ptr<CodecInstance>(UINT mode)> open;

    bool handles(DWORD handler) const;
};

constexpr unsigned modeBit(UINT mode) {
    return 1u << mode;
}

constexpr unsigned kDecompressModes =
    modeBit(ICMODE_DECOMPRESS) | modeBit(ICMODE_FASTDECOMPRESS) | modeBit(ICMODE_QUERY);
constexpr unsigned kAllModes =
    kDecompressModes | modeBit(ICMODE_COMPRESS) | modeBit(ICMODE_FASTCOMPRESS);

// Made once, on first use, and never changed: safe to read from any thread.
std::span<const CodecEntry> installedCodecs();

// Handler codes compare without regard to the case of their letters ('dib ' is 'DIB ').
bool sameHandler(DWORD a, DWORD b);

}  // namespace host::vfw
