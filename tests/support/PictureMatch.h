// Comparing decoded pictures with a reference decode: rows of packed BGR pixels (3 bytes each, top
// row first, no padding) as ffmpeg writes bgr24, against DIB bits of 24 or 32 bits in either row
// order. Lossless codecs must match byte for byte; lossy ones by their peak signal-to-noise ratio.
#pragma once

#include <host/dib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace picturetest {

// The picture of a DIB as packed top-down BGR, the way ffmpeg's bgr24 lays it out.
inline std::string packedBgr(const BITMAPINFOHEADER& h, const uint8_t* bits) {
    const int width = h.biWidth;
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const int step = h.biBitCount / 8;
    const size_t stride = ((static_cast<size_t>(width) * h.biBitCount + 31) / 32) * 4;
    std::string out;
    out.reserve(static_cast<size_t>(width) * rows * 3);
    for (int y = 0; y < rows; ++y) {
        const int stored = h.biHeight < 0 ? y : rows - 1 - y;
        const uint8_t* row = bits + static_cast<size_t>(stored) * stride;
        for (int x = 0; x < width; ++x)
            out.append(reinterpret_cast<const char*>(row + x * step), 3);
    }
    return out;
}

// PSNR in dB over all bytes; infinity when identical, 0 when the sizes differ.
inline double psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

}  // namespace picturetest
