// kmm play --show: a movie on the desktop, in an X window of its own size, with the keys of a
// player: space pauses and resumes, left and right step a frame, up and down seek a tenth of
// the movie, q quits. Closing the window ends playback.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/user.h>
#include <krvid10n.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Codecs.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

constexpr UINT kNotification = WM_USER + 0x100;  // posted to the main thread: wParam the code
DWORD mainThread = 0;

int showEvent(MovieHandle* handle, int32_t code, uintptr_t userData) {
    printEvent(handle, code, userData);
    PostThreadMessageA(mainThread, kNotification, static_cast<WPARAM>(code), 0);
    return 1;
}

const char* presenterProblem(int result) {
    switch (result) {
        case HOST_PRESENT_NO_DISPLAY:
            return "no X display (DISPLAY is not set)";
        case HOST_PRESENT_CANNOT_CONNECT:
            return "the X display named by DISPLAY does not answer";
        case HOST_PRESENT_UNSUPPORTED:
            return "the X display's screen is not 24- or 32-bit true colour";
        default:
            return "the desktop presenter cannot start";
    }
}

// The keys arrive on this thread's message window, forwarded by the video window.
class Keys {
  public:
    explicit Keys(MovieHandle& handle) : handle_(handle) {}

    // False when the key asks to quit.
    bool press(WPARAM key) {
        const int32_t length = std::max<int32_t>(handle_.length, 1);
        switch (key) {
            case VK_SPACE:
                if (paused_) {
                    K_MMResume(&handle_);
                } else {
                    K_MMPause(&handle_);
                }
                paused_ = !paused_;
                return true;
            case VK_LEFT:
            case VK_RIGHT:
                // A step shows one frame: the movie pauses first.
                if (!paused_) {
                    K_MMPause(&handle_);
                    paused_ = true;
                }
                moveBy(key == VK_RIGHT ? 1 : -1);
                return true;
            case VK_UP:
            case VK_DOWN:
                moveBy((key == VK_UP ? 1 : -1) * std::max<int32_t>(length / 10, 1));
                return true;
            case 'Q':
            case VK_ESCAPE:
                return false;
            default:
                return true;
        }
    }

  private:
    void moveBy(int32_t frames) {
        int32_t position = playingFrame(handle_) + frames;
        position = std::clamp<int32_t>(position, 0, std::max<int32_t>(handle_.length - 1, 0));
        K_MMSetCurrentPos(&handle_, position);
    }

    MovieHandle& handle_;
    bool paused_ = false;
};

LRESULT CALLBACK keysProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int playShow(const char* path) {
    const int presenter = HostSetPresenter(HOST_PRESENT_X11);
    if (presenter != HOST_PRESENT_OK) {
        std::fprintf(stderr, "kmm: cannot show %s: %s\n", path, presenterProblem(presenter));
        return 1;
    }
    std::string problem = videoDecodeProblem(path);
    if (!problem.empty()) {
        std::fprintf(stderr, "kmm: cannot show %s: %s\n", path, problem.c_str());
        return 1;
    }
    mainThread = GetCurrentThreadId();
    MovieHandle handle;
    K_MMInit(&handle);
    K_MMSetEventCallback(showEvent, 0);  // captured by the load
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot show %s: %s\n", path,
                     resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    if (handle.width <= 0 || handle.height <= 0 || !handle.videoWnd) {
        std::fprintf(stderr, "kmm: cannot show %s: it has no video\n", path);
        K_MMFree(&handle);
        return 1;
    }
    WNDCLASSA keysClass{};
    keysClass.lpfnWndProc = keysProc;
    keysClass.lpszClassName = "KmmShowKeys";
    RegisterClassA(&keysClass);
    // Never shown, so never on the desktop: it only hears the video window's input.
    HWND keys = CreateWindowExA(0, "KmmShowKeys", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
    K_MMSetMessageWin(&handle, keys);
    const char* name = std::strrchr(path, '/');
    SetWindowTextA(handle.videoWnd, (std::string("kmm: ") + (name ? name + 1 : path)).c_str());
    // The window's client area is the movie's size.
    RECT frame{0, 0, handle.width, handle.height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(handle.videoWnd, GWL_STYLE)),
                       FALSE, static_cast<DWORD>(GetWindowLongA(handle.videoWnd, GWL_EXSTYLE)));
    K_MMAdjustWin(&handle, 64, 64, frame.right - frame.left, frame.bottom - frame.top);
    K_MMSetWinVisible(&handle, TRUE);
    std::printf("  showing %s (%d x %d, %d frames): space pauses, arrows step and seek, q quits\n",
                path, handle.width, handle.height, handle.length);
    std::fflush(stdout);
    result = K_MMPlay(&handle, nullptr);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot show %s: %s\n", path,
                     resultSentence("K_MMPlay", result).c_str());
        DestroyWindow(keys);
        K_MMFree(&handle);
        return 1;
    }
    Keys control(handle);
    MSG msg;
    bool running = true;
    while (running && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kNotification && static_cast<int32_t>(msg.wParam) == MMN_STOP) {
            running = false;  // the end of the movie, the close button or q
        } else if (msg.message == WM_KEYDOWN && msg.hwnd == keys) {
            if (!control.press(msg.wParam)) {
                K_MMStop(&handle);
            } else if (msg.wParam != VK_SPACE) {
                int32_t position = 0;
                K_MMGetCurrentPos(&handle, &position);
                std::printf("  at frame %d of %d\n", position, handle.length);  // 0-based
                std::fflush(stdout);
            }
        }
        DispatchMessageA(&msg);
    }
    DestroyWindow(keys);
    K_MMFree(&handle);
    HostSetPresenter(HOST_PRESENT_NONE);
    return 0;
}

}  // namespace kmm_tool
