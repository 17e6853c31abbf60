// kmm: the multimedia library's jobs from a shell.
#include <dlfcn.h>
#include <krvid10n.h>

#include <cstdio>
#include <cstring>

namespace {

void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kmm COMMAND [ARGUMENTS]\n"
                 "\n"
                 "commands:\n"
                 "  help      show this text\n"
                 "  version   show where the library was loaded from and check that it answers\n");
}

// Shows that the library is loaded and answering: where it lives and that a handle clears.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printVersion();
        std::printf("\n");
        printHelp(stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "version") == 0) return printVersion();
    std::fprintf(stderr, "kmm: unknown command '%s'\n\n", argv[1]);
    printHelp(stderr);
    return 2;
}
