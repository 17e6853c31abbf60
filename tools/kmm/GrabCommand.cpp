// kmm grab: one frame of a movie saved as a BMP file.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Arguments.h"
#include "Codecs.h"
#include "Commands.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {

// Loads the movie in edit mode, decodes one frame into a bitmap and saves it. Once the bitmap
// exists, failures fall through to the shared frees at the end, and saved carries the decode or
// save result into the exit status.
int grabFrame(const char* path, int frame, const char* out) {
    MovieHandle handle;
    if (!openEditMovie(path, handle)) return 1;

    // This comes before the range check because a movie with sound alone can have a length too,
    // but that length does not count pictures.
    if (handle.firstVideoStream < 0 || handle.width <= 0) {
        std::fprintf(stderr, "kmm: cannot grab a frame of %s: it has no video stream\n", path);
        K_MMFree(&handle);
        return 1;
    }
    // Frames count from 0, so a length of 30 accepts 0 to 29 and refuses 30. Negative numbers are
    // not tested here; runGrab refuses them while reading the argument.
    if (frame >= handle.length) {
        std::fprintf(stderr, "kmm: cannot grab frame %d of %s: its frames are 0 to %d\n", frame,
                     path, handle.length - 1);
        K_MMFree(&handle);
        return 1;
    }
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    int result = K_MMGetBitmap(&handle, &bitmap, frame);
    int saved = KR_OK;
    if (result != RC_OK) {
        // Looks for a decoder problem as a second cause, added after "; " only when there is one.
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
    long frame = 0;
    // The upper bound is the largest 32-bit int, so the cast below loses nothing.
    if (!kmm_tool::readNumber(argv[2], 0, 0x7FFFFFFF, &frame)) {
        std::fprintf(stderr, "kmm: the frame must be a number from 0 up, not '%s'\n", argv[2]);
        return kmm_tool::usageError(argv[0]);
    }
    return kmm_tool::grabFrame(argv[1], static_cast<int>(frame), argv[3]);
}
}  // namespace
KMM_COMMAND(grab, 40, "grab FILE FRAME OUT.bmp",
            "save one frame (numbered from 0) of a movie as a BMP file", runGrab)
