// kmm grab: one frame of a movie saved as a BMP file.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Codecs.h"
#include "Commands.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {

int grabFrame(const char* path, int frame, const char* out) {
    MovieHandle handle;
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot grab from %s: %s\n", path,
                     resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    result = K_MMGetBitmap(&handle, &bitmap, frame);
    int saved = KR_OK;
    if (result != RC_OK) {
        std::string problem = videoDecodeProblem(path);
        std::fprintf(stderr, "kmm: cannot grab frame %d of %s: %s%s%s\n", frame, path,
                     resultSentence("K_MMGetBitmap", result).c_str(), problem.empty() ? "" : "; ",
                     problem.c_str());
        saved = result;
    } else if ((saved = KrBitmapSaveBmp(&bitmap, out)) != KR_OK) {
        std::fprintf(stderr, "kmm: cannot save %s: %s\n", out,
                     kernelSentence("KrBitmapSaveBmp", saved).c_str());
    } else {
        std::printf("frame %d of %s (%d x %d, %d bits) saved to %s\n", frame, path, bitmap.width,
                    bitmap.height, bitmap.bitsPerPixel, out);
    }
    KrBitmapFree(&bitmap);
    K_MMFree(&handle);
    return saved == KR_OK ? 0 : 1;
}

}  // namespace kmm_tool

namespace {
int runGrab(int argc, char** argv) {
    if (argc != 4) return kmm_tool::usageError(argv[0]);
    return kmm_tool::grabFrame(argv[1], std::atoi(argv[2]), argv[3]);
}
}  // namespace
KMM_COMMAND(grab, 40, "grab FILE FRAME OUT.bmp", "save one frame of a movie as a BMP file", runGrab)
