// kmm demo: makes a small movie, plays it in a window, grabs a frame and reports each step.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "DemoMovie.h"
#include "Jobs.h"
#include "ResultText.h"

namespace {

// Runs the steps in sequence, each using what the one before left: the movie is written,
// described, played in edit mode and then opened again by grabFrame for the still. The first
// failure ends the run with 1; the folder and what it holds so far are not removed.
int runDemo(int argc, char** argv) {
    if (argc != 1) return kmm_tool::usageError(argv[0]);
    // A folder of its own each run, so that two people (or two runs) never write the same files.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The folder's name is joined on directly, so temp has to end in a separator.
    std::string pattern = std::string(temp) + "kmm-demo-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so from here on pattern is the folder
    // itself.
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "kmm: cannot make a folder in %s: %s\n", temp,
                     kmm_tool::systemCause(errno).c_str());
        return 1;
    }
    const std::string folder = pattern + "/";
    std::printf("writing into %s\n", pattern.c_str());
    std::string movie = folder + "demo.avi";
    std::string still = folder + "frame10.bmp";
    // Two seconds of video. The count must stay above 10, the frame grabbed in step 4.
    const int frames = 30, fps = 15, width = 160, height = 120;
    std::printf("1. making %s: %d frames of %d x %d at %d fps, with a 440 Hz tone\n", movie.c_str(),
                frames, width, height, fps);
    if (!kmm_tool::writeDemoMovie(movie, width, height, frames, fps)) {
        std::fprintf(stderr, "kmm: cannot write %s: the AVI writer failed\n", movie.c_str());
        return 1;
    }
    std::printf("2. ");
    if (kmm_tool::showInfo(movie.c_str()) != 0) return 1;

    MovieHandle handle;
    K_MMInit(&handle);
    K_MMSetEventCallback(kmm_tool::printEvent, 0);
    int result = K_MMLoad(movie.c_str(), &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot open %s: %s\n", movie.c_str(),
                     kmm_tool::loadProblem(movie.c_str(), result).c_str());
        return 1;
    }
    std::printf("3. opened it in edit mode; playing it to the end in its window\n");
    K_MMSetPlayExt(&handle, nullptr, -1, -1, -1, -1, 0x80000000u /* popup */);
    int seen = kmm_tool::playToEnd(handle, true, true).shown;
    // Samples one point, (80, 30), to compare with the colour the frame was made with. On the last
    // frame, 29, the white bar covers x 72 to 79, just left of that point, so the expected colour
    // is the frame's own, #31C06D.
    DWORD centre = HostGetClientPixel(handle.videoWnd, width / 2, height / 4);
    std::printf("   the window now shows frame %d: centre colour #%06X (frame %d is #%06X)\n",
                kmm_tool::playingFrame(handle), centre, kmm_tool::playingFrame(handle),
                kmm_tool::frameColour(kmm_tool::playingFrame(handle)));
    // Comes after the window and the current frame have been read, since both are reached through
    // the handle.
    K_MMFree(&handle);

    std::printf("4. ");
    if (kmm_tool::grabFrame(movie.c_str(), 10, still.c_str()) != 0) return 1;
    std::printf("done: the window showed %s, %s; the files are in %s\n",
                kmm_tool::countOf(seen, "picture", "pictures").c_str(),
                kmm_tool::countOf(kmm_tool::stops.load(), "stop notification", "stop notifications")
                    .c_str(),
                pattern.c_str());
    // Playing can end without an error and still show nothing. That counts as a failure here,
    // although the files were made.
    if (seen == 0) {
        std::fprintf(stderr, "kmm: %s played, but its window showed no picture\n", movie.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

KMM_COMMAND(demo, 10, "demo",
            "make a small movie, play it to the end in a window,\n"
            "grab a frame to a BMP file, and report each step",
            runDemo)
