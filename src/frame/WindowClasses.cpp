// Registration of the wave notification, event and video window classes.
#include "frame/WindowClasses.h"

namespace kmm {
namespace {

// The result of RegisterClassA is not reported: a class that could not be registered shows itself
// only when creating a window of it fails.
void registerClass(HINSTANCE module, const char* name, UINT styles, int stockBrush, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.style = styles;
    wc.lpfnWndProc = proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = sizeof(LONG_PTR);  // one window word, wide enough for a pointer
    wc.hInstance = module;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(stockBrush));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

// CS_GLOBALCLASS lets windows be created by class name whatever module handle is passed; without
// CS_DBLCLKS no double-click messages would arrive.
constexpr UINT kCommonStyles = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;

}  // namespace

void registerWindowClasses(HINSTANCE module) {
    registerClass(module, kWaveWindowClass, kCommonStyles, LTGRAY_BRUSH, waveWindowProc);
    registerClass(module, kEventWindowClass, kCommonStyles, LTGRAY_BRUSH, eventWindowProc);
    // CS_OWNDC gives each video window a device context of its own, whose settings last between
    // uses.
    registerClass(module, kVideoWindowClass, kCommonStyles | CS_OWNDC, BLACK_BRUSH,
                  videoWindowProc);
}

// The system refuses to unregister a class that still has windows, so these must be destroyed
// first.
void unregisterWindowClasses(HINSTANCE module) {
    UnregisterClassA(kWaveWindowClass, module);
    UnregisterClassA(kEventWindowClass, module);
    UnregisterClassA(kVideoWindowClass, module);
}

}  // namespace kmm
