// The built-in decoder: uncompressed DIB frames (1, 4, 8, 16, 24 and 32 bits, BI_RGB or
// BI_BITFIELDS), shown at their own depth or converted to 16 (5-5-5), 24 or 32 bits, in either
// row order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "frames/FrameDecoder.h"

namespace host::vfw {

namespace {

// One colour channel of a bit-field pixel.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    // A zero mask returns early: the search for its lowest set bit would never end. max stays 0
    // then, and the channel reads as 0. Mask 0x03E0 gives shift 5 and max 31.
    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    // Scales the field to 0..255, rounded to nearest by the added max / 2. With max 31, a field of
    // 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
    uint8_t operator()(uint32_t pixel) const {
        if (!max) return 0;
        uint32_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

class UncompressedDecoder final : public FrameDecoder {
  public:
    // Without bit fields the masks are the fixed BI_RGB ones: 5-5-5 for 16 bits, one byte per
    // colour otherwise. row_ holds one picture row at four bytes a pixel, the halfway form between
    // toBgra and fromBgra.
    UncompressedDecoder(const DibLayout& in, const DibLayout& out)
        : in_(in),
          out_(out),
          red_(in.compression == BI_BITFIELDS ? in.masks[0]
                                              : (in.bitCount == 16 ? 0x7C00 : 0xFF0000)),
          green_(in.compression == BI_BITFIELDS ? in.masks[1]
                                                : (in.bitCount == 16 ? 0x03E0 : 0x00FF00)),
          blue_(in.compression == BI_BITFIELDS ? in.masks[2]
                                               : (in.bitCount == 16 ? 0x001F : 0x0000FF)),
          row_(static_cast<size_t>(in.width) * 4) {
        // The layouts point into formats the caller owns: the colour table is kept here.
        if (in.palette) palette_.assign(in.palette, in.palette + in.paletteSize);
        in_.palette = palette_.data();
        // The output's colours are not needed after create has compared them, and a pointer kept
        // here could outlive the caller's format.
        out_.palette = nullptr;
        out_.paletteSize = 0;
        // Same depth and layout: rows are copied, turned over if the row orders differ.
        sameLayout_ =
            in.bitCount == out.bitCount && (in.compression == BI_RGB ||
                                            (in.bitCount == 16 && in.masks[0] == 0x7C00 &&
                                             in.masks[1] == 0x03E0 && in.masks[2] == 0x001F) ||
                                            (in.bitCount == 32 && in.masks[0] == 0xFF0000 &&
                                             in.masks[1] == 0xFF00 && in.masks[2] == 0xFF));
    }

    bool temporal() const override { return false; }
    // With the same layout and the same row order the input bytes already are the output picture.
    bool passThrough() const override { return sameLayout_ && in_.topDown == out_.topDown; }
    bool accepts(size_t size) const override { return size >= in_.imageSize; }

    // The size is checked before any row is read, so a short frame fails without touching the
    // output. A null out takes the frame without drawing it; nothing is lost, as no frame depends
    // on an earlier one.
    bool decode(const uint8_t* data, size_t size, bool, uint8_t* out) override {
        if (size < in_.imageSize) return false;
        if (!out) return true;
        for (int32_t y = 0; y < in_.height; ++y) {
            // y counts picture rows from the top on both sides, so differing row orders turn the
            // picture over here, with no separate pass.
            const uint8_t* src = data + static_cast<size_t>(rowIndex(in_, y)) * in_.stride;
            uint8_t* dst = out + static_cast<size_t>(rowIndex(out_, y)) * out_.stride;
            if (sameLayout_) {
                std::memcpy(dst, src, in_.stride);
            } else {
                toBgra(src, row_.data());
                fromBgra(row_.data(), dst);
            }
        }
        return true;
    }

  private:
    // The row in memory that holds picture row `y` (0 at the top).
    static int32_t rowIndex(const DibLayout& l, int32_t y) {
        // A bottom-up picture of height 4 keeps its top row (y = 0) in memory row 3 and its bottom
        // row (y = 3) in row 0.
        return l.topDown ? y : l.height - 1 - y;
    }

    // Unpacks one input row into blue, green, red and a zero byte per pixel, whatever the input
    // depth.
    void toBgra(const uint8_t* src, uint8_t* bgra) const {
        const int32_t w = in_.width;
        switch (in_.bitCount) {
            case 1:
            case 4:
            case 8: {
                const int bits = in_.bitCount;
                const int perByte = 8 / bits;
                const uint32_t mask = (1u << bits) - 1;
                for (int32_t x = 0; x < w; ++x) {
                    // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 0
                    // shifts by 4 and x = 1 by 0; at 1 bit, x = 0 shifts by 7 and x = 7 by 0.
                    uint32_t shift = static_cast<uint32_t>(8 - bits * (x % perByte + 1));
                    uint32_t index = (src[x / perByte] >> shift) & mask;
                    uint8_t* p = bgra + 4 * x;
                    // A colour table may be shorter than the depth allows, so an index past its
                    // end gives black instead of a read beyond the table.
                    if (index < in_.paletteSize) {
                        const RGBQUAD& q = in_.palette[index];
                        p[0] = q.rgbBlue;
                        p[1] = q.rgbGreen;
                        p[2] = q.rgbRed;
                    } else {
                        p[0] = p[1] = p[2] = 0;
                    }
                    p[3] = 0;
                }
                break;
            }
            case 16:
                for (int32_t x = 0; x < w; ++x) {
                    // Pixels are put together byte by byte, low byte first, so the row needs no
                    // alignment.
                    uint32_t v = src[2 * x] | (src[2 * x + 1] << 8);
                    uint8_t* p = bgra + 4 * x;
                    p[0] = blue_(v);
                    p[1] = green_(v);
                    p[2] = red_(v);
                    p[3] = 0;
                }
                break;
            case 24:
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t* p = bgra + 4 * x;
                    p[0] = src[3 * x];
                    p[1] = src[3 * x + 1];
                    p[2] = src[3 * x + 2];
                    p[3] = 0;
                }
                break;
            // This is the 32-bit case. The channels pick their bits by mask, so bits outside the
            // three masks are dropped and the fourth byte comes out zero.
            default:
                for (int32_t x = 0; x < w; ++x) {
                    uint32_t v = static_cast<uint32_t>(src[4 * x]) | (src[4 * x + 1] << 8) |
                                 (src[4 * x + 2] << 16) |
                                 (static_cast<uint32_t>(src[4 * x + 3]) << 24);
                    uint8_t* p = bgra + 4 * x;
                    p[0] = blue_(v);
                    p[1] = green_(v);
                    p[2] = red_(v);
                    p[3] = 0;
                }
                break;
        }
    }

    void fromBgra(const uint8_t* bgra, uint8_t* dst) const {
        const int32_t w = out_.width;
        // Only 16, 24 and 32 bits get here: create lets a paletted output through only for BI_RGB
        // input of the same depth, and decode copies those rows directly.
        switch (out_.bitCount) {
            case 16:
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = bgra + 4 * x;
                    // Keeps the top five bits of each colour, red highest. White (255, 255, 255)
                    // becomes 31 in each field, 0x7FFF, and the top bit stays clear.
                    uint16_t v = static_cast<uint16_t>(((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) |
                                                       (p[0] >> 3));
                    dst[2 * x] = static_cast<uint8_t>(v);
                    dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                }
                break;
            case 24:
                for (int32_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, bgra + 4 * x, 3);
                break;
            default:
                std::memcpy(dst, bgra, static_cast<size_t>(w) * 4);
                break;
        }
        // Row padding stays zero.
        size_t used = static_cast<size_t>(w) * out_.bitCount / 8;
        // A 24-bit row of 3 pixels uses 9 bytes; with a stride of 12 the last 3 are cleared, so no
        // old buffer contents show up in the picture's bytes.
        if (used < out_.stride) std::memset(dst + used, 0, out_.stride - used);
    }

    DibLayout in_;
    DibLayout out_;
    Channel red_;
    Channel green_;
    Channel blue_;
    std::vector<uint8_t> row_;
    std::vector<RGBQUAD> palette_;
    bool sameLayout_ = false;
};

// Whether `out` shows every index of `in` in the same colour; indices past the end of a colour
// table show black.
bool samePalette(const DibLayout& in, const DibLayout& out) {
    static const RGBQUAD black = {0, 0, 0, 0};
    // Runs over every index the depth can express, not just the table entries, so tables of
    // different length still match when the extra entries are black. Callers pass 8 bits or fewer,
    // which keeps this to 256 rounds.
    for (uint32_t i = 0; i < (1u << in.bitCount); ++i) {
        const RGBQUAD& a = i < in.paletteSize ? in.palette[i] : black;
        const RGBQUAD& b = i < out.paletteSize ? out.palette[i] : black;
        if (a.rgbBlue != b.rgbBlue || a.rgbGreen != b.rgbGreen || a.rgbRed != b.rgbRed)
            return false;
    }
    return true;
}

bool naturalOutput(const VideoFormat& input, VideoFormat& output) {
    DibLayout in;
    if (!measureUncompressed(input, in)) return false;
    // The layout holds the height without its sign, so a top-down input gets its negative height
    // back and the output keeps the same row order.
    int32_t height = in.topDown ? -in.height : in.height;
    uint16_t bits = in.bitCount;
    // 16-bit fields other than 5-5-5 have no plain RGB form of their own depth.
    if (in.compression == BI_BITFIELDS && bits == 16 &&
        !(in.masks[0] == 0x7C00 && in.masks[1] == 0x03E0 && in.masks[2] == 0x001F))
        bits = 24;
    output = makeOutputFormat(in.width, height, bits, in.palette, in.paletteSize);
    return true;
}

std::unique_ptr<FrameDecoder> create(const VideoFormat& input, const VideoFormat& output) {
    DibLayout in;
    DibLayout out;
    if (!measureUncompressed(input, in) || !measureUncompressed(output, out)) return nullptr;
    // Heights are compared without row order, so an output that is turned over is accepted, while
    // scaling is refused.
    if (out.compression != BI_RGB || in.width != out.width || in.height != out.height)
        return nullptr;
    if (out.bitCount <= 8) {
        // Pictures are not quantised: a paletted output takes the same picture with the same
        // colours.
        if (in.bitCount != out.bitCount || in.compression != BI_RGB || !samePalette(in, out))
            return nullptr;
    } else if (out.bitCount != 16 && out.bitCount != 24 && out.bitCount != 32) {
        return nullptr;
    }
    return std::make_unique<UncompressedDecoder>(in, out);
}

}  // namespace

const FrameDecoderFactory& uncompressedDibDecoder() {
    static const FrameDecoderFactory factory{naturalOutput, create};
    return factory;
}

}  // namespace host::vfw
