// The library as a program calls it: the input is a movie file, loaded in edit mode, played for
// a moment on the manual clock, stopped, its frames grabbed (one saved as a BMP file, one copied
// to the clipboard), moved about, saved through AVISaveV and loaded again, and freed. Every call
// must return a code.
#include <host/avisave.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <vector>

#include "FuzzInput.h"

namespace {

// Takes this thread's messages (the player sends to windows of the loading thread), then lets
// the player catch up.
void settle(const MovieHandle& handle) {
    for (int round = 0; round < 20; ++round) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!handle.playerThreadId || HostWaitForThreadIdle(handle.playerThreadId, 20)) return;
    }
}

void grab(MovieHandle& handle, int32_t frame, bool save) {
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    if (K_MMGetBitmap(&handle, &bitmap, frame) == RC_OK && save &&
        (bitmap.flags & KR_BITMAP_ALLOCATED)) {
        fuzz::ScratchFile file("grab.bmp");
        KrBitmapSaveBmp(&bitmap, file.path());
    }
    KrBitmapFree(&bitmap);
}

// The movie's streams saved as a program saves an edited movie; the copy must open again.
void save(const MovieHandle& handle) {
    if (!handle.aviFile) return;
    std::vector<PAVISTREAM> streams;
    for (LONG i = 0; i < 16; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(static_cast<PAVIFILE>(handle.aviFile), &s, 0, i) != AVIERR_OK || !s)
            break;
        streams.push_back(s);
    }
    if (!streams.empty()) {
        fuzz::ScratchFile file("saved.avi");
        if (AVISaveVA(file.path(), nullptr, nullptr, static_cast<int>(streams.size()),
                      streams.data(), nullptr) == AVIERR_OK) {
            MovieHandle copy;
            K_MMInit(&copy);
            if (K_MMLoad(file.path(), &copy, 1) == RC_OK) K_MMFree(&copy);
        }
    }
    for (PAVISTREAM s : streams) AVIStreamRelease(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    HostSetManualClock(TRUE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    MovieHandle handle;
    K_MMInit(&handle);
    if (K_MMLoad(input.path(), &handle, 1) != RC_OK) return 0;
    settle(handle);
    if (K_MMPlay(&handle, nullptr) == RC_OK) {
        for (int step = 0; step < 4; ++step) {
            HostAdvanceClock(50);
            HostAudioUpdate();
            settle(handle);
        }
        K_MMPause(&handle);
        settle(handle);
        K_MMResume(&handle);
        HostAdvanceClock(50);
        HostAudioUpdate();
        settle(handle);
        K_MMStop(&handle);
        settle(handle);
    }
    grab(handle, 0, true);
    grab(handle, 1, false);
    grab(handle, 1000000, false);
    grab(handle, -1, false);
    K_MMSetCurrentPos(&handle, 3);
    int32_t position = 0;
    K_MMGetCurrentPos(&handle, &position);
    K_MMMarkClip(&handle, 0, 2);
    K_MMCopyToClipboard(&handle, 0, 0);
    save(handle);
    K_MMFree(&handle);
    return 0;
}
