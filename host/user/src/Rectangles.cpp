// Rectangle arithmetic. A rectangle excludes its right and bottom edges; an empty one (no area)
// intersects nothing.
#include <host/user.h>

#include <algorithm>

extern "C" BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (!lprc) return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

extern "C" BOOL SetRectEmpty(LPRECT lprc) {
    return SetRect(lprc, 0, 0, 0, 0);
}

extern "C" BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
    if (!lprcDst || !lprcSrc) return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

extern "C" BOOL IsRectEmpty(const RECT* lprc) {
    // A null pointer and an inverted rectangle count as empty too, not just one of zero width or
    // height.
    return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top;
}

// Compares coordinates, not areas: two empty rectangles at different positions are unequal.
extern "C" BOOL EqualRect(const RECT* a, const RECT* b) {
    if (!a || !b) return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

extern "C" BOOL PtInRect(const RECT* lprc, POINT pt) {
    if (!lprc) return FALSE;
    // Left and top are inside, right and bottom outside: 0,0,10,10 contains (9,9) but not (10,10).
    return pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

extern "C" BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

// Negative amounts shrink, and may invert the rectangle: 0,0,10,10 by -6 gives 6,6,4,4, which
// IsRectEmpty reports as empty.
extern "C" BOOL InflateRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left -= dx;
    lprc->right += dx;
    lprc->top -= dy;
    lprc->bottom += dy;
    return TRUE;
}

extern "C" BOOL IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    // Built in a local first, so lprcDst may be the same rectangle as a or b; StretchDIBits relies
    // on this.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Disjoint inputs give an inverted result here, which is replaced with zeros.
    if (IsRectEmpty(&r)) {
        SetRectEmpty(lprcDst);
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

extern "C" BOOL UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    // An empty operand is ignored, so its coordinates cannot stretch the union. With both empty
    // the result is zeros and FALSE.
    if (IsRectEmpty(a))
        return IsRectEmpty(b) ? (SetRectEmpty(lprcDst), FALSE) : CopyRect(lprcDst, b);
    if (IsRectEmpty(b)) return CopyRect(lprcDst, a);
    *lprcDst = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                    std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    return TRUE;
}
