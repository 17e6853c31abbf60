// kmm: the multimedia library's jobs from a shell.
#include <dlfcn.h>
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "DemoMovie.h"

namespace {

void printHelp(FILE* out) {
    std::fprintf(
        out,
        "usage: kmm COMMAND [ARGUMENTS]\n"
        "\n"
        "commands:\n"
        "  demo                      make a small movie, play it to the end in a window,\n"
        "                            grab a frame to a BMP file, and report each step\n"
        "  info FILE                 the streams, size, length and rate of a movie\n"
        "  play FILE                 play a movie to its end (window off screen), reporting\n"
        "                            notifications and the frames shown\n"
        "  grab FILE FRAME OUT.bmp   save one frame of a movie as a BMP file\n"
        "  make FILE [FRAMES]        write the demonstration movie to FILE\n"
        "  version                   where the library was loaded from\n"
        "  help                      this text\n");
}

int printVersion() {
    Dl_info info{};
    const char* where = dladdr(reinterpret_cast<void*>(&K_MMInit), &info) && info.dli_fname
                            ? info.dli_fname
                            : "(unknown)";
    MovieHandle handle;
    int cleared = K_MMInit(&handle);
    std::printf("KRVID10N multimedia library\n  loaded from %s\n  K_MMInit -> %d\n", where,
                cleared);
    return cleared == RC_OK ? 0 : 1;
}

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

std::atomic<int> stops{0};

int onEvent(MovieHandle*, int32_t code, uintptr_t) {
    std::printf("  notification %s (%d)\n", notificationName(code), code);
    std::fflush(stdout);
    if (code == MMN_STOP) stops++;
    return 1;
}

const char* streamType(DWORD fcc) {
    if (fcc == streamtypeVIDEO) return "video";
    if (fcc == streamtypeAUDIO) return "audio";
    if (fcc == streamtypeTEXT) return "text";
    return "other";
}

int info(const char* path) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path, OF_READ, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "kmm: cannot open %s (0x%08x)\n", path, static_cast<unsigned>(hr));
        return 1;
    }
    AVIFILEINFOA fi{};
    AVIFileInfoA(file, &fi, sizeof(fi));
    std::printf("%s\n  %u x %u, %u streams\n", path, fi.dwWidth, fi.dwHeight, fi.dwStreams);
    for (LONG i = 0;; ++i) {
        PAVISTREAM stream = nullptr;
        if (FAILED(AVIFileGetStream(file, &stream, 0, i))) break;
        AVISTREAMINFOA si{};
        AVIStreamInfoA(stream, &si, sizeof(si));
        std::printf("  stream %ld: %s, rate %u/%u, start %ld, length %ld samples (%ld ms)\n",
                    static_cast<long>(i), streamType(si.fccType), si.dwRate, si.dwScale,
                    static_cast<long>(AVIStreamStart(stream)),
                    static_cast<long>(AVIStreamLength(stream)),
                    static_cast<long>(AVIStreamSampleToTime(stream, AVIStreamLength(stream))));
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    MovieHandle handle;
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::printf("  edit mode: K_MMLoad -> %d\n", result);
        return 1;
    }
    std::printf("  edit mode: %d x %d, %d frames, %d fps\n", handle.width, handle.height,
                handle.length, handle.framesPerSecond);
    K_MMFree(&handle);
    return 0;
}

// Plays to the end, printing a progress line; returns the number of distinct frames seen.
int playToEnd(MovieHandle& handle, bool visible) {
    stops = 0;
    K_MMSetEventCallback(onEvent, 0);
    if (visible) K_MMSetWinVisible(&handle, TRUE);
    int result = K_MMPlay(&handle, nullptr);
    if (result != RC_OK) {
        std::printf("  K_MMPlay -> %d\n", result);
        return 0;
    }
    std::set<int32_t> seen;
    DWORD start = GetTickCount();
    const bool terminal = isatty(fileno(stdout));
    // The play request is taken by the player thread; wait for it to start, then for its end.
    while (!K_MMIsPlaying(&handle) && stops == 0 && GetTickCount() - start < 5000) Sleep(5);
    while (K_MMIsPlaying(&handle)) {
        int32_t frame = handle.currentFrame;
        bool fresh = seen.insert(frame).second;
        // One line a frame on a terminal, rewritten in place; every tenth frame in a log.
        if (fresh && terminal) {
            std::printf("\r  playing frame %d of %d", frame + 1, handle.length);
            std::fflush(stdout);
        } else if (fresh && frame % 10 == 0) {
            std::printf("  playing frame %d of %d\n", frame + 1, handle.length);
        }
        Sleep(5);
    }
    std::printf("%s  played %zu distinct frames of %d in %lu ms\n", terminal ? "\r" : "",
                seen.size(), handle.length, static_cast<unsigned long>(GetTickCount() - start));
    return static_cast<int>(seen.size());
}

int play(const char* path) {
    MovieHandle handle;
    K_MMInit(&handle);
    K_MMSetEventCallback(onEvent, 0);  // captured by the load
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: K_MMLoad %s -> %d\n", path, result);
        return 1;
    }
    playToEnd(handle, false);
    K_MMFree(&handle);
    return 0;
}

int grab(const char* path, int frame, const char* out) {
    MovieHandle handle;
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: K_MMLoad %s -> %d\n", path, result);
        return 1;
    }
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    result = K_MMGetBitmap(&handle, &bitmap, frame);
    int saved = result == RC_OK ? KrBitmapSaveBmp(&bitmap, out) : result;
    if (saved == KR_OK)
        std::printf("frame %d of %s (%d x %d, %d bits) saved to %s\n", frame, path, bitmap.width,
                    bitmap.height, bitmap.bitsPerPixel, out);
    else
        std::fprintf(stderr, "kmm: grab -> %d\n", saved);
    KrBitmapFree(&bitmap);
    K_MMFree(&handle);
    return saved == KR_OK ? 0 : 1;
}

int demo() {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::string movie = std::string(folder) + "kmm-demo.avi";
    std::string still = std::string(folder) + "kmm-demo-frame10.bmp";
    const int frames = 30, fps = 15, width = 160, height = 120;
    std::printf("1. making %s: %d frames of %d x %d at %d fps, with a 440 Hz tone\n", movie.c_str(),
                frames, width, height, fps);
    if (!kmm_tool::writeDemoMovie(movie, width, height, frames, fps)) {
        std::fprintf(stderr, "kmm: cannot write %s\n", movie.c_str());
        return 1;
    }
    std::printf("2. ");
    if (info(movie.c_str()) != 0) return 1;

    MovieHandle handle;
    K_MMInit(&handle);
    K_MMSetEventCallback(onEvent, 0);
    int result = K_MMLoad(movie.c_str(), &handle, 1);
    std::printf("3. K_MMLoad -> %d; playing it to the end in its window\n", result);
    if (result != RC_OK) return 1;
    K_MMSetPlayExt(&handle, nullptr, -1, -1, -1, -1, 0x80000000u /* popup */);
    int seen = playToEnd(handle, true);
    DWORD centre = HostGetClientPixel(handle.videoWnd, width / 2, height / 4);
    std::printf("   the window now shows frame %d: centre colour #%06X (frame %d is #%06X)\n",
                handle.currentFrame, centre, handle.currentFrame,
                kmm_tool::frameColour(handle.currentFrame));
    K_MMFree(&handle);

    std::printf("4. ");
    if (grab(movie.c_str(), 10, still.c_str()) != 0) return 1;
    std::printf("done: %d frames shown, %d stop notification(s)\n", seen, stops.load());
    return seen > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help")) {
        printVersion();
        std::printf("\n");
        printHelp(stdout);
        return 0;
    }
    std::string command = argv[1];
    if (command == "version") return printVersion();
    if (command == "demo") return demo();
    if (command == "info" && argc == 3) return info(argv[2]);
    if (command == "play" && argc == 3) return play(argv[2]);
    if (command == "grab" && argc == 5) return grab(argv[2], std::atoi(argv[3]), argv[4]);
    if (command == "make" && (argc == 3 || argc == 4)) {
        int frames = argc == 4 ? std::atoi(argv[3]) : 30;
        bool ok = frames > 0 && kmm_tool::writeDemoMovie(argv[2], 160, 120, frames, 15);
        std::printf(ok ? "wrote %s\n" : "kmm: cannot write %s\n", argv[2]);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "kmm: unknown command or wrong arguments: %s\n\n", argv[1]);
    printHelp(stderr);
    return 2;
}
