// kmm version: what the library is and where it was loaded from.
#include <dlfcn.h>
#include <krvid10n.h>

#include <cstdio>

#include "Commands.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {

// Asks the dynamic linker which loaded file contains the address of K_MMInit, so the path is that
// of the copy this process really uses. A failed lookup or a null name gives "(unknown)".
int printVersion() {
    Dl_info info{};
    const char* where = dladdr(reinterpret_cast<void*>(&K_MMInit), &info) && info.dli_fname
                            ? info.dli_fname
                            : "(unknown)";
    MovieHandle handle;
    int cleared = K_MMInit(&handle);
    std::printf("KRVID10N multimedia library\n  loaded from %s\n  %s\n", where,
                resultSentence("K_MMInit", cleared).c_str());
    // The path and result are already printed, so a failed K_MMInit still shows which file was
    // loaded.
    return cleared == RC_OK ? 0 : 1;
}

}  // namespace kmm_tool

namespace {
int runVersion(int argc, char** argv) {
    if (argc != 1) return kmm_tool::usageError(argv[0]);
    return kmm_tool::printVersion();
}
}  // namespace
KMM_COMMAND(version, 90, "version", "where the library was loaded from", runVersion)
