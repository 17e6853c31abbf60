// kmm play: a movie played to its end, with its notifications and the pictures painted.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cstdio>
#include <string>

#include "Codecs.h"
#include "Commands.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {
int playShow(const char* path);  // PlayShow.cpp
}

namespace {

int playMovie(const char* path) {
    // A movie whose pictures cannot be decoded plays nothing, whatever the positions say.
    std::string problem = kmm_tool::videoDecodeProblem(path);
    if (!problem.empty()) {
        std::fprintf(stderr, "kmm: cannot play %s: %s\n", path, problem.c_str());
        return 1;
    }
    MovieHandle handle;
    K_MMSetEventCallback(kmm_tool::printEvent, 0);  // captured by the load
    if (!kmm_tool::openEditMovie(path, handle)) return 1;
    kmm_tool::PlayCount count = kmm_tool::playToEnd(handle, false, true);
    K_MMFree(&handle);
    if (handle.length > 0 && count.painted == 0) {
        std::fprintf(stderr, "kmm: %s played, but no picture was painted\n", path);
        return 1;
    }
    return 0;
}

int runPlay(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--show") return kmm_tool::playShow(argv[2]);
    if (argc != 2) return kmm_tool::usageError(argv[0]);
    return playMovie(argv[1]);
}

}  // namespace

KMM_COMMAND(play, 30, "play [--show] FILE",
            "play a movie to its end (window off screen), reporting\n"
            "notifications and the pictures painted; --show plays it in\n"
            "a window on the X display (space, arrows, q)",
            runPlay)
