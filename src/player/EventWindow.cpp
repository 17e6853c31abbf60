// The per-thread event window. Graph events reach it as EWM_GRAPHNOTIFY; until a movie can be
// in graph mode there is no graph to ask, and every message gets default processing.
#include "frame/WindowClasses.h"

namespace kmm {

LRESULT CALLBACK eventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
