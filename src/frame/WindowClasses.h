// The library's three window classes, registered once per process.
#pragma once

#include <host/user.h>

namespace kmm {

inline constexpr const char* kWaveWindowClass = "KORA_WAV_WIN";
inline constexpr const char* kEventWindowClass = "KORA_EVENT_WIN";
inline constexpr const char* kVideoWindowClass = "KORA_VIDEO_WIN";

void registerWindowClasses(HINSTANCE module);
void unregisterWindowClasses(HINSTANCE module);

// Window procedures, each with its subsystem.
LRESULT CALLBACK waveWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK eventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK videoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kmm
