// kmm make: the demonstration movie written to a file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "DemoMovie.h"

namespace {

int runMake(int argc, char** argv) {
    if (argc != 2 && argc != 3) return kmm_tool::usageError(argv[0]);
    int frames = argc == 3 ? std::atoi(argv[2]) : 30;
    bool ok = frames > 0 && kmm_tool::writeDemoMovie(argv[1], 160, 120, frames, 15);
    std::printf(ok ? "wrote %s\n" : "kmm: cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}

}  // namespace

KMM_COMMAND(make, 50, "make FILE [FRAMES]", "write the demonstration movie to FILE", runMake)
