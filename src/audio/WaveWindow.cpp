// The wave notification window. Wave devices report to it once playback and recording use it;
// until then every message gets default processing.
#include "frame/WindowClasses.h"

namespace kmm {

LRESULT CALLBACK waveWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
