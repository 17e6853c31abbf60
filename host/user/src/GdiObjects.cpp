// GDI objects: stock objects, solid brushes, selection into device contexts, system colours
// and the simple drawing calls on a client surface.
#include <algorithm>

#include "WindowSystem.h"

namespace host::user {
namespace {

// Bounds the colour table, so valid indices run from 0 to 30. The brushes in sysColorBrushes are
// made in the same count and order, and a new colour needs this number raised with it.
constexpr int kSysColorCount = 31;

// A classic grey scheme.
const COLORREF kSysColors[kSysColorCount] = {
    RGB(200, 200, 200),  // scroll bar
    RGB(0, 128, 128),    // desktop
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(192, 192, 192),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(64, 64, 64),     // 3D dark shadow
    RGB(223, 223, 223),  // 3D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
    RGB(181, 181, 181),  // (unused index 25)
    RGB(0, 0, 255),      // hot-tracked item
    RGB(16, 132, 208),   // active caption gradient
    RGB(181, 181, 181),  // inactive caption gradient
    RGB(0, 0, 128),      // menu highlight
    RGB(192, 192, 192),  // menu bar
};

// Makes one object owned by the system, not by a caller. The stock flag is what makes DeleteObject
// report success and leave the object in place, so its handle can be handed out many times.
HGDIOBJ addStock(WindowSystem& s, GdiKind kind, COLORREF color, bool hollow) {
    auto o = std::make_shared<GdiObject>(kind);
    o->stock = true;
    o->color = color;
    o->hollow = hollow;
    return s.gdi.insert(std::move(o));
}

}  // namespace

// Fills the two tables that GetStockObject and GetSysColorBrush index. DC_PEN is the highest stock
// index, so DC_PEN + 1 slots cover them all, and a slot given no object below, such as 9, stays
// null. Meant to run once per state: a second run would append another 31 brushes to
// sysColorBrushes.
void makeStockObjects(WindowSystem& s) {
    s.stockObjects.assign(DC_PEN + 1, nullptr);
    s.stockObjects[WHITE_BRUSH] = addStock(s, GdiKind::Brush, RGB(255, 255, 255), false);
    s.stockObjects[LTGRAY_BRUSH] = addStock(s, GdiKind::Brush, RGB(192, 192, 192), false);
    s.stockObjects[GRAY_BRUSH] = addStock(s, GdiKind::Brush, RGB(128, 128, 128), false);
    s.stockObjects[DKGRAY_BRUSH] = addStock(s, GdiKind::Brush, RGB(64, 64, 64), false);
    s.stockObjects[BLACK_BRUSH] = addStock(s, GdiKind::Brush, RGB(0, 0, 0), false);
    // FillRect stops at the hollow flag, so the colour 0 given here does not reach a pixel.
    s.stockObjects[NULL_BRUSH] = addStock(s, GdiKind::Brush, 0, true);
    s.stockObjects[WHITE_PEN] = addStock(s, GdiKind::Pen, RGB(255, 255, 255), false);
    s.stockObjects[BLACK_PEN] = addStock(s, GdiKind::Pen, RGB(0, 0, 0), false);
    s.stockObjects[NULL_PEN] = addStock(s, GdiKind::Pen, 0, true);
    for (int font : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT,
                     DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT})
        s.stockObjects[font] = addStock(s, GdiKind::Font, 0, false);
    s.stockObjects[DEFAULT_PALETTE] = addStock(s, GdiKind::Palette, 0, false);
    s.stockObjects[DC_BRUSH] = addStock(s, GdiKind::Brush, RGB(255, 255, 255), false);
    s.stockObjects[DC_PEN] = addStock(s, GdiKind::Pen, RGB(0, 0, 0), false);
    // Appended in index order, so the brush at position i has the colour that sysColor(i) returns.
    for (int i = 0; i < kSysColorCount; ++i)
        s.sysColorBrushes.push_back(addStock(s, GdiKind::Brush, kSysColors[i], false));
}

// An index out of range gives 0, which is also the value of black, so the result alone can't tell
// the two apart.
COLORREF sysColor(int index) {
    return index >= 0 && index < kSysColorCount ? kSysColors[index] : 0;
}

// Turns a brush argument into a surface pixel. The argument is a real handle or a system colour
// index plus one: COLOR_WINDOW + 1 is 6, which reads kSysColors[5], white. Returns false, with
// pixel untouched, for an unknown handle or an object that isn't a brush. Call it with the kernel
// lock held, because the lookup reads shared state.
bool brushColor(HBRUSH brush, uint32_t& pixel, bool& hollow) {
    const auto value = reinterpret_cast<ULONG_PTR>(brush);
    hollow = false;
    if (value >= 1 && value <= kSysColorCount) {  // COLOR_x + 1
        pixel = pixelFromColor(kSysColors[value - 1]);
        return true;
    }
    GdiObject* o = state().gdi.find(brush);
    if (!o || o->kind != GdiKind::Brush) return false;
    pixel = pixelFromColor(o->color);
    hollow = o->hollow;
    return true;
}

}  // namespace host::user

using namespace host::user;

extern "C" HGDIOBJ GetStockObject(int i) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    const auto& stock = state().stockObjects;
    return i >= 0 && i < static_cast<int>(stock.size()) ? stock[i] : nullptr;
}

extern "C" HBRUSH CreateSolidBrush(COLORREF color) {
    auto o = std::make_shared<GdiObject>(GdiKind::Brush);
    // Keeps the three colour bytes only: 0x02112233 is stored as 0x00112233.
    o->color = color & 0x00FFFFFF;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    HBRUSH brush = static_cast<HBRUSH>(state().gdi.insert(std::move(o)));
    if (!brush) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return brush;
}

// Needs no lock, since the colour table is constant.
extern "C" DWORD GetSysColor(int nIndex) {
    return sysColor(nIndex);
}

// Hands out the shared brush from makeStockObjects, so repeated calls create nothing and
// DeleteObject leaves it alone. An index out of range gives null without setting an error.
extern "C" HBRUSH GetSysColorBrush(int nIndex) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    const auto& brushes = state().sysColorBrushes;
    return nIndex >= 0 && nIndex < static_cast<int>(brushes.size())
               ? static_cast<HBRUSH>(brushes[nIndex])
               : nullptr;
}

// The object's kind picks the slot, and the handle that was there is returned so the caller can
// select it again later. The slot stores just the handle and keeps no reference to the object. On
// failure the selection is unchanged.
extern "C" HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    DeviceContext* dc = findDc(hdc);
    GdiObject* o = state().gdi.find(h);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
        case GdiKind::Brush:
            slot = &dc->brush;
            break;
        case GdiKind::Pen:
            slot = &dc->pen;
            break;
        case GdiKind::Font:
            slot = &dc->font;
            break;
        default:  // palettes go through their own call, and a DC is not selectable
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
    }
    HGDIOBJ previous = *slot;
    *slot = h;
    return previous;
}

extern "C" BOOL DeleteObject(HGDIOBJ ho) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    GdiObject* o = state().gdi.find(ho);
    // Device contexts share this table with brushes, pens and fonts, so without the kind check
    // this call would remove one.
    if (!o || o->kind == GdiKind::DeviceContext) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (o->stock) return TRUE;
    // A device context that still has it selected keeps the stale handle, which draws nothing.
    state().gdi.remove(ho);
    return TRUE;
}

namespace {

// With the lock held: the device context's surface and its clip, bounded by the surface.
struct Target {
    // A shared reference, because drawing goes on after the kernel lock is released and the device
    // context may be gone by then.
    std::shared_ptr<Surface> surface;
    // Copied from the device context as it is. The drawing calls check against the surface's size
    // themselves, under the surface's own lock.
    RECT clip{};
};

// Sets the last error itself, so a caller only has to return its own failure value.
bool targetOf(HDC hdc, Target& t) {
    DeviceContext* dc = findDc(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    t.surface = dc->surface;
    t.clip = dc->clip;
    return true;
}

}  // namespace

// Works in two stages: handles are resolved under the kernel lock, then pixels are written under
// the surface's lock, with the first released before the second is taken. A fill that ends up
// covering nothing still counts as success.
extern "C" int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    Target t;
    uint32_t pixel = 0;
    bool hollow = false;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        if (!targetOf(hDC, t)) return 0;
        if (!lprc) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!brushColor(hbr, pixel, hollow)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    if (hollow) return 1;
    RECT area;
    // For example, a rectangle {10, 10, 50, 50} with the clip {0, 0, 30, 100} leaves {10, 10, 30,
    // 50}.
    if (!IntersectRect(&area, lprc, &t.clip)) return 1;
    std::lock_guard<std::mutex> guard(t.surface->mutex);
    Surface& s = *t.surface;
    RECT bounds{0, 0, s.width, s.height};
    // The size is read under the surface's lock and bounds the row arithmetic below, which has no
    // checks of its own.
    if (!IntersectRect(&area, &area, &bounds)) return 1;
    if (!s.materialize()) return 0;
    for (LONG y = area.top; y < area.bottom; ++y) {
        // Rows lie one after another, width pixels each: at width 100, row 2 starts at pixel 200.
        // The cast comes before the product so that it is computed in size_t. Right and bottom
        // edges are exclusive.
        uint32_t* row = s.pixels.data() + static_cast<size_t>(y) * s.width;
        std::fill(row + area.left, row + area.right, pixel);
    }
    noteDamage(s, area);
    return 1;
}

extern "C" COLORREF GetPixel(HDC hdc, int x, int y) {
    Target t;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        if (!targetOf(hdc, t)) return CLR_INVALID;
    }
    POINT p{x, y};
    if (!PtInRect(&t.clip, p)) return CLR_INVALID;
    std::lock_guard<std::mutex> guard(t.surface->mutex);
    Surface& s = *t.surface;
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
    s.settle();
    // A surface without pixels reads as black, and reading does not create them.
    const uint32_t v = s.pixels.empty() ? 0 : s.pixels[static_cast<size_t>(y) * s.width + x];
    // Surface pixels are 0x00RRGGBB while a COLORREF has red in the low byte: 0x00FF8000 comes
    // back as 0x000080FF.
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

extern "C" COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    Target t;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        if (!targetOf(hdc, t)) return CLR_INVALID;
    }
    POINT p{x, y};
    if (!PtInRect(&t.clip, p)) return CLR_INVALID;
    std::lock_guard<std::mutex> guard(t.surface->mutex);
    Surface& s = *t.surface;
    // materialize is tested last, so a point outside the surface fails before any pixels are
    // created for it.
    if (x < 0 || y < 0 || x >= s.width || y >= s.height || !s.materialize()) return CLR_INVALID;
    s.pixels[static_cast<size_t>(y) * s.width + x] = pixelFromColor(color);
    noteDamage(s, RECT{x, y, x + 1, y + 1});
    return color & 0x00FFFFFF;
}
