// Painting: invalid areas, erasing with the class brush, BeginPaint clipping, device contexts,
// brushes and the pixels they leave on a window's client surface.
#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Checks painting by reading back the pixels of a window's client surface. Several tests first
// cover it with paintAll, which neither respects nor clears the invalid area, then cause a paint
// with UpdateWindow and look at which pixels changed. The fixture's classes differ in background:
// light grey, black with a device context of its own, and no brush. Colours go in as COLORREF with
// red in the low byte and are read back as 0xRRGGBB, so RGB(9, 8, 7) reads as 0x090807.
HBRUSH stockBrush(int i) {
    return static_cast<HBRUSH>(GetStockObject(i));
}

// Paints the whole client area in one colour through GetDC, bypassing any invalid area.
void paintAll(HWND hwnd, COLORREF color) {
    HDC dc = GetDC(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rc, brush);
    // The brush was passed to FillRect and never selected into dc, so it can be deleted while dc
    // is still held.
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
}

// The right and bottom edges are excluded, and an empty area gives true. The area has to lie
// inside the client area, because the index is not checked. Pixels are stored row by row: with w =
// 16, the point (3, 2) is at 2 * 16 + 3 = 35.
bool allPixels(HWND hwnd, const RECT& area, DWORD pixel) {
    int w = 0, h = 0;
    auto pixels = clientPixels(hwnd, &w, &h);
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (pixels[static_cast<size_t>(y) * w + x] != pixel) return false;
    return true;
}

class Painting : public ::testing::Test {
  protected:
    ScopedClass grey{"KrPaintGrey", 0, stockBrush(LTGRAY_BRUSH)};
    ScopedClass own{"KrPaintOwn", CS_OWNDC, stockBrush(BLACK_BRUSH)};
    ScopedClass bare{"KrPaintBare"};
    Recorder r;
};

TEST_F(Painting, UpdateWindowErasesWithTheClassBrushBeforeReturning) {
    HWND hwnd = createWindow(grey.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 16, 8);
    // Red marks the old contents, so the grey found later must come from the erase that is being
    // tested.
    paintAll(hwnd, RGB(255, 0, 0));
    EXPECT_EQ(HostGetClientPixel(hwnd, 3, 3), 0xFF0000u);
    r.clear();
    InvalidateRect(hwnd, nullptr, TRUE);
    ASSERT_TRUE(UpdateWindow(hwnd));
    // WM_PAINT comes first because BeginPaint sends the erase message, and it is called while
    // WM_PAINT is being handled.
    EXPECT_EQ(r.ids(), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_TRUE(allPixels(hwnd, RECT{0, 0, 16, 8}, 0xC0C0C0));
    r.clear();
    ASSERT_TRUE(UpdateWindow(hwnd));  // nothing invalid any more
    EXPECT_TRUE(r.ids().empty());
    DestroyWindow(hwnd);
}

TEST_F(Painting, HiddenWindowsPaintWhenUpdated) {
    HWND hwnd = createWindow(grey.name(), &r, WS_POPUP, 0, 0, 4, 4);
    paintAll(hwnd, RGB(0, 0, 255));
    EXPECT_EQ(HostGetClientPixel(hwnd, 0, 0), 0x0000FFu);  // hidden, still readable
    InvalidateRect(hwnd, nullptr, TRUE);
    // UpdateWindow sends WM_PAINT straight to the procedure, so being hidden does not hold it back
    // as it does for the queue.
    UpdateWindow(hwnd);
    EXPECT_EQ(HostGetClientPixel(hwnd, 0, 0), 0xC0C0C0u);
    DestroyWindow(hwnd);
}

TEST_F(Painting, BeginPaintClipsToTheInvalidRectangle) {
    RECT painted{};
    // Starts as TRUE, so the later check needs the handler to have stored FALSE.
    BOOL erase = TRUE;
    r.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        painted = ps.rcPaint;
        erase = ps.fErase;
        // Far larger than the 30 by 30 window, so only the clipping of dc can keep the fill inside
        // the invalid part.
        RECT all{0, 0, 100, 100};
        FillRect(dc, &all, stockBrush(WHITE_BRUSH));  // only the invalid part changes
        EndPaint(h, &ps);
        return 0;
    };
    HWND hwnd = createWindow(grey.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 30, 30);
    // Uses up the area a new window starts with. Otherwise a and b would be added to a window that
    // is invalid all over.
    UpdateWindow(hwnd);
    paintAll(hwnd, RGB(0, 0, 0));
    // The two are kept as the smallest rectangle that holds both: left 2, top 3, right 14, bottom
    // 15. The point (8, 10) is in neither, yet it turns white.
    RECT a{2, 3, 6, 8}, b{10, 12, 14, 15};
    InvalidateRect(hwnd, &a, FALSE);
    InvalidateRect(hwnd, &b, FALSE);
    UpdateWindow(hwnd);
    const RECT box{2, 3, 14, 15};  // one rectangle around both
    EXPECT_TRUE(EqualRect(&painted, &box));
    EXPECT_FALSE(erase);
    EXPECT_TRUE(allPixels(hwnd, box, 0xFFFFFF));
    EXPECT_TRUE(allPixels(hwnd, RECT{0, 0, 30, 3}, 0));
    EXPECT_TRUE(allPixels(hwnd, RECT{14, 0, 30, 30}, 0));
    // Invalid rectangles are clipped to the client area.
    RECT outside{25, 25, 90, 90};
    InvalidateRect(hwnd, &outside, FALSE);
    RECT update;
    GetUpdateRect(hwnd, &update, FALSE);
    const RECT clipped{25, 25, 30, 30};
    EXPECT_TRUE(EqualRect(&update, &clipped));
    DestroyWindow(hwnd);
}

TEST_F(Painting, EraseNotDoneByTheWindowIsReportedToThePainter) {
    BOOL erase = FALSE;
    HDC eraseDc = nullptr, paintDc = nullptr;
    r.handler = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        // The device context to erase with arrives in wParam.
        if (m == WM_ERASEBKGND) {
            eraseDc = reinterpret_cast<HDC>(w);
            return 0;  // not erased
        }
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        paintDc = BeginPaint(h, &ps);
        erase = ps.fErase;
        EndPaint(h, &ps);
        return 0;
    };
    HWND hwnd = createWindow(grey.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    UpdateWindow(hwnd);
    EXPECT_TRUE(erase);
    EXPECT_NE(eraseDc, nullptr);
    // BeginPaint sends the erase message with the same device context it then returns. Since the
    // handler answered 0, fErase tells the painter that the background is still to be drawn.
    EXPECT_EQ(eraseDc, paintDc);
    DestroyWindow(hwnd);
}

TEST_F(Painting, ValidatingRemovesPendingPaint) {
    HWND hwnd = createWindow(grey.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 20, 20);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE));  // new windows start invalid
    // It covers the full height, so what is left, 10 to 20 across, is still one rectangle.
    RECT left{0, 0, 10, 20};
    ValidateRect(hwnd, &left);  // a whole side comes off
    GetUpdateRect(hwnd, &update, FALSE);
    const RECT right{10, 0, 20, 20};
    EXPECT_TRUE(EqualRect(&update, &right));
    // Taking this out would leave a ring, which one rectangle cannot describe, so the middle stays
    // invalid too.
    RECT middle{12, 5, 15, 8};
    ValidateRect(hwnd, &middle);  // a hole keeps the rectangle as it was
    GetUpdateRect(hwnd, &update, FALSE);
    EXPECT_TRUE(EqualRect(&update, &right));
    ValidateRect(hwnd, nullptr);
    EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
    MSG msg;
    // Both limits are WM_PAINT, so other messages in the queue cannot affect the result.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    DestroyWindow(hwnd);
}

TEST_F(Painting, OwnDcClassesHandOutOneDeviceContext) {
    HWND ownWindow = createWindow(own.name(), &r, WS_POPUP, 0, 0, 10, 10);
    HWND plain = createWindow(bare.name(), &r, WS_POPUP, 0, 0, 10, 10);
    HDC first = GetDC(ownWindow);
    ASSERT_NE(first, nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    SelectObject(first, brush);
    EXPECT_EQ(ReleaseDC(ownWindow, first), 1);
    HDC second = GetDC(ownWindow);
    EXPECT_EQ(second, first);
    // SelectObject returns what was selected before, which is how the test reads the state of the
    // context. It also takes brush out again, so it can be used on the other window.
    EXPECT_EQ(SelectObject(second, stockBrush(WHITE_BRUSH)), brush);  // kept its selection
    EXPECT_EQ(WindowFromDC(second), ownWindow);

    HDC a = GetDC(plain);
    // Taken while a is still held, so the two must be different contexts.
    HDC b = GetDC(plain);
    EXPECT_NE(a, b);
    EXPECT_EQ(SelectObject(a, brush), stockBrush(WHITE_BRUSH));  // a fresh DC has the default
    EXPECT_EQ(ReleaseDC(plain, a), 1);
    RECT rc{0, 0, 1, 1};
    SetLastError(0);
    EXPECT_EQ(FillRect(a, &rc, brush), 0);  // released
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReleaseDC(plain, a), 0);
    EXPECT_EQ(ReleaseDC(plain, b), 1);
    DeleteObject(brush);
    DestroyWindow(ownWindow);
    // The window's device context went with it.
    EXPECT_EQ(FillRect(first, &rc, stockBrush(BLACK_BRUSH)), 0);
    DestroyWindow(plain);
}

TEST_F(Painting, BrushesPaintTheirColours) {
    HWND hwnd = createWindow(bare.name(), &r, WS_POPUP, 0, 0, 4, 4);
    struct Case {
        HBRUSH brush;
        DWORD pixel;
    } cases[] = {
        {stockBrush(WHITE_BRUSH), 0xFFFFFF},  {stockBrush(LTGRAY_BRUSH), 0xC0C0C0},
        {stockBrush(GRAY_BRUSH), 0x808080},   {stockBrush(DKGRAY_BRUSH), 0x404040},
        {stockBrush(BLACK_BRUSH), 0x000000},  {reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), 0},
        {GetSysColorBrush(COLOR_BTNFACE), 0}, {nullptr, 0x123456},
    };
    // The fixed indexes follow the table, so a row added before these shifts them. Red moves from
    // the low byte to the high one: a COLORREF of 0x030201 becomes the pixel 0x010203.
    cases[5].pixel = (GetRValue(GetSysColor(COLOR_WINDOW)) << 16) |
                     (GetGValue(GetSysColor(COLOR_WINDOW)) << 8) |
                     GetBValue(GetSysColor(COLOR_WINDOW));
    cases[6].pixel = (GetRValue(GetSysColor(COLOR_BTNFACE)) << 16) |
                     (GetGValue(GetSysColor(COLOR_BTNFACE)) << 8) |
                     GetBValue(GetSysColor(COLOR_BTNFACE));
    // Used by the last row, so its colour is still at (2, 2) when the hollow brush is tried after
    // the loop.
    HBRUSH solid = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    cases[7].brush = solid;
    HDC dc = GetDC(hwnd);
    // Covers columns and rows 1 and 2 only, so (2, 2) is inside while (0, 0) and (3, 3) are not.
    RECT rc{1, 1, 3, 3};
    for (const Case& c : cases) {
        ASSERT_NE(c.brush, nullptr);
        EXPECT_NE(FillRect(dc, &rc, c.brush), 0);
        EXPECT_EQ(HostGetClientPixel(hwnd, 2, 2), c.pixel);
        EXPECT_EQ(HostGetClientPixel(hwnd, 0, 0), 0u);  // outside the rectangle
    }
    // The hollow brush paints nothing.
    EXPECT_NE(FillRect(dc, &rc, stockBrush(NULL_BRUSH)), 0);
    EXPECT_EQ(HostGetClientPixel(hwnd, 2, 2), 0x123456u);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(SetPixel(dc, 3, 3, RGB(9, 8, 7)), RGB(9, 8, 7));
    EXPECT_EQ(HostGetClientPixel(hwnd, 3, 3), 0x090807u);
    EXPECT_EQ(GetPixel(dc, 40, 2), CLR_INVALID);

    EXPECT_TRUE(DeleteObject(solid));
    SetLastError(0);
    EXPECT_EQ(FillRect(dc, &rc, solid), 0);
    EXPECT_FALSE(DeleteObject(solid));
    EXPECT_TRUE(DeleteObject(stockBrush(BLACK_BRUSH)));  // stock objects stay
    EXPECT_NE(FillRect(dc, &rc, stockBrush(BLACK_BRUSH)), 0);
    // The stock object numbers skip 9, so it is as unknown as -1.
    EXPECT_EQ(GetStockObject(9), nullptr);
    EXPECT_EQ(GetStockObject(-1), nullptr);
    EXPECT_EQ(FillRect(dc, nullptr, stockBrush(BLACK_BRUSH)), 0);
    SetLastError(0);
    EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(0x777)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(0x777), stockBrush(BLACK_BRUSH)), nullptr);
    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
}

TEST_F(Painting, ResizingKeepsPixelsAndErasesTheNewPart) {
    HWND hwnd = createWindow(grey.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    // Gets the first erase out of the way, or a later update would wipe the green.
    UpdateWindow(hwnd);
    paintAll(hwnd, RGB(0, 255, 0));
    // One dimension at a time: the invalid area is a single rectangle.
    SetWindowPos(hwnd, nullptr, 0, 0, 20, 10, SWP_NOMOVE | SWP_NOZORDER);
    // The new part is first 10 to 20 across, then 10 to 15 down. Left together they would join
    // into 0 to 20 by 0 to 15, and the green would be erased.
    UpdateWindow(hwnd);
    SetWindowPos(hwnd, nullptr, 0, 0, 20, 15, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(hwnd);
    int w = 0, h = 0;
    // Only the size is wanted here, so the pixels are dropped.
    clientPixels(hwnd, &w, &h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 15);
    EXPECT_TRUE(allPixels(hwnd, RECT{0, 0, 10, 10}, 0x00FF00));
    EXPECT_TRUE(allPixels(hwnd, RECT{10, 0, 20, 15}, 0xC0C0C0));
    EXPECT_TRUE(allPixels(hwnd, RECT{0, 10, 20, 15}, 0xC0C0C0));
    SetWindowPos(hwnd, nullptr, 0, 0, 5, 5, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(allPixels(hwnd, RECT{0, 0, 5, 5}, 0x00FF00));
    DestroyWindow(hwnd);
}

TEST_F(Painting, DefaultProcedureClosesAndNullBackgroundDoesNotErase) {
    HWND hwnd = createWindow(bare.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 6, 6);
    // Not pure black, which is also what an unpainted surface reads as.
    paintAll(hwnd, RGB(1, 1, 1));
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    EXPECT_EQ(HostGetClientPixel(hwnd, 1, 1), 0x010101u);  // no class brush: untouched
    // SendMessageA returns after the procedure has run, and the default answer to WM_CLOSE
    // destroys the window. That is why no DestroyWindow follows.
    SendMessageA(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
