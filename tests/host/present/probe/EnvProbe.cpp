// A program that shows one painted window and runs until it is closed, knowing nothing of the
// presenter: the environment alone decides whether the window reaches the X server.
#include <host/hostctl.h>
#include <host/user.h>

#include <cstdio>

namespace {

LRESULT CALLBACK probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = probeProc;
    wc.lpszClassName = "EnvProbe";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "EnvProbe", "env probe", WS_POPUP | WS_VISIBLE, 20, 20, 48, 32,
                             nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(w);
    RECT all{0, 0, 48, 32};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &all, blue);
    ReleaseDC(w, dc);
    std::printf("shown\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    std::printf("closed\n");
    return 0;
}
