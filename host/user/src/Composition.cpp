// What the desktop shows of a window: its client pixels with its visible children over them.
#include <algorithm>

#include "WindowSystem.h"

namespace host::user {
namespace {

struct Canvas {
    uint32_t* out;
    RECT area;  // what `out` covers, in the coordinates of the window being composed
    int stride() const { return area.right - area.left; }
    uint32_t* at(LONG x, LONG y) const {
        return out + static_cast<size_t>(y - area.top) * stride() + (x - area.left);
    }
    void fill(const RECT& r, uint32_t pixel) const {
        for (LONG y = r.top; y < r.bottom; ++y) std::fill(at(r.left, y), at(r.right, y), pixel);
    }
};

// Draws `w`'s client area, whose origin sits at `origin` on the canvas, within `clip` (canvas
// coordinates).
void drawClient(const Canvas& canvas, Window* w, POINT origin, const RECT& clip) {
    RECT client{origin.x, origin.y, origin.x + w->clientWidth(), origin.y + w->clientHeight()};
    RECT visible;
    if (!IntersectRect(&visible, &client, &clip)) return;
    {
        Surface& s = *w->surface;
        std::lock_guard<std::mutex> guard(s.mutex);
        s.settle();
        for (LONG y = visible.top; y < visible.bottom; ++y) {
            const LONG sy = y - origin.y;
            uint32_t* dst = canvas.at(visible.left, y);
            for (LONG x = visible.left; x < visible.right; ++x, ++dst) {
                const LONG sx = x - origin.x;
                *dst = !s.pixels.empty() && sx < s.width && sy < s.height
                           ? s.pixels[static_cast<size_t>(sy) * s.width + sx]
                           : 0;
            }
        }
    }
    // Bottom of the Z order first, so the topmost child ends up on top.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* child = *it;
        if (!(child->style & WS_VISIBLE)) continue;
        RECT frame = child->window;
        OffsetRect(&frame, origin.x, origin.y);
        RECT frameVisible;
        if (!IntersectRect(&frameVisible, &frame, &visible)) continue;
        // The non-client area: a border colour, and the caption strip when there is one.
        canvas.fill(frameVisible, pixelFromColor(sysColor(COLOR_ACTIVEBORDER)));
        const RECT f = frameFor(child->style, child->exStyle);
        if ((child->style & WS_CAPTION) == WS_CAPTION) {
            RECT caption{frame.left + f.left, frame.top + f.top - kCaptionHeight,
                         frame.right - f.right, frame.top + f.top};
            RECT captionVisible;
            if (IntersectRect(&captionVisible, &caption, &frameVisible))
                canvas.fill(captionVisible, pixelFromColor(sysColor(COLOR_ACTIVECAPTION)));
        }
        drawClient(canvas, child,
                   POINT{origin.x + child->client.left, origin.y + child->client.top},
                   frameVisible);
    }
}

}  // namespace

namespace {

void collectSurfaces(Window* w, std::vector<std::shared_ptr<Surface>>& out) {
    out.push_back(w->surface);
    for (Window* child : w->children)
        if (child->style & WS_VISIBLE) collectSurfaces(child, out);
}

}  // namespace

void settleClient(HWND window) {
    std::vector<std::shared_ptr<Surface>> surfaces;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindow(window);
        if (!w) return;
        collectSurfaces(w, surfaces);
    }
    for (const std::shared_ptr<Surface>& s : surfaces) {
        std::lock_guard<std::mutex> guard(s->mutex);
        s->settle();
    }
}

void composeClient(Window* w, const RECT& area, uint32_t* out) {
    Canvas canvas{out, area};
    drawClient(canvas, w, POINT{0, 0}, area);
}

}  // namespace host::user
