// Opening a movie in edit mode for a command, with the cause of a failure in words.
#include <krvid10n.h>

#include <cstdio>

#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {

bool openEditMovie(const char* path, MovieHandle& handle) {
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result == RC_OK) return true;
    std::fprintf(stderr, "kmm: cannot open %s: %s\n", path, loadProblem(path, result).c_str());
    return false;
}

}  // namespace kmm_tool
