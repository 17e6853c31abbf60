// A window of the host to paint into for the display library tests, with its pixels read back.
#pragma once

#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>

#include <cstdint>
#include <vector>

namespace krtest {

inline const char* displayTestClass() {
    static const char* name = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KrDisplayTestWindow";
        RegisterClassA(&wc);
        return "KrDisplayTestWindow";
    }();
    return name;
}

// A borderless popup, so its client area is the whole window, filled with one colour.
class TestWindow {
  public:
    static constexpr uint32_t kBackground = 0x00123456;

    TestWindow(int width, int height) : width_(width), height_(height) {
        hwnd_ = CreateWindowExA(0, displayTestClass(), "display", WS_POPUP, 0, 0, width, height,
                                nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(hwnd_, nullptr);
        dc_ = GetDC(hwnd_);
        EXPECT_NE(dc_, nullptr);
        HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        RECT all{0, 0, width, height};
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~TestWindow() {
        if (dc_) ReleaseDC(hwnd_, dc_);
        if (hwnd_) DestroyWindow(hwnd_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The client pixels, top row first.
    std::vector<uint32_t> pixels() const {
        int w = 0, h = 0;
        std::vector<uint32_t> out(static_cast<size_t>(width_) * height_);
        EXPECT_TRUE(HostGetClientPixels(hwnd_, reinterpret_cast<DWORD*>(out.data()), &w, &h));
        EXPECT_EQ(w, width_);
        EXPECT_EQ(h, height_);
        return out;
    }
    uint32_t at(const std::vector<uint32_t>& p, int x, int y) const {
        return p[static_cast<size_t>(y) * width_ + x];
    }

  private:
    HWND hwnd_ = nullptr;
    HDC dc_ = nullptr;
    int width_;
    int height_;
};

}  // namespace krtest
