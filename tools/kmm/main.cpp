// kmm: the multimedia library's jobs from a shell.
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Jobs.h"

namespace {

// Ignores the result of printVersion, so help is printed and succeeds even when the library fails
// to initialise.
int runHelp(int, char**) {
    kmm_tool::printVersion();
    std::printf("\n");
    kmm_tool::printHelp(stdout);
    return 0;
}

}  // namespace

KMM_COMMAND(help, 100, "help", "this text", runHelp)

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help")) return runHelp(argc, argv);
    const kmm_tool::Command* command = kmm_tool::findCommand(argv[1]);
    if (!command) {
        std::fprintf(stderr, "kmm: unknown command: %s\n\n", argv[1]);
        kmm_tool::printHelp(stderr);
        return 2;
    }
    // Drops the program name, so each command finds its own name in argv[0]: "kmm wave a.avi
    // b.png" reaches runWave with a count of 3.
    return command->run(argc - 1, argv + 1);
}
