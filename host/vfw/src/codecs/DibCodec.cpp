// The uncompressed DIB entry: "decompresses" BI_RGB pictures by copying them, optionally turning
// the rows over or widening the pixels to 24 or 32 bits, and "compresses" by copying them.
#include "codecs/DibCodec.h"
#include "codecs/CodecFamilies.h"

#include <host/avifile.h>

#include <cstring>

#include "frames/DibLayout.h"

namespace host::vfw {
namespace {

// Serves uncompressed RGB pictures as a codec whose work is copying rows. The instance keeps no
// data between calls, so each frame is checked again from the formats it carries, and the begin
// and end calls only give an answer. Decompression pairs rows by their place in the picture, which
// lets input and output differ in row order, and converts pixels one at a time only when the
// depths differ. Compression is a single block copy and therefore demands the same size, depth and
// row order on both sides.
LRESULT checkInput(const BITMAPINFOHEADER* in) {
    if (in == nullptr) return ICERR_BADPARAM;
    return dib::plausible(*in) && dib::isRgb(*in) ? ICERR_OK : ICERR_BADFORMAT;
}

// Same picture size; the same depth (rows copied as they are) or 24/32 bits (pixels widened).
LRESULT checkOutput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    if (!dib::plausible(*out) || !dib::isRgb(*out)) return ICERR_BADFORMAT;
    // Rows are compared by count, not by signed height, so a bottom-up input of height 240 may go
    // to a top-down output of height -240.
    if (out->biWidth != in->biWidth || dib::rowCount(*out) != dib::rowCount(*in))
        return ICERR_BADIMAGESIZE;
    if (out->biBitCount != in->biBitCount && out->biBitCount != 24 && out->biBitCount != 32)
        return ICERR_BADBITDEPTH;
    return ICERR_OK;
}

// Row `t` counted from the top of the picture.
const uint8_t* rowFromTop(const BITMAPINFOHEADER& h, const uint8_t* bits, int32_t t) {
    int32_t rows = dib::rowCount(h);
    // A positive height means the bottom row is stored first: with 3 rows, t = 0 gives stored row
    // 2 and t = 2 gives stored row 0.
    int32_t stored = h.biHeight > 0 ? rows - 1 - t : t;
    return bits + static_cast<size_t>(stored) * dib::rowBytes(h.biWidth, h.biBitCount);
}

// Turns pixels of any accepted input depth into 24 or 32 bits by way of one packed value,
// 0x00RRGGBB. The colour table is converted once in the constructor, so indexed pixels cost one
// lookup each.
class PixelWidener {
  public:
    explicit PixelWidener(const BITMAPINFOHEADER& in) : in_(in) {
        // The table starts biSize bytes in, not at a fixed 40, because the header may be a longer
        // one.
        const auto* table =
            reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&in) + in.biSize);
        uint32_t entries = dib::colourEntries(in);
        if (in.biBitCount <= 8) {
            for (uint32_t i = 0; i < entries; ++i) {
                palette_[i] = uint32_t{table[i].rgbRed} << 16 | uint32_t{table[i].rgbGreen} << 8 |
                              table[i].rgbBlue;
            }
        }
    }

    // One row of `width` pixels into 24- or 32-bit pixels.
    void widen(const uint8_t* src, uint8_t* dst, int outBits) const {
        const int32_t width = in_.biWidth;
        const int step = outBits / 8;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t rgb = pixel(src, x);
            uint8_t* p = dst + static_cast<size_t>(x) * step;
            // DIB pixels are stored blue, green, red, so the low byte of the packed value goes
            // first.
            p[0] = static_cast<uint8_t>(rgb);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb >> 16);
            // The fourth byte of a 32-bit pixel carries no colour; it is cleared so that the
            // output does not keep what the buffer held before.
            if (step == 4) p[3] = 0;
        }
    }

  private:
    uint32_t pixel(const uint8_t* src, int32_t x) const {
        switch (in_.biBitCount) {
            case 1:
                // The leftmost pixel is in the highest bit: x = 10 reads byte 1 and shifts it
                // right by 5.
                return palette_[(src[x >> 3] >> (7 - (x & 7))) & 1];
            case 4:
                // Two pixels share a byte, the even x in the high half and the odd x in the low
                // half.
                return palette_[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
            case 8:
                return palette_[src[x]];
            case 16: {
                uint32_t v = src[2 * x] | uint32_t{src[2 * x + 1]} << 8;
                // Repeating the top bits at the bottom spreads 5 bits over the full 8-bit range:
                // 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, where a plain shift would
                // stop at 248.
                auto five = [](uint32_t c) { return (c << 3) | (c >> 2); };
                return five((v >> 10) & 31) << 16 | five((v >> 5) & 31) << 8 | five(v & 31);
            }
            case 24: {
                const uint8_t* p = src + 3 * static_cast<size_t>(x);
                return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            }
            // The 32-bit case, reached when the output has 24 bits; the fourth byte is dropped.
            default: {
                const uint8_t* p = src + 4 * static_cast<size_t>(x);
                return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            }
        }
    }

    // Held by reference: the input header must outlive the widener, which decompress ensures by
    // making one for each frame.
    const BITMAPINFOHEADER& in_;
    uint32_t palette_[256] = {};  // entries past the table stay black
};

class DibCodec final : public CodecInstance {
  public:
    LRESULT decompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        LRESULT r = checkInput(in);
        if (r != ICERR_OK || out == nullptr) return r;
        return checkOutput(in, out);
    }

    LRESULT decompressFormatSize(const BITMAPINFOHEADER* in) override {
        LRESULT r = checkInput(in);
        if (r != ICERR_OK) return r;
        // A table of 256 colours gives 40 + 256 * 4 = 1064 bytes; above 8 bits there is no table
        // and the answer is 40. Errors are negative, so the sign tells the two apart.
        return static_cast<LRESULT>(sizeof(BITMAPINFOHEADER) + tableEntries(*in) * sizeof(RGBQUAD));
    }

    // The input's own format, as a 40-byte header that states its table and image sizes.
    LRESULT decompressFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override {
        LRESULT r = checkInput(in);
        if (r != ICERR_OK) return r;
        // Copying the header first keeps the sign of biHeight, so the preferred output has the
        // input's row order.
        BITMAPINFOHEADER h = *in;
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biPlanes = 1;
        h.biSizeImage = static_cast<DWORD>(dib::imageBytes(*in));
        h.biClrUsed = tableEntries(*in);
        h.biClrImportant = 0;
        std::memcpy(out, &h, sizeof h);
        // The source offset uses the input's own biSize while the target uses 40, which closes the
        // gap a longer header leaves. The count comes from tableEntries, as in
        // decompressFormatSize, so the write fits the size reported there.
        std::memcpy(reinterpret_cast<uint8_t*>(out) + sizeof h,
                    reinterpret_cast<const uint8_t*>(in) + in->biSize,
                    h.biClrUsed * sizeof(RGBQUAD));
        return ICERR_OK;
    }

    LRESULT decompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        // A null output is a valid question for decompressQuery but not for a begin, so it is
        // refused before the query could accept it.
        if (out == nullptr) return ICERR_BADPARAM;
        return decompressQuery(in, out);
    }

    LRESULT decompress(const ICDECOMPRESS& frame) override {
        if (frame.lpbiOutput == nullptr || frame.lpInput == nullptr || frame.lpOutput == nullptr)
            return ICERR_BADPARAM;
        LRESULT r = decompressQuery(frame.lpbiInput, frame.lpbiOutput);
        if (r != ICERR_OK) return r;
        const BITMAPINFOHEADER& in = *frame.lpbiInput;
        const BITMAPINFOHEADER& out = *frame.lpbiOutput;
        const auto* src = static_cast<const uint8_t*>(frame.lpInput);
        auto* dst = static_cast<uint8_t*>(frame.lpOutput);
        const size_t outRow = dib::rowBytes(out.biWidth, out.biBitCount);
        // Bytes that hold pixels, without the row's padding: 3 pixels at 24 bits use 9 bytes of a
        // 12-byte row.
        const size_t used = (static_cast<size_t>(out.biWidth) * out.biBitCount + 7) / 8;
        const bool same = out.biBitCount == in.biBitCount;
        PixelWidener widener(in);
        for (int32_t t = 0; t < dib::rowCount(in); ++t) {
            const uint8_t* from = rowFromTop(in, src, t);
            auto* to = const_cast<uint8_t*>(rowFromTop(out, dst, t));
            if (same) {
                // Width and depth are equal here, so outRow is also the input's row length and the
                // padding is copied along.
                std::memcpy(to, from, outRow);
            } else {
                widener.widen(from, to, out.biBitCount);
                // The widener writes pixels only, so the padding is zeroed here to keep the output
                // the same from run to run.
                std::memset(to + used, 0, outRow - used);
            }
        }
        return ICERR_OK;
    }

    LRESULT decompressEnd() override { return ICERR_OK; }

    // Compressing keeps the picture's own format: the output format must be the input's.
    LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        LRESULT r = checkInput(in);
        if (r != ICERR_OK || out == nullptr) return r;
        if (!dib::plausible(*out) || !dib::isRgb(*out) || out->biBitCount != in->biBitCount)
            return ICERR_BADFORMAT;
        // Heights are compared with their sign, unlike in checkOutput: compress copies the image
        // as one block and cannot turn the rows over.
        if (out->biWidth != in->biWidth || out->biHeight != in->biHeight) return ICERR_BADIMAGESIZE;
        return ICERR_OK;
    }
    LRESULT compressFormatSize(const BITMAPINFOHEADER* in) override {
        return decompressFormatSize(in);
    }
    LRESULT compressFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override {
        return decompressFormat(in, out);
    }
    LRESULT compressSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER*) override {
        LRESULT r = checkInput(in);
        // The exact size of each compressed frame, since the bytes are copied unchanged.
        return r == ICERR_OK ? static_cast<LRESULT>(dib::imageBytes(*in)) : r;
    }
    LRESULT compressFramesInfo(const ICCOMPRESSFRAMES&) override { return ICERR_OK; }
    LRESULT compressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        if (out == nullptr) return ICERR_BADPARAM;
        return compressQuery(in, out);
    }
    LRESULT compress(const ICCOMPRESS& frame) override {
        if (frame.lpInput == nullptr || frame.lpOutput == nullptr) return ICERR_BADPARAM;
        LRESULT r = compressQuery(frame.lpbiInput, frame.lpbiOutput);
        if (r != ICERR_OK) return r;
        const size_t bytes = dib::imageBytes(*frame.lpbiInput);
        std::memcpy(frame.lpOutput, frame.lpInput, bytes);
        // The size goes back through the output header; ICImageCompress reads it there to know how
        // many bytes to keep.
        frame.lpbiOutput->biSizeImage = static_cast<DWORD>(bytes);
        // Each picture stands alone, so each is a key frame, in line with the default key frame
        // rate of 1.
        if (frame.lpdwFlags) *frame.lpdwFlags = AVIIF_KEYFRAME;
        if (frame.lpckid) *frame.lpckid = 0;
        return ICERR_OK;
    }
    LRESULT compressEnd() override { return ICERR_OK; }
    LRESULT defaultKeyFrameRate(DWORD& rate) override {
        rate = 1;
        return ICERR_OK;
    }

  private:
    // Deeper pictures count as having no table here, so formatting never copies one for them.
    static DWORD tableEntries(const BITMAPINFOHEADER& in) {
        return in.biBitCount <= 8 ? dib::colourEntries(in) : 0;
    }
};

}  // namespace

// The mode is ignored because one class answers both the compress and the decompress calls.
std::unique_ptr<CodecInstance> openDibCodec(UINT mode) {
    return std::make_unique<DibCodec>();
}

// Flags and aliases keep their empty defaults. The handler is matched without regard to letter
// case, so 'dib ' finds this row too.
CodecEntry dibCodecEntry() {
    CodecEntry e;
    e.fccType = ICTYPE_VIDEO;
    e.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
    e.version = 0x00010000;
    e.name = u"DIB";
    e.description = u"Uncompressed DIB (full frames)";
    e.driver = u"krhost";
    e.modes = kAllModes;
    e.open = openDibCodec;
    return e;
}

}  // namespace host::vfw
