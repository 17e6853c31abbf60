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
#include <vector>

#include "Codecs.h"
#include "DemoMovie.h"
#include "ResultText.h"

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
        "                            notifications and the pictures painted\n"
        "  grab FILE FRAME OUT.bmp   save one frame of a movie as a BMP file\n"
        "  make FILE [FRAMES]        write the demonstration movie to FILE\n"
        "  codecs                    the installed video and audio codecs\n"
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
    std::printf("KRVID10N multimedia library\n  loaded from %s\n  %s\n", where,
                kmm_tool::resultSentence("K_MMInit", cleared).c_str());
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
        std::fprintf(stderr, "kmm: cannot open %s: %s\n", path,
                     kmm_tool::aviErrorSentence("AVIFileOpen", hr).c_str());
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
        if (si.fccType == streamtypeVIDEO) {
            BITMAPINFOHEADER format{};
            LONG size = sizeof format;
            // A longer format fills only its header here, which is all this line needs.
            AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size);
            std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
            if (bytes.size() >= sizeof format &&
                SUCCEEDED(AVIStreamReadFormat(stream, AVIStreamStart(stream), bytes.data(), &size)))
                std::memcpy(&format, bytes.data(), sizeof format);
            std::printf("    codec %s\n", format.biCompression == BI_RGB
                                              ? "uncompressed"
                                              : kmm_tool::codecName(format.biCompression).c_str());
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    MovieHandle handle;
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::printf("  edit mode: %s\n", kmm_tool::resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    std::printf("  edit mode: %d x %d, %d frames, %d fps\n", handle.width, handle.height,
                handle.length, handle.framesPerSecond);
    K_MMFree(&handle);
    return 0;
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

// The player thread moves the position while this thread reads it: one whole aligned field.
int32_t playingFrame(MovieHandle& handle) {
    return std::atomic_ref<int32_t>(handle.currentFrame).load(std::memory_order_relaxed);
}

struct PlayCount {
    int positions = 0;  // distinct frame positions the player went through
    int painted = 0;    // pictures painted while playing (each change of the window's content)
    int shown = 0;      // those and the first, shown before playing
};

// Plays to the end, printing a progress line.
PlayCount playToEnd(MovieHandle& handle, bool visible, bool firstFrameDecodes) {
    PlayCount count;
    stops = 0;
    K_MMSetEventCallback(onEvent, 0);
    if (visible) K_MMSetWinVisible(&handle, TRUE);
    // What the window shows once the player has painted what showing it asked for.
    if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 1000);
    uint64_t shown = windowPicture(handle.videoWnd);
    // Loading paints the first frame (of a movie whose first frame decodes).
    const bool firstShown = shown != 0 && firstFrameDecodes;
    int result = K_MMPlay(&handle, nullptr);
    if (result != RC_OK) {
        std::printf("  %s\n", kmm_tool::resultSentence("K_MMPlay", result).c_str());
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
            std::printf("\r  playing frame %d of %d", frame + 1, handle.length);
            std::fflush(stdout);
        } else if (fresh && frame % 10 == 0) {
            std::printf("  playing frame %d of %d\n", frame + 1, handle.length);
        }
        Sleep(2);
    }
    look();
    count.positions = static_cast<int>(seen.size());
    count.shown = count.painted + (firstShown ? 1 : 0);
    std::printf(
        "%s  went through %d frames of %d in %lu ms; the window showed %d pictures (%s%d "
        "painted while playing)\n",
        terminal ? "\r" : "", count.positions, handle.length,
        static_cast<unsigned long>(GetTickCount() - start), count.painted + (firstShown ? 1 : 0),
        firstShown ? "the first from the load, " : "", count.painted);
    return count;
}

int play(const char* path) {
    // A movie whose pictures cannot be decoded plays nothing, whatever the positions say.
    std::string problem = kmm_tool::videoDecodeProblem(path);
    if (!problem.empty()) {
        std::fprintf(stderr, "kmm: cannot play %s: %s\n", path, problem.c_str());
        return 1;
    }
    MovieHandle handle;
    K_MMInit(&handle);
    K_MMSetEventCallback(onEvent, 0);  // captured by the load
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot play %s: %s\n", path,
                     kmm_tool::resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    PlayCount count = playToEnd(handle, false, true);
    K_MMFree(&handle);
    if (handle.length > 0 && count.painted == 0) {
        std::fprintf(stderr, "kmm: %s played, but no picture was painted\n", path);
        return 1;
    }
    return 0;
}

int grab(const char* path, int frame, const char* out) {
    MovieHandle handle;
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot grab from %s: %s\n", path,
                     kmm_tool::resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    result = K_MMGetBitmap(&handle, &bitmap, frame);
    int saved = KR_OK;
    if (result != RC_OK) {
        std::string problem = kmm_tool::videoDecodeProblem(path);
        std::fprintf(stderr, "kmm: cannot grab frame %d of %s: %s%s%s\n", frame, path,
                     kmm_tool::resultSentence("K_MMGetBitmap", result).c_str(),
                     problem.empty() ? "" : "; ", problem.c_str());
        saved = result;
    } else if ((saved = KrBitmapSaveBmp(&bitmap, out)) != KR_OK) {
        std::fprintf(stderr, "kmm: cannot save %s: %s\n", out,
                     kmm_tool::kernelSentence("KrBitmapSaveBmp", saved).c_str());
    } else {
        std::printf("frame %d of %s (%d x %d, %d bits) saved to %s\n", frame, path, bitmap.width,
                    bitmap.height, bitmap.bitsPerPixel, out);
    }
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
    std::printf("3. %s; playing it to the end in its window\n",
                kmm_tool::resultSentence("K_MMLoad", result).c_str());
    if (result != RC_OK) return 1;
    K_MMSetPlayExt(&handle, nullptr, -1, -1, -1, -1, 0x80000000u /* popup */);
    int seen = playToEnd(handle, true, true).shown;
    DWORD centre = HostGetClientPixel(handle.videoWnd, width / 2, height / 4);
    std::printf("   the window now shows frame %d: centre colour #%06X (frame %d is #%06X)\n",
                playingFrame(handle), centre, playingFrame(handle),
                kmm_tool::frameColour(playingFrame(handle)));
    K_MMFree(&handle);

    std::printf("4. ");
    if (grab(movie.c_str(), 10, still.c_str()) != 0) return 1;
    std::printf("done: the window showed %d pictures, %d stop notification(s)\n", seen,
                stops.load());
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
    if (command == "codecs" && argc == 2) return kmm_tool::listCodecs();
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
