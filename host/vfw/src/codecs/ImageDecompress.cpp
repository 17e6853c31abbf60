// ICImageDecompress: one picture through a codec into a new packed DIB in global memory.
#include <host/kernel.h>
#include <host/vcm.h>

#include <cstring>
#include <vector>

#include "frames/DibLayout.h"

using namespace host::vfw;

namespace {

// Closes a codec the call opened itself; a caller's codec stays open.
class LocatedCodec {
  public:
    LocatedCodec(HIC given, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
        : hic_(given), owned_(given == nullptr) {
        if (owned_) {
            // A compressed picture names its codec in biCompression; BI_RGB names none.
            DWORD handler = in->biCompression > BI_PNG ? in->biCompression : 0;
            hic_ = ICLocate(ICTYPE_VIDEO, handler, const_cast<BITMAPINFOHEADER*>(in),
                            const_cast<BITMAPINFOHEADER*>(out), ICMODE_DECOMPRESS);
        }
    }
    ~LocatedCodec() {
        if (owned_ && hic_ != nullptr) ICClose(hic_);
    }
    LocatedCodec(const LocatedCodec&) = delete;
    LocatedCodec& operator=(const LocatedCodec&) = delete;
    HIC get() const { return hic_; }

  private:
    HIC hic_;
    bool owned_;
};

// A 40-byte header that states its image size and table size, then the table (only at 8 bits or
// fewer: a table above that is a palette hint the packed DIB does without).
std::vector<uint8_t> normalised(const BITMAPINFOHEADER& h) {
    DWORD entries = h.biBitCount <= 8 ? dib::colourEntries(h) : 0;
    std::vector<uint8_t> format(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD));
    BITMAPINFOHEADER out = h;
    out.biSize = sizeof(BITMAPINFOHEADER);
    out.biSizeImage = static_cast<DWORD>(dib::imageBytes(h));
    out.biClrUsed = entries;
    std::memcpy(format.data(), &out, sizeof out);
    std::memcpy(format.data() + sizeof out, reinterpret_cast<const uint8_t*>(&h) + h.biSize,
                entries * sizeof(RGBQUAD));
    return format;
}

// The caller's output format, or the codec's own for the input.
bool outputFormat(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* wanted,
                  std::vector<uint8_t>& format) {
    std::vector<uint8_t> proposed;
    if (wanted == nullptr) {
        LONG size = ICDecompressGetFormatSize(hic, const_cast<BITMAPINFOHEADER*>(in));
        if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return false;
        proposed.resize(static_cast<size_t>(size));
        if (ICDecompressGetFormat(hic, const_cast<BITMAPINFOHEADER*>(in), proposed.data()) !=
            ICERR_OK)
            return false;
        wanted = reinterpret_cast<const BITMAPINFOHEADER*>(proposed.data());
        if (dib::formatBytes(*wanted) > proposed.size()) return false;
    }
    if (!dib::plausible(*wanted) || !dib::isRgb(*wanted)) return false;
    format = normalised(*wanted);
    return true;
}

}  // namespace

static HANDLE imageDecompress(HIC hic, UINT uiFlags, LPBITMAPINFO lpbiIn, LPVOID lpBits,
                              LPBITMAPINFO lpbiOut) {
    if (lpbiIn == nullptr || !dib::plausible(lpbiIn->bmiHeader)) return nullptr;
    if (lpbiOut != nullptr && !dib::plausible(lpbiOut->bmiHeader)) return nullptr;
    const BITMAPINFOHEADER* in = &lpbiIn->bmiHeader;
    const BITMAPINFOHEADER* wanted = lpbiOut ? &lpbiOut->bmiHeader : nullptr;
    const void* bits = lpBits ? lpBits : dib::bitsOf(in);

    LocatedCodec codec(hic, in, wanted);
    if (codec.get() == nullptr) return nullptr;
    std::vector<uint8_t> format;
    if (!outputFormat(codec.get(), in, wanted, format)) return nullptr;
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(format.data());

    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, format.size() + out->biSizeImage);
    if (memory == nullptr) return nullptr;
    auto* dibBytes = static_cast<uint8_t*>(GlobalLock(memory));
    std::memcpy(dibBytes, format.data(), format.size());
    auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(dibBytes);
    bool ok = ICDecompressBegin(codec.get(), in, outHeader) == ICERR_OK;
    if (ok) {
        DWORD r = ICDecompress(codec.get(), 0, const_cast<BITMAPINFOHEADER*>(in),
                               const_cast<void*>(bits), outHeader, dibBytes + format.size());
        if (r == static_cast<DWORD>(ICERR_DONTDRAW)) {
            // A decoder with delay holds the picture back until it hears there is no more.
            BITMAPINFOHEADER end = *in;
            end.biSizeImage = 0;
            r = ICDecompress(codec.get(), 0, &end, const_cast<void*>(bits), outHeader,
                             dibBytes + format.size());
        }
        ok = r == ICERR_OK;
        ICDecompressEnd(codec.get());
    }
    GlobalUnlock(memory);
    if (!ok) {
        GlobalFree(memory);
        return nullptr;
    }
    return memory;
}

extern "C" HANDLE WINAPI ICImageDecompress(HIC hic, UINT uiFlags, LPBITMAPINFO lpbiIn,
                                           LPVOID lpBits, LPBITMAPINFO lpbiOut) {
    // Memory that runs out (a huge picture) fails the call; nothing is thrown past it.
    try {
        return imageDecompress(hic, uiFlags, lpbiIn, lpBits, lpbiOut);
    } catch (...) {
        return nullptr;
    }
}
