// Separable scaling: vertical pass into 16-bit rows, then horizontal pass into 8-bit pixels.
//
// Weights are 14-bit fixed point and every output's weights sum to exactly 1 << 14, so a solid
// colour comes out unchanged. The vertical pass keeps 6 fraction bits, which the horizontal pass
// rounds away once.
#include "ImageScaler.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace kr {
namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kOne = 1 << kWeightBits;
constexpr int kFractionBits = 6;  // kept between the passes

// For each output position: `taps` source indices and weights (unused taps have weight 0).
struct AxisFilter {
    int taps = 0;
    std::vector<int32_t> count;   // taps in use per output
    std::vector<int32_t> index;   // [out * taps + k]
    std::vector<int32_t> weight;  // [out * taps + k], sums to kOne
    bool identity = false;
};

// Rounds weights to fixed point and moves the rounding error onto the largest one.
void quantise(const std::vector<double>& w, int32_t* out) {
    int32_t sum = 0;
    size_t largest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
        out[k] = static_cast<int32_t>(lround(w[k] * kOne));
        sum += out[k];
        if (w[k] > w[largest]) largest = k;
    }
    out[largest] += kOne - sum;
}

AxisFilter makeFilter(int32_t sourceSize, int32_t destinationSize) {
    AxisFilter f;
    if (sourceSize == destinationSize) {
        f.identity = true;
        return f;
    }
    double scale = static_cast<double>(sourceSize) / destinationSize;
    bool shrinking = destinationSize < sourceSize;
    f.taps = shrinking ? static_cast<int>(ceil(scale)) + 1 : 2;
    size_t n = static_cast<size_t>(destinationSize);
    f.count.assign(n, 0);
    f.index.assign(n * f.taps, 0);
    f.weight.assign(n * f.taps, 0);
    std::vector<double> w;
    std::vector<int32_t> idx;
    for (int32_t i = 0; i < destinationSize; ++i) {
        w.clear();
        idx.clear();
        if (shrinking) {
            // Area averaging: each source pixel counts by how much of it the output covers.
            double lo = i * scale;
            double hi = std::min((i + 1) * scale, static_cast<double>(sourceSize));
            int32_t first = static_cast<int32_t>(floor(lo));
            for (int32_t j = first; j < sourceSize && j < hi && idx.size() < size_t(f.taps); ++j) {
                double overlap = std::min<double>(j + 1, hi) - std::max<double>(j, lo);
                if (overlap <= 1e-9) continue;
                idx.push_back(j);
                w.push_back(overlap / scale);
            }
        } else {
            // Bilinear between the two source pixels around the output's centre.
            double centre = (i + 0.5) * scale - 0.5;
            int32_t j0 = static_cast<int32_t>(floor(centre));
            double frac = centre - j0;
            idx.push_back(std::clamp(j0, 0, sourceSize - 1));
            idx.push_back(std::clamp(j0 + 1, 0, sourceSize - 1));
            w.push_back(1.0 - frac);
            w.push_back(frac);
        }
        f.count[i] = static_cast<int32_t>(idx.size());
        quantise(w, &f.weight[i * f.taps]);
        std::copy(idx.begin(), idx.end(), &f.index[i * f.taps]);
    }
    return f;
}

// One vertical output row from exactly Taps source rows, summed in registers in one pass.
template <int Taps>
void verticalFixed(const uint8_t* const* rows, const int32_t* weight, size_t rowBytes,
                   uint16_t* out) {
    constexpr int shift = kWeightBits - kFractionBits;
    for (size_t x = 0; x < rowBytes; ++x) {
        int32_t sum = 1 << (shift - 1);
        for (int k = 0; k < Taps; ++k) sum += weight[k] * rows[k][x];
        out[x] = static_cast<uint16_t>(sum >> shift);
    }
}

// One output row of the vertical pass: the weighted sum of source rows, with kFractionBits.
void verticalRow(const PixelPlane& source, const AxisFilter& f, int32_t y, size_t rowBytes,
                 int32_t* acc, uint16_t* out) {
    if (f.identity) {
        const uint8_t* row = source.top + y * source.stride;
        for (size_t x = 0; x < rowBytes; ++x)
            out[x] = static_cast<uint16_t>(row[x] << kFractionBits);
        return;
    }
    const int32_t* index = &f.index[static_cast<size_t>(y) * f.taps];
    const int32_t* weight = &f.weight[static_cast<size_t>(y) * f.taps];
    int count = f.count[y];
    // The usual tap counts (growing takes 2, shrinking by up to 3 takes at most 4) in one pass.
    if (count >= 1 && count <= 4) {
        const uint8_t* rows[4];
        for (int k = 0; k < count; ++k) rows[k] = source.top + index[k] * source.stride;
        switch (count) {
            case 1:
                return verticalFixed<1>(rows, weight, rowBytes, out);
            case 2:
                return verticalFixed<2>(rows, weight, rowBytes, out);
            case 3:
                return verticalFixed<3>(rows, weight, rowBytes, out);
            default:
                return verticalFixed<4>(rows, weight, rowBytes, out);
        }
    }
    // Work in chunks so the accumulators stay in the first-level cache.
    constexpr size_t kChunk = 4096;
    for (size_t start = 0; start < rowBytes; start += kChunk) {
        size_t n = std::min(kChunk, rowBytes - start);
        const uint8_t* r0 = source.top + index[0] * source.stride + start;
        int32_t w0 = weight[0];
        for (size_t x = 0; x < n; ++x) acc[x] = w0 * r0[x];
        for (int k = 1; k < count; ++k) {
            const uint8_t* r = source.top + index[k] * source.stride + start;
            int32_t wk = weight[k];
            for (size_t x = 0; x < n; ++x) acc[x] += wk * r[x];
        }
        constexpr int shift = kWeightBits - kFractionBits;
        for (size_t x = 0; x < n; ++x)
            out[start + x] = static_cast<uint16_t>((acc[x] + (1 << (shift - 1))) >> shift);
    }
}

template <int Channels>
void horizontalRow(const uint16_t* in, const AxisFilter& f, int32_t width, uint8_t* out) {
    if (f.identity) {
        for (int32_t x = 0; x < width * Channels; ++x)
            out[x] = static_cast<uint8_t>((in[x] + (1 << (kFractionBits - 1))) >> kFractionBits);
        return;
    }
    constexpr int shift = kWeightBits + kFractionBits;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t* index = &f.index[static_cast<size_t>(x) * f.taps];
        const int32_t* weight = &f.weight[static_cast<size_t>(x) * f.taps];
        int32_t sum[Channels] = {};
        for (int k = 0; k < f.count[x]; ++k) {
            const uint16_t* p = in + index[k] * Channels;
            for (int c = 0; c < Channels; ++c) sum[c] += weight[k] * p[c];
        }
        for (int c = 0; c < Channels; ++c) {
            int32_t v = (sum[c] + (1 << (shift - 1))) >> shift;
            out[x * Channels + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

// Every output row, each vertical pass followed by its horizontal one. Inlined whole into each
// instruction-set variant below, so the compiler vectorises the loops for that set.
inline void scaleRows(const PixelPlane& source, const PixelPlane& destination, int channels,
                      const AxisFilter& horizontal, const AxisFilter& vertical, int32_t* acc,
                      uint16_t* work) {
    size_t rowBytes = static_cast<size_t>(source.width) * channels;
    for (int32_t y = 0; y < destination.height; ++y) {
        verticalRow(source, vertical, y, rowBytes, acc, work);
        uint8_t* out = destination.top + y * destination.stride;
        if (channels == 3)
            horizontalRow<3>(work, horizontal, destination.width, out);
        else
            horizontalRow<4>(work, horizontal, destination.width, out);
    }
}

using RowsFunction = void (*)(const PixelPlane&, const PixelPlane&, int, const AxisFilter&,
                              const AxisFilter&, int32_t*, uint16_t*);

void scaleRowsBaseline(const PixelPlane& source, const PixelPlane& destination, int channels,
                       const AxisFilter& horizontal, const AxisFilter& vertical, int32_t* acc,
                       uint16_t* work) {
    scaleRows(source, destination, channels, horizontal, vertical, acc, work);
}

// Integer arithmetic only, so the wider vectors give exactly the baseline's bytes.
__attribute__((target("avx2"), flatten)) void scaleRowsAvx2(
    const PixelPlane& source, const PixelPlane& destination, int channels,
    const AxisFilter& horizontal, const AxisFilter& vertical, int32_t* acc, uint16_t* work) {
    scaleRows(source, destination, channels, horizontal, vertical, acc, work);
}

RowsFunction rowsFor(ScalerInstructions instructions) {
    switch (instructions) {
        case ScalerInstructions::Baseline:
            return scaleRowsBaseline;
        case ScalerInstructions::Avx2:
            return scaleRowsAvx2;
        case ScalerInstructions::Best:
            break;
    }
    static const RowsFunction best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? scaleRowsAvx2 : scaleRowsBaseline;
    }();
    return best;
}

}  // namespace

bool scalerCanUse(ScalerInstructions instructions) {
    if (instructions != ScalerInstructions::Avx2) return true;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool scalePlane(const PixelPlane& source, const PixelPlane& destination, int channels,
                ScalerInstructions instructions) {
    try {
        AxisFilter horizontal = makeFilter(source.width, destination.width);
        AxisFilter vertical = makeFilter(source.height, destination.height);
        size_t rowBytes = static_cast<size_t>(source.width) * channels;
        std::vector<int32_t> acc(std::min<size_t>(rowBytes, 4096));
        std::vector<uint16_t> work(rowBytes);
        rowsFor(instructions)(source, destination, channels, horizontal, vertical, acc.data(),
                              work.data());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace kr
