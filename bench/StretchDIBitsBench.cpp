// Drawing a 640 x 480 24-bit frame onto a window with StretchDIBits, at 1:1 and doubled, against
// libswscale converting the same frame to 32-bit pixels and against memcpy of the 32-bit frame,
// in the same run; the per-pixel path (the same picture as 32-bit bit fields) is measured too.
// The last lines give the ratios (StretchDIBits time / reference time).
#include <benchmark/benchmark.h>
#include <host/user.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <random>
#include <vector>

#include "RatioReport.h"

namespace {

// At this width a 24-bit row is 640 * 3 = 1920 bytes, already a multiple of four, so makeFrame and
// swscaleToBgra can use the bare row size. A width such as 641 would need the padding a DIB puts
// at the end of each row.
constexpr int kWidth = 640, kHeight = 480;

// Header and pixels sit in separate buffers because StretchDIBits takes them through separate
// pointers. The pointer from header() leads into info, so it holds only while the Frame lives and
// info is not resized.
struct Frame {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// A bottom-up frame of noise, as a movie's uncompressed frames are stored.
Frame makeFrame(int bitCount, bool bitFields) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = kWidth;
    // A positive height is what declares the rows bottom-up.
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitCount);
    h.biCompression = bitFields ? BI_BITFIELDS : BI_RGB;
    Frame f;
    f.info.resize(sizeof h);
    std::memcpy(f.info.data(), &h, sizeof h);
    if (bitFields) {
        // Red, green and blue masks, placed straight after the header as BI_BITFIELDS requires.
        // They describe the same byte layout as plain 32-bit BI_RGB, so only the route through
        // StretchDIBits differs. The info block grows from 40 to 52 bytes, and the resize keeps
        // the header already copied.
        const DWORD masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        f.info.resize(sizeof h + sizeof masks);
        std::memcpy(f.info.data() + sizeof h, masks, sizeof masks);
    }
    f.bits.resize(static_cast<size_t>(kWidth * bitCount / 8) * kHeight);
    // The fixed seed gives every frame of one bit depth the same bytes, so stretch and
    // swscaleToBgra read identical 24-bit input.
    std::mt19937 random(3);
    for (uint8_t& b : f.bits) b = static_cast<uint8_t>(random());
    return f;
}

// Owns a popup window and its device context for one benchmark call. If the window cannot be made,
// dc() is null, and stretch tests that before drawing.
class Window {
  public:
    Window(int width, int height) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KrBenchBlit";
        RegisterClassA(&wc);  // fails harmlessly when already registered
        hwnd_ = CreateWindowExA(0, "KrBenchBlit", "", WS_POPUP, 0, 0, width, height, nullptr,
                                nullptr, nullptr, nullptr);
        dc_ = hwnd_ ? GetDC(hwnd_) : nullptr;
    }
    ~Window() {
        // The device context goes back first, while the window it belongs to still exists.
        if (dc_) ReleaseDC(hwnd_, dc_);
        if (hwnd_) DestroyWindow(hwnd_);
    }
    HDC dc() const { return dc_; }

  private:
    HWND hwnd_ = nullptr;
    HDC dc_ = nullptr;
};

// The frame and window are made before the loop, so only the drawing is timed. The source is
// always the whole 640 x 480 frame; scale enlarges just the window and the destination rectangle.
void stretch(benchmark::State& state, int bitCount, bool bitFields, int scale) {
    const Frame frame = makeFrame(bitCount, bitFields);
    Window window(kWidth * scale, kHeight * scale);
    if (!window.dc()) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) {
        // The result is checked against the source's line count: 480 is expected at scale 2 as
        // well, where 960 rows are painted.
        if (StretchDIBits(window.dc(), 0, 0, kWidth * scale, kHeight * scale, 0, 0, kWidth, kHeight,
                          frame.bits.data(), frame.header(), DIB_RGB_COLORS, SRCCOPY) != kHeight)
            state.SkipWithError("StretchDIBits failed");
    }
}

void swscaleToBgra(benchmark::State& state) {
    const Frame frame = makeFrame(24, false);
    // Source and target sizes are equal, so the scaler has only the pixel format to change.
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight,
                                         AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 4 * kHeight);
    // Bottom-up rows, read top first through a negative stride, as StretchDIBits reads them.
    const uint8_t* src[4] = {frame.bits.data() + static_cast<size_t>(kWidth) * 3 * (kHeight - 1)};
    // The first row read starts at byte 1920 * 479 = 919680, and each step goes back 1920 bytes
    // until offset 0. Both formats are packed, so the remaining planes stay null.
    int srcStride[4] = {-kWidth * 3};
    uint8_t* dst[4] = {out.data()};
    int dstStride[4] = {kWidth * 4};
    for (auto _ : state) {
        sws_scale(context, src, srcStride, 0, kHeight, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
}

void copy32(benchmark::State& state) {
    // Constructing the vectors writes both buffers once, so the first touch of their memory falls
    // outside the timed loop. Each pass copies 640 * 4 * 480 = 1228800 bytes.
    std::vector<uint8_t> in(static_cast<size_t>(kWidth) * 4 * kHeight, 7), out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
}

// The names set here are the strings main passes to printRatio, so a rename has to be made in both
// places.
BENCHMARK_CAPTURE(stretch, rows_1x, 24, false, 1)
    ->Name("stretch_24_1x")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stretch, rows_2x, 24, false, 2)
    ->Name("stretch_24_2x")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stretch, rows_32, 32, false, 1)
    ->Name("stretch_32_1x")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stretch, pixels, 32, true, 1)
    ->Name("stretch_pixel_path_1x")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(swscaleToBgra)->Name("swscale_bgr24_to_bgra")->Unit(benchmark::kMicrosecond);
BENCHMARK(copy32)->Name("memcpy_32")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        using benchsupport::Unit;
        benchsupport::printRatio(times, "stretch_24_1x/swscale_bgr24_to_bgra", "stretch_24_1x",
                                 "swscale_bgr24_to_bgra", Unit::Microseconds, "");
        benchsupport::printRatio(times, "stretch_24_1x/memcpy_32", "stretch_24_1x", "memcpy_32",
                                 Unit::Microseconds, "");
        benchsupport::printRatio(times, "stretch_24_1x/stretch_pixel_path_1x", "stretch_24_1x",
                                 "stretch_pixel_path_1x", Unit::Microseconds, "");
        benchsupport::printRatio(times, "stretch_32_1x/memcpy_32", "stretch_32_1x", "memcpy_32",
                                 Unit::Microseconds, "");
        // At scale 2 the destination has 1280 * 960 = 1228800 pixels against 307200 in the copy,
        // so a ratio of 4 means the same cost per pixel as memcpy.
        benchsupport::printRatio(times, "stretch_24_2x/memcpy_32", "stretch_24_2x", "memcpy_32",
                                 Unit::Microseconds, "four times the pixels of memcpy_32");
    });
}
