// Median-cut palettes and Floyd-Steinberg dithering.
#include "ColourQuantiser.h"

#include <stdint.h>

#include <algorithm>
#include <unordered_map>

namespace kr {
namespace {

// Reduces full-colour pictures to palettes in two independent steps. choosePalette counts the
// colours and returns them as they are if they fit; otherwise medianCut keeps splitting boxes,
// which are ranges of one shared colour list, and averages each box into an entry. ditherToPalette
// accepts a palette from any source, asks a NearestColour for the entry closest to each corrected
// pixel and hands the remaining error to pixels not yet visited. Channels run blue, green, red
// throughout, and nothing is kept from one call to the next.
struct ColourCount {
    uint8_t c[3];  // blue, green, red
    uint64_t count;
};

uint32_t packBgr(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

// Distinct colours above this many are counted on a 5-5-5 grid instead, which is plenty for
// a median cut and keeps memory small.
constexpr size_t kMaxExactColours = 1 << 16;

// The picture's colours with their counts; exact while they fit, else grid cells carrying the
// mean colour of what fell into them.
std::vector<ColourCount> countColours(const BgrImage& image) {
    std::unordered_map<uint32_t, uint64_t> exact;
    std::vector<uint32_t> order;  // first appearance, so small palettes come out stable
    bool overflow = false;
    for (int32_t y = 0; y < image.height && !overflow; ++y) {
        const uint8_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) {
            uint32_t colour = packBgr(row + 3 * x);
            auto [it, inserted] = exact.try_emplace(colour, 0);
            ++it->second;
            if (inserted) {
                order.push_back(colour);
                // Gives up at the 65537th distinct colour; the partial counts are dropped and the
                // picture is counted again from its first row.
                if (order.size() > kMaxExactColours) {
                    overflow = true;
                    break;
                }
            }
        }
    }
    std::vector<ColourCount> result;
    if (!overflow) {
        result.reserve(order.size());
        for (uint32_t colour : order)
            result.push_back({{static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                               static_cast<uint8_t>(colour >> 16)},
                              exact[colour]});
        return result;
    }
    struct Cell {
        uint64_t count = 0, sum[3] = {0, 0, 0};
    };
    std::vector<Cell> cells(1 << 15);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = row + 3 * x;
            // The top five bits of each channel form the index: blue 200, green 100, red 50 give
            // 25 + 12 * 32 + 6 * 1024 = 6553.
            Cell& cell = cells[(p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10)];
            ++cell.count;
            for (int c = 0; c < 3; ++c) cell.sum[c] += p[c];
        }
    }
    for (const Cell& cell : cells) {
        if (cell.count == 0) continue;
        ColourCount item{};
        // Adding half the count rounds to nearest: a sum of 29 over 2 pixels gives (29 + 1) / 2 =
        // 15.
        for (int c = 0; c < 3; ++c)
            item.c[c] = static_cast<uint8_t>((cell.sum[c] + cell.count / 2) / cell.count);
        item.count = cell.count;
        result.push_back(item);
    }
    return result;
}

// Covers items begin up to but not including end. Boxes never overlap, so sorting the items of one
// leaves the others valid.
struct Box {
    size_t begin, end;
    uint64_t count;
    int axis;   // channel with the widest range
    int range;  // that range
};

// On equal ranges the earlier channel wins, blue before green before red. A range of 0 means the
// box cannot be divided by colour.
Box measure(const std::vector<ColourCount>& items, size_t begin, size_t end) {
    Box box{begin, end, 0, 0, 0};
    uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
        box.count += items[i].count;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], items[i].c[c]);
            hi[c] = std::max(hi[c], items[i].c[c]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        if (hi[c] - lo[c] > box.range) {
            box.range = hi[c] - lo[c];
            box.axis = c;
        }
    }
    return box;
}

// Weights each colour by its pixels. The count is never 0 here, because medianCut starts with a
// filled list and each split leaves something on both sides.
RGBQUAD meanColour(const std::vector<ColourCount>& items, const Box& box) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i)
        for (int c = 0; c < 3; ++c) sum[c] += items[i].c[c] * items[i].count;
    RGBQUAD q{};
    q.rgbBlue = static_cast<BYTE>((sum[0] + box.count / 2) / box.count);
    q.rgbGreen = static_cast<BYTE>((sum[1] + box.count / 2) / box.count);
    q.rgbRed = static_cast<BYTE>((sum[2] + box.count / 2) / box.count);
    return q;
}

// Reorders items while it works. It may return fewer than maxColours entries if no box is left
// that can be split.
std::vector<RGBQUAD> medianCut(std::vector<ColourCount>& items, int maxColours) {
    std::vector<Box> boxes{measure(items, 0, items.size())};
    while (static_cast<int>(boxes.size()) < maxColours) {
        // Split the box whose pixels are spread widest, weighted by how many there are.
        size_t pick = boxes.size();
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2 || boxes[i].range == 0) continue;
            double score =
                static_cast<double>(boxes[i].range) * static_cast<double>(boxes[i].count);
            // pick equal to boxes.size() means that no candidate has been found yet; if it still
            // does after the loop, splitting ends.
            if (pick == boxes.size() || score > best) {
                pick = i;
                best = score;
            }
        }
        if (pick == boxes.size()) break;
        // A copy, because boxes[pick] is overwritten below while box.end is still needed for the
        // second half.
        Box box = boxes[pick];
        int axis = box.axis;
        std::sort(
            items.begin() + box.begin, items.begin() + box.end,
            [axis](const ColourCount& a, const ColourCount& b) { return a.c[axis] < b.c[axis]; });
        // Weighted median, keeping both halves non-empty.
        uint64_t half = box.count / 2, running = 0;
        size_t split = box.begin + 1;
        // With sorted counts 5, 1, 1, 1 half is 4, so the cut falls after the first item. With 1,
        // 1, 1, 5 the loop stops short of the last item, which then forms the second half alone.
        for (size_t i = box.begin; i < box.end - 1; ++i) {
            running += items[i].count;
            split = i + 1;
            if (running >= half) break;
        }
        boxes[pick] = measure(items, box.begin, split);
        boxes.push_back(measure(items, split, box.end));
    }
    std::vector<RGBQUAD> palette;
    palette.reserve(boxes.size());
    for (const Box& box : boxes) palette.push_back(meanColour(items, box));
    return palette;
}

int distance2(int b, int g, int r, const RGBQUAD& q) {
    int db = b - q.rgbBlue, dg = g - q.rgbGreen, dr = r - q.rgbRed;
    return db * db + dg * dg + dr * dr;
}

// Nearest palette entry, exact. The colour cube is cut into 8x8x8 cells; for each cell visited,
// the entries that can be nearest to some point of it are found once and kept.
class NearestColour {
  public:
    // Keeps a pointer to the palette, not a copy, and caches results from it, so the palette must
    // stay alive and unchanged as long as this object is used. A start of -1 marks a cell not yet
    // filled.
    NearestColour(const RGBQUAD* palette, int count)
        : palette_(palette), count_(count), start_(kCells, -1), length_(kCells, 0) {}

    // Channels must lie in 0 to 255, or the cell index is wrong. Of equally near entries the
    // lowest index wins, since candidates are stored in ascending order.
    int find(int b, int g, int r) {
        int cell = (b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10);
        if (start_[cell] < 0) fillCell(cell);
        int best = -1, bestDistance = 0;
        // Taken only after fillCell, which may move the pool as it grows.
        const uint8_t* candidate = &pool_[static_cast<size_t>(start_[cell])];
        for (int i = 0; i < length_[cell]; ++i) {
            int d = distance2(b, g, r, palette_[candidate[i]]);
            if (best < 0 || d < bestDistance) {
                best = candidate[i];
                bestDistance = d;
            }
        }
        return best;
    }

  private:
    static constexpr int kCells = 1 << 15;

    // Distance from value to the nearest or farthest point of lo..hi: for 20 against 8..15 that is
    // 5 or 12.
    static int axisDistance(int value, int lo, int hi, bool farthest) {
        if (farthest) return std::max(value - lo, hi - value);
        if (value < lo) return lo - value;
        if (value > hi) return value - hi;
        return 0;
    }

    int boxDistance2(const RGBQUAD& q, const int lo[3], bool farthest) const {
        int v[3] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
        int sum = 0;
        for (int c = 0; c < 3; ++c) {
            int d = axisDistance(v[c], lo[c], lo[c] + 7, farthest);
            sum += d * d;
        }
        return sum;
    }

    // bound is the smallest of the entries' farthest distances, so wherever a colour lies in the
    // cell, some entry is within bound of it. An entry whose nearest distance is larger can never
    // win and is left out. The entry that set bound always passes, so the list is not empty as
    // long as the palette has an entry.
    void fillCell(int cell) {
        int lo[3] = {(cell & 31) << 3, ((cell >> 5) & 31) << 3, ((cell >> 10) & 31) << 3};
        int bound = -1;
        for (int i = 0; i < count_; ++i) {
            int far = boxDistance2(palette_[i], lo, true);
            if (bound < 0 || far < bound) bound = far;
        }
        start_[cell] = static_cast<int32_t>(pool_.size());
        for (int i = 0; i < count_; ++i) {
            if (boxDistance2(palette_[i], lo, false) <= bound) {
                // Indices are stored as bytes, which limits the palette to 256 entries.
                pool_.push_back(static_cast<uint8_t>(i));
                ++length_[cell];
            }
        }
    }

    const RGBQUAD* palette_;
    int count_;
    std::vector<int32_t> start_;
    std::vector<int16_t> length_;
    std::vector<uint8_t> pool_;
};

}  // namespace

std::vector<RGBQUAD> choosePalette(const BgrImage& image, int maxColours) {
    std::vector<ColourCount> colours = countColours(image);
    // This can also hold after a grid count: 65537 distinct colours need at least 129 cells of 512
    // colours each, which is still under 256, and the entries are then cell means.
    if (static_cast<int>(colours.size()) <= maxColours) {
        std::vector<RGBQUAD> palette;
        for (const ColourCount& item : colours)
            palette.push_back({item.c[0], item.c[1], item.c[2], 0});
        return palette;
    }
    return medianCut(colours, maxColours);
}

// Needs a count of at least 1, as find has no entry to return from an empty palette.
void ditherToPalette(const BgrImage& image, const RGBQUAD* palette, int count, KrBitmap& target) {
    NearestColour nearest(palette, count);
    int32_t w = image.width;
    // Errors of this row and the next, in sixteenths, with a pixel of margin on each side.
    std::vector<int32_t> current(static_cast<size_t>(w + 2) * 3, 0);
    std::vector<int32_t> next(current.size(), 0);
    std::vector<uint8_t> indices(static_cast<size_t>(w));
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.row(y);
        bool forward = (y & 1) == 0;  // serpentine, so errors do not drift to one side
        // After the swap this buffer still holds the errors of a finished row.
        std::fill(next.begin(), next.end(), 0);
        for (int32_t i = 0; i < w; ++i) {
            int32_t x = forward ? i : w - 1 - i;
            int32_t* e = &current[static_cast<size_t>(x + 1) * 3];
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = std::clamp(row[3 * x + c] + ((e[c] + 8) >> 4), 0, 255);
            int index = nearest.find(v[0], v[1], v[2]);
            indices[static_cast<size_t>(x)] = static_cast<uint8_t>(index);
            const RGBQUAD& q = palette[index];
            // Measured from the clamped value, so whatever the clamp cut off is dropped and errors
            // cannot pile up without limit.
            int err[3] = {v[0] - q.rgbBlue, v[1] - q.rgbGreen, v[2] - q.rgbRed};
            int step = forward ? 3 : -3;
            int32_t* ahead = e + step;
            int32_t* below = &next[static_cast<size_t>(x + 1) * 3];
            // The weights 7, 3, 5 and 1 add up to 16, so the whole error is passed on: an error of
            // 10 becomes 70 + 30 + 50 + 10 = 160 sixteenths. The sign of step mirrors the pattern
            // on backward rows, and shares that leave the picture land in the margin.
            for (int c = 0; c < 3; ++c) {
                ahead[c] += err[c] * 7;
                below[c - step] += err[c] * 3;
                below[c] += err[c] * 5;
                below[c + step] += err[c];
            }
        }
        encodeRowIndices(target, y, indices.data());
        std::swap(current, next);
    }
}

}  // namespace kr
