// Playing a movie to its end from a shell, and reporting what the window showed.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {

std::atomic<int> stops{0};

namespace {

const char* notificationName(int32_t code) {
    switch (code) {
        case MMN_PLAY:
            return "MMN_PLAY";
        case MMN_STOP:
            return "MMN_STOP";
        case MMN_PAUSE:
            return "MMN_PAUSE";
        case MMN_RESUME:
            return "MMN_RESUME";
        case MMN_COMPLETE:
            return "MMN_COMPLETE";
        default:
            return "notification";
    }
}

// A fingerprint of what the window shows now (0 when it cannot be read).
uint64_t windowPicture(HWND window) {
    int width = 0, height = 0;
    if (!HostGetClientPixels(window, nullptr, &width, &height) || width <= 0 || height <= 0)
        return 0;
    std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
    if (!HostGetClientPixels(window, pixels.data(), &width, &height)) return 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixels
    for (DWORD p : pixels) hash = (hash ^ p) * 1099511628211ull;
    return hash;
}

}  // namespace

int printEvent(MovieHandle*, int32_t code, uintptr_t) {
    std::printf("  notification %s (%d)\n", notificationName(code), code);
    std::fflush(stdout);
    if (code == MMN_STOP) stops++;
    return 1;
}

int32_t playingFrame(MovieHandle& handle) {
    return std::atomic_ref<int32_t>(handle.currentFrame).load(std::memory_order_relaxed);
}

PlayCount playToEnd(MovieHandle& handle, bool visible, bool firstFrameDecodes) {
    PlayCount count;
    stops = 0;
    K_MMSetEventCallback(printEvent, 0);
    if (visible) K_MMSetWinVisible(&handle, TRUE);
    // What the window shows once the player has painted what showing it asked for.
    if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 1000);
    uint64_t shown = windowPicture(handle.videoWnd);
    // Loading paints the first frame (of a movie whose first frame decodes).
    const bool firstShown = shown != 0 && firstFrameDecodes;
    int result = K_MMPlay(&handle, nullptr);
    if (result != RC_OK) {
        std::printf("  %s\n", resultSentence("K_MMPlay", result).c_str());
        return count;
    }
    std::set<int32_t> seen;
    DWORD start = GetTickCount();
    const bool terminal = isatty(fileno(stdout));
    // The play request is taken by the player thread; wait for it to start, then for its end.
    while (!K_MMIsPlaying(&handle) && stops == 0 && GetTickCount() - start < 5000) Sleep(5);
    auto look = [&] {
        uint64_t now = windowPicture(handle.videoWnd);
        if (now != 0 && now != shown) {
            ++count.painted;
            shown = now;
        }
    };
    while (K_MMIsPlaying(&handle)) {
        int32_t frame = playingFrame(handle);
        bool fresh = seen.insert(frame).second;
        look();
        // One line a frame on a terminal, rewritten in place; every tenth frame in a log.
        if (fresh && terminal) {
            std::printf("\r  playing frame %d (last %d)", frame, handle.length - 1);
            std::fflush(stdout);
        } else if (fresh && frame % 10 == 0) {
            std::printf("  playing frame %d (last %d)\n", frame, handle.length - 1);
        }
        Sleep(2);
    }
    // The end is reported before the player has painted what stopping asks for (the last
    // frame, over an erased window): what the window shows is read once it has.
    if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 1000);
    look();
    count.positions = static_cast<int>(seen.size());
    count.shown = count.painted + (firstShown ? 1 : 0);
    std::printf(
        "%s  went through %s of %d in %lu ms; the window showed %s (%s%d painted while "
        "playing)\n",
        terminal ? "\r" : "", countOf(count.positions, "frame", "frames").c_str(), handle.length,
        static_cast<unsigned long>(GetTickCount() - start),
        countOf(count.shown, "picture", "pictures").c_str(),
        firstShown ? "the first from the load, " : "", count.painted);
    return count;
}

}  // namespace kmm_tool
