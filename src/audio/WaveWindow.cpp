// The wave notification window: wave output reports played buffers to it, wave input filled
// ones. Each device reports to a window of the thread that opened it.
#include "audio/WaveNotifications.h"
#include "frame/WindowClasses.h"

namespace kmm {

LRESULT CALLBACK waveWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case MM_WOM_DONE:
            waveOutDone(window, reinterpret_cast<HWAVEOUT>(wParam));
            break;
        case MM_WIM_DATA:
            waveInData(window, reinterpret_cast<HWAVEIN>(wParam),
                       reinterpret_cast<WAVEHDR*>(lParam));
            break;
        default:
            break;
    }
    // The end of the sound closes the device and destroys this window from inside the handler.
    if (!IsWindow(window)) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
