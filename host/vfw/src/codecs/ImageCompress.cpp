// ICImageCompress: one picture through a compressor into a new global memory block that holds the
// compressed format and the compressed bytes.
#include <host/kernel.h>
#include <host/vcm.h>

#include <cstring>
#include <vector>

#include "frames/DibLayout.h"

using namespace host::vfw;

namespace {

// Runs a whole compression session for a single picture and returns the result as one block, the
// format followed directly by the data. CompressorFor supplies the codec, either the caller's or
// one located from the wanted output format, and closes only what it opened itself, on every way
// out including an exception. The format is settled next, because the query, the buffer size and
// the compression all depend on it. The exported function wraps this so that exceptions become a
// null handle.
class CompressorFor {
  public:
    CompressorFor(HIC given, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out)
        : hic_(given), owned_(given == nullptr) {
        // Without a codec the output format names the one to use.
        if (owned_ && out != nullptr)
            hic_ = ICLocate(ICTYPE_VIDEO, out->biCompression, in, out, ICMODE_COMPRESS);
    }
    ~CompressorFor() {
        if (owned_ && hic_ != nullptr) ICClose(hic_);
    }
    CompressorFor(const CompressorFor&) = delete;
    CompressorFor& operator=(const CompressorFor&) = delete;
    HIC get() const { return hic_; }

  private:
    HIC hic_;
    bool owned_;
};

bool outputFormat(HIC hic, BITMAPINFOHEADER* in, const BITMAPINFO* wanted,
                  std::vector<uint8_t>& format) {
    if (wanted != nullptr) {
        const BITMAPINFOHEADER& h = wanted->bmiHeader;
        // The caller's format is copied because the codec may write to the output header,
        // biSizeImage for one, and the caller's structure should stay as it was.
        format.assign(reinterpret_cast<const uint8_t*>(&h),
                      reinterpret_cast<const uint8_t*>(&h) + dib::formatBytes(h));
        return true;
    }
    LONG size = ICCompressGetFormatSize(hic, in);
    // The signed comparison also catches error codes, which are negative; compared with an
    // unsigned sizeof they would pass as huge sizes.
    if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return false;
    format.resize(static_cast<size_t>(size));
    return ICCompressGetFormat(hic, in, format.data()) == ICERR_OK;
}

}  // namespace

static HANDLE imageCompress(HIC hic, UINT, LPBITMAPINFO lpbiIn, LPVOID lpBits, LPBITMAPINFO lpbiOut,
                            LONG lQuality, LONG* plSize) {
    if (lpbiIn == nullptr || !dib::plausible(lpbiIn->bmiHeader)) return nullptr;
    if (lpbiOut != nullptr && !dib::plausible(lpbiOut->bmiHeader)) return nullptr;
    if (hic == nullptr && lpbiOut == nullptr) return nullptr;  // nothing names a codec
    BITMAPINFOHEADER* in = &lpbiIn->bmiHeader;
    // Without a separate pointer the pixels are taken from the same block as the input format.
    void* bits = lpBits ? lpBits : const_cast<uint8_t*>(dib::bitsOf(in));

    CompressorFor codec(hic, in, lpbiOut ? &lpbiOut->bmiHeader : nullptr);
    if (codec.get() == nullptr) return nullptr;
    std::vector<uint8_t> format;
    if (!outputFormat(codec.get(), in, lpbiOut, format)) return nullptr;
    // Points into the vector, so format must not be resized from here on.
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    if (ICCompressQuery(codec.get(), in, out) != ICERR_OK) return nullptr;
    const DWORD room = ICCompressGetSize(codec.get(), in, out);
    // The size arrives unsigned, but an error code in it turns negative again as a LONG.
    if (static_cast<LONG>(room) <= 0) return nullptr;

    ICCOMPRESSFRAMES frames{};
    frames.lQuality = lQuality;
    frames.lKeyRate = 1;
    frames.dwRate = 1;
    frames.dwScale = 1;
    frames.lFrameCount = 1;
    // Codecs without a sequence setting (the DIB entry) answer as they like: not an error.
    ICSendMessage(codec.get(), ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<DWORD_PTR>(&frames),
                  sizeof frames);
    // Allocated before the begin call, so running out of memory here cannot leave a begun
    // compression without its end.
    std::vector<uint8_t> data(room);
    bool ok = ICCompressBegin(codec.get(), in, out) == ICERR_OK;
    DWORD flags = 0;
    DWORD ckid = 0;
    if (ok) {
        DWORD quality =
            lQuality < 0 ? static_cast<DWORD>(ICQUALITY_DEFAULT) : static_cast<DWORD>(lQuality);
        // plSize works both ways: on entry a positive value is the size wanted, with 0 passed on
        // when there is none, and on success it receives the actual size. A failed call leaves it
        // alone.
        const DWORD wantedSize = plSize && *plSize > 0 ? static_cast<DWORD>(*plSize) : 0;
        ok = ICCompress(codec.get(), ICCOMPRESS_KEYFRAME, out, data.data(), in, bits, &ckid, &flags,
                        0, wantedSize, quality, nullptr, nullptr) == ICERR_OK;
        // Matches the successful begin, whether or not the frame itself was compressed.
        ICCompressEnd(codec.get());
    }
    // The codec reports its own output size; one larger than the buffer would make the copy below
    // read past the end.
    if (!ok || out->biSizeImage > data.size()) return nullptr;

    // Holds format and data back to back: a 2 by 2 picture at 24 bits from the DIB codec takes 40
    // + 16 = 56 bytes, and *plSize becomes 16. The caller owns the block.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, format.size() + out->biSizeImage);
    if (memory == nullptr) return nullptr;
    auto* block = static_cast<uint8_t*>(GlobalLock(memory));
    std::memcpy(block, format.data(), format.size());
    std::memcpy(block + format.size(), data.data(), out->biSizeImage);
    GlobalUnlock(memory);
    if (plSize) *plSize = static_cast<LONG>(out->biSizeImage);
    return memory;
}

extern "C" HANDLE WINAPI ICImageCompress(HIC hic, UINT uiFlags, LPBITMAPINFO lpbiIn, LPVOID lpBits,
                                         LPBITMAPINFO lpbiOut, LONG lQuality, LONG* plSize) {
    // Memory that runs out (a huge picture) fails the call; nothing is thrown past it.
    try {
        return imageCompress(hic, uiFlags, lpbiIn, lpBits, lpbiOut, lQuality, plSize);
    } catch (...) {
        return nullptr;
    }
}
