// Painting a bitmap record into a device context: a source part scaled into a destination,
// clipped.
//
// The window system has no clip of its own to set on a context, so the visible part of the
// destination is worked out here, the picture is scaled into it here, and the scaled pixels go
// to the context 1:1. That keeps every destination pixel showing the same source pixel however
// the destination is clipped.
#include <krdis10n.h>

#include <algorithm>
#include <new>
#include <vector>

#include "RecordPixels.h"

namespace {

// Wide enough for every RECT coordinate and the differences between them.
struct Span {
    int64_t begin = 0;
    int64_t end = 0;
    int64_t extent() const { return end - begin; }
};

struct Box {
    Span x, y;
    bool empty() const { return x.extent() <= 0 || y.extent() <= 0; }
};

Box boxOf(const RECT& r) {
    return Box{{r.left, r.right}, {r.top, r.bottom}};
}

bool reversed(const RECT& r) {
    return r.right < r.left || r.bottom < r.top;
}

Span intersect(Span a, Span b) {
    Span s{std::max(a.begin, b.begin), std::min(a.end, b.end)};
    if (s.end < s.begin) s.end = s.begin;
    return s;
}

Box intersect(const Box& a, const Box& b) {
    return Box{intersect(a.x, b.x), intersect(a.y, b.y)};
}

// One axis of the scaling: which source index a destination index shows.
struct AxisMap {
    Span source;
    Span destination;

    // The source pixel under the centre of destination pixel d. d lies inside the destination,
    // so the numerator is never negative; 128 bits because extents reach 2^32.
    int64_t sample(int64_t d) const {
        const __int128 numerator = static_cast<__int128>(2 * (d - destination.begin) + 1) *
                                   static_cast<__int128>(source.extent());
        return source.begin +
               static_cast<int64_t>(numerator / (2 * static_cast<__int128>(destination.extent())));
    }
};

// The destination indexes inside `visible` whose samples fall inside `allowed`, and those
// samples. The mapping never decreases, so they form one run.
struct AxisRun {
    int64_t first = 0;
    std::vector<int32_t> samples;
};

AxisRun runOf(const AxisMap& map, Span visible, Span allowed) {
    AxisRun run;
    for (int64_t d = visible.begin; d < visible.end; ++d) {
        const int64_t s = map.sample(d);
        if (s < allowed.begin) continue;
        if (s >= allowed.end) break;
        if (run.samples.empty()) run.first = d;
        run.samples.push_back(static_cast<int32_t>(s));
    }
    return run;
}

// Scaled pixels go out in bands of about this many, so a large window needs no large buffer.
constexpr size_t kBandPixels = size_t{1} << 18;

int32_t paint(HDC dc, const KrBitmap& bitmap, const RECT& source, const RECT* sourceClip,
              const RECT& destination, const RECT* clip) {
    RECT clipBox;
    const int region = GetClipBox(dc, &clipBox);
    if (region == 0) return KR_INVALID_PARAM;  // not a device context

    Box visible = intersect(boxOf(destination), boxOf(clipBox));
    if (clip != nullptr) visible = intersect(visible, boxOf(*clip));
    if (region == NULLREGION || visible.empty()) return KR_OK;

    Box allowed{{0, bitmap.width}, {0, bitmap.height}};
    if (sourceClip != nullptr) allowed = intersect(allowed, boxOf(*sourceClip));
    if (allowed.empty()) return KR_OK;

    const Box from = boxOf(source);
    const Box to = boxOf(destination);
    const AxisRun columns = runOf(AxisMap{from.x, to.x}, visible.x, allowed.x);
    const AxisRun rows = runOf(AxisMap{from.y, to.y}, visible.y, allowed.y);
    if (columns.samples.empty() || rows.samples.empty()) return KR_OK;

    const size_t width = columns.samples.size();
    const size_t bandRows = std::clamp<size_t>(kBandPixels / width, 1, rows.samples.size());
    std::vector<uint32_t> band(width * bandRows);

    const krdis::RecordPixels pixels(bitmap);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    for (size_t top = 0; top < rows.samples.size(); top += bandRows) {
        const size_t count = std::min(bandRows, rows.samples.size() - top);
        for (size_t r = 0; r < count; ++r) {
            const uint8_t* row = pixels.row(rows.samples[top + r]);
            uint32_t* out = band.data() + r * width;
            for (size_t c = 0; c < width; ++c) out[c] = pixels.colour(row, columns.samples[c]);
        }
        // Top-down, so the band's first row is the top one; equal extents copy 1:1.
        info.bmiHeader.biHeight = -static_cast<LONG>(count);
        const int lines = StretchDIBits(
            dc, static_cast<int>(columns.first), static_cast<int>(rows.first + top),
            static_cast<int>(width), static_cast<int>(count), 0, 0, static_cast<int>(width),
            static_cast<int>(count), band.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        if (lines == 0) return KR_FAIL;
    }
    return KR_OK;
}

}  // namespace

extern "C" int32_t KrDisplayPaintBitmap(HDC dc, const KrBitmap* bitmap, const RECT* source,
                                        const RECT* sourceClip, const RECT* destination,
                                        const RECT* clip, DWORD rop) {
    // Only a plain copy is offered: the other raster operations have no caller.
    if (rop != SRCCOPY) return KR_INVALID_PARAM;
    if (dc == nullptr || source == nullptr || destination == nullptr || !krdis::holdsImage(bitmap))
        return KR_INVALID_PARAM;
    if (reversed(*source) || reversed(*destination) ||
        (sourceClip != nullptr && reversed(*sourceClip)) || (clip != nullptr && reversed(*clip)))
        return KR_INVALID_PARAM;
    // Nothing to scale from; an empty destination, by contrast, just draws nothing.
    if (source->right == source->left || source->bottom == source->top) return KR_INVALID_PARAM;
    try {
        return paint(dc, *bitmap, *source, sourceClip, *destination, clip);
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    } catch (...) {
        return KR_FAIL;
    }
}
