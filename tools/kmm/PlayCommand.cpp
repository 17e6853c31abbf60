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

int playGraphMovie(const char* path, bool fromMemory) {
    MovieHandle handle;
    if (!kmm_tool::openGraphMovie(path, handle, fromMemory)) return 1;
    kmm_tool::printGraphSummary(handle);
    bool played = kmm_tool::playGraphToEnd(handle);
    K_MMFree(&handle);
    return played ? 0 : 1;
}

int runPlay(int argc, char** argv) {
    bool show = false, graph = false, memory = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--show")
            show = true;
        else if (arg == "--graph")
            graph = true;
        else if (arg == "--memory")
            memory = true;
        else if (!path && arg[0] != '-')
            path = argv[i];
        else
            return kmm_tool::usageError(argv[0]);
    }
    if (!path || (show && (graph || memory))) return kmm_tool::usageError(argv[0]);
    if (show) return kmm_tool::playShow(path);
    // A movie from memory is always a graph-mode movie; files other than AVI open in graph mode
    // only.
    if (graph || memory || kmm_tool::opensInGraphModeOnly(path))
        return playGraphMovie(path, memory);
    return playMovie(path);
}

}  // namespace

KMM_COMMAND(play, 30, "play [--show | --graph | --memory] FILE",
            "play a movie to its end (window off screen), reporting\n"
            "notifications and the pictures painted; --show plays it in\n"
            "a window on the X display (space, arrows, q); files other\n"
            "than AVI (and AVI with --graph) play in graph mode, --memory\n"
            "loads the file's bytes from memory",
            runPlay)
