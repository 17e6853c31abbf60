// kmm compressors: the compressors a save can be given, by name, as K_MMEnumCompressors lists
// them.
#include <krvid10n.h>

#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "ResultText.h"

namespace {

// Called once for each name while K_MMEnumCompressors runs, so the names appear under the heading
// already printed.
int printName(const char* name, uintptr_t) {
    std::printf("  %s\n", name);
    return 1;
}

// One kind's heading and names; false when the enumeration failed.
bool listKind(int32_t kind, const char* heading) {
    std::printf("%s compressors:\n", heading);
    // Pushes the heading out before the enumeration, so that it comes before a message on standard
    // error when both streams go to the same place.
    std::fflush(stdout);
    const int result = K_MMEnumCompressors(kind, printName, 0);
    if (result == RC_OK) return true;
    std::fprintf(stderr, "kmm: the %s compressors could not be listed: %s\n", heading,
                 kmm_tool::resultSentence("K_MMEnumCompressors", result).c_str());
    return false;
}

int runCompressors(int argc, char** argv) {
    if (argc > 2) return kmm_tool::usageError(argv[0]);
    // Null stands for both kinds. The words must match exactly: "Video" is a usage error.
    const char* only = argc == 2 ? argv[1] : nullptr;
    if (only && std::strcmp(only, "video") != 0 && std::strcmp(only, "audio") != 0)
        return kmm_tool::usageError(argv[0]);
    bool ok = true;
    // listKind stands left of && so that it runs even when ok is already false: a failure with
    // video still lists audio, and the exit status is 1 all the same.
    if (!only || std::strcmp(only, "video") == 0) ok = listKind(COMPRESSOR_VIDEO, "video") && ok;
    if (!only || std::strcmp(only, "audio") == 0) ok = listKind(COMPRESSOR_AUDIO, "audio") && ok;
    return ok ? 0 : 1;
}

}  // namespace
KMM_COMMAND(compressors, 65, "compressors [video|audio]",
            "the compressors a save can name, for video, audio or both", runCompressors)
