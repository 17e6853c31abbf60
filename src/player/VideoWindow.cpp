// The video window of an edit-mode movie's player thread. Until a movie can be opened no video
// window carries player data, so every message gets default processing.
#include "frame/WindowClasses.h"

namespace kmm {

LRESULT CALLBACK videoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
