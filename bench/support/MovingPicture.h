// The pictures the compression benchmarks feed their encoders: moving gradients with a moving
// square (smooth areas and edges, as real footage has), as bottom-up 24-bit BGR rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

inline std::vector<uint8_t> movingPicture(int width, int height, int frame) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &bits[static_cast<size_t>(y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            const bool square = x > 100 + frame * 3 && x < 260 + frame * 3 && y > 120 && y < 280;
            row[x * 3] = static_cast<uint8_t>(square ? 240 : x / 3 + frame);
            row[x * 3 + 1] = static_cast<uint8_t>(square ? 30 : y / 2 + frame * 2);
            row[x * 3 + 2] = static_cast<uint8_t>(square ? 90 : (x + y) / 5);
        }
    }
    return bits;
}

}  // namespace benchsupport
