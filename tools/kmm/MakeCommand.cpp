// kmm make: the demonstration movie written to a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Arguments.h"
#include "Commands.h"
#include "DemoMovie.h"
#include "ResultText.h"

namespace {

int runMake(int argc, char** argv) {
    if (argc != 2 && argc != 3) return kmm_tool::usageError(argv[0]);
    long frames = 30;
    if (argc == 3 && !kmm_tool::readNumber(argv[2], 1, 100000, &frames)) {
        std::fprintf(stderr, "kmm: the number of frames must be from 1 to 100000, not '%s'\n",
                     argv[2]);
        return kmm_tool::usageError(argv[0]);
    }
    errno = 0;
    if (!kmm_tool::writeDemoMovie(argv[1], 160, 120, static_cast<int>(frames), 15)) {
        // The writer reports only that it failed; a folder that is missing or not writable is
        // the usual cause, and errno still says so.
        std::string cause = errno ? kmm_tool::systemCause(errno) : "the AVI writer failed";
        std::fprintf(stderr, "kmm: cannot write %s: %s\n", argv[1], cause.c_str());
        return 1;
    }
    std::printf("wrote %s: %s (0 to %ld) of 160 x 120 at 15 fps, with a tone\n", argv[1],
                kmm_tool::countOf(frames, "frame", "frames").c_str(), frames - 1);
    return 0;
}

}  // namespace

KMM_COMMAND(make, 50, "make FILE [FRAMES]", "write the demonstration movie to FILE", runMake)
