/*
 * Gathers the colours of a movie's frames into one table and rewrites pixel indices to match it. A
 * frame's list from coloursOf goes to offer and later to remap, which needs it to know what the
 * old indices meant. The offers belong before the first remap, since a later one can still add
 * colours that an already written colour table lacks.
 */
#include "edit/SharedPalette.h"

#include <algorithm>
#include <cstring>

namespace kmm {

namespace {

uint32_t colourOf(const RGBQUAD& q) {
    return uint32_t{q.rgbRed} << 16 | uint32_t{q.rgbGreen} << 8 | q.rgbBlue;
}

// Squared distance, at most 3 * 255 * 255 = 195075, so it fits an int; only the order matters, so
// no root is taken.
int distance(uint32_t a, uint32_t b) {
    int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
    int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
    int db = int(a & 0xFF) - int(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

}  // namespace

std::vector<uint32_t> SharedPalette::coloursOf(const KrBitmap& bitmap) {
    std::vector<uint32_t> colours;
    if (bitmap.bitsPerPixel > 8 || !bitmap.palette) return colours;
    // A paletteSize of zero or less counts as a full palette, and one larger than the depth can
    // index is cut: 300 at 8 bits gives 256.
    int32_t used = bitmap.paletteSize > 0 ? bitmap.paletteSize : 1 << bitmap.bitsPerPixel;
    used = std::min(used, 1 << bitmap.bitsPerPixel);
    colours.reserve(static_cast<size_t>(used));
    for (int32_t i = 0; i < used; ++i) colours.push_back(colourOf(bitmap.palette[i]));
    return colours;
}

void SharedPalette::offer(const std::vector<uint32_t>& colours, int32_t bitsPerPixel) {
    const bool first = colours_.empty() && !overflowed_;
    if (first) bits_ = bitsPerPixel;
    if (overflowed_) return;
    const size_t room = size_t{1} << bits_;
    // Works on a copy so that a frame is taken whole or not at all: with 14 colours held at 4
    // bits, a frame with three new ones fails on the third and colours_ stays at 14.
    std::vector<uint32_t> grown = colours_;
    for (uint32_t c : colours) {
        if (std::find(grown.begin(), grown.end(), c) != grown.end()) continue;
        if (grown.size() == room) {
            // More colours than the depth holds: the first frame's palette serves them all.
            overflowed_ = true;
            return;
        }
        grown.push_back(c);
    }
    colours_ = std::move(grown);
}

std::vector<RGBQUAD> SharedPalette::table() const {
    std::vector<RGBQUAD> out(size_t{1} << bits_, RGBQUAD{0, 0, 0, 0});
    for (size_t i = 0; i < colours_.size() && i < out.size(); ++i) {
        out[i].rgbRed = static_cast<BYTE>(colours_[i] >> 16);
        out[i].rgbGreen = static_cast<BYTE>(colours_[i] >> 8);
        out[i].rgbBlue = static_cast<BYTE>(colours_[i]);
    }
    return out;
}

void SharedPalette::remap(BITMAPINFOHEADER* header, uint8_t* bits,
                          const std::vector<uint32_t>& frameColours, RGBQUAD* colourTable) const {
    const int depth = header->biBitCount;
    const size_t entries = size_t{1} << depth;
    const std::vector<RGBQUAD> shared = table();
    std::array<uint8_t, 256> lut{};
    bool identity = true;
    for (size_t i = 0; i < entries; ++i) {
        const uint32_t c = i < frameColours.size() ? frameColours[i] : 0;
        size_t best = 0;
        int bestDistance = distance(c, colourOf(shared[0]));
        // An exact match ends the search, and equal distances keep the lower index.
        for (size_t j = 1; j < shared.size() && bestDistance != 0; ++j) {
            int d = distance(c, colourOf(shared[j]));
            if (d < bestDistance) bestDistance = d, best = j;
        }
        lut[i] = static_cast<uint8_t>(best);
        if (best != i) identity = false;
    }
    // Written even when no index changes, because the shared table may hold more colours than the
    // frame's.
    if (colourTable) std::memcpy(colourTable, shared.data(), shared.size() * sizeof(RGBQUAD));
    if (identity) return;
    const int width = header->biWidth;
    const int rows = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    const size_t stride = ((static_cast<size_t>(width) * depth + 31) / 32) * 4;
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * stride;
        if (depth == 8) {
            for (int x = 0; x < width; ++x) row[x] = lut[row[x]];
            continue;
        }
        const int perByte = 8 / depth;
        const uint8_t mask = static_cast<uint8_t>((1 << depth) - 1);
        for (int x = 0; x < width; ++x) {
            uint8_t& byte = row[x / perByte];
            // At 4 bits, pixels 2 and 3 share byte 1, with shifts 4 and 0.
            const int shift = 8 - depth * (x % perByte + 1);  // most significant first
            const uint8_t index = (byte >> shift) & mask;
            byte = static_cast<uint8_t>((byte & ~(mask << shift)) | (lut[index] << shift));
        }
    }
}

}  // namespace kmm
