// kmm edit: cuts, inserts, replaces and pastes frames and sound of a movie and writes the result.
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

enum class EditKind { Delete, Insert, Replace, PasteFrom };

// One edit as parsed, applied later by applyStep. Delete reads start and count, Insert and Replace
// read at and file, and PasteFrom reads them all. The file pointer leads into argv and is not
// owned.
struct EditStep {
    EditKind kind;
    uint32_t flags;  // the selection in force where the step was given
    int32_t start = 0;
    int32_t count = 0;
    int32_t at = 0;
    const char* file = nullptr;
};

// The whole text must be a number that fits 32 bits; otherwise value is left alone. Negative
// numbers pass, so positions and counts are not checked here but left to the library calls.
bool parseNumber(const char* text, int32_t& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// False for arguments kmm does not understand.
bool parseSteps(int argc, char** argv, std::vector<EditStep>& steps) {
    // Grows as --video and --audio are met and is never cleared: after both, the later edits apply
    // to both streams. Zero means that neither was given yet, which the lambda below turns into
    // video.
    uint32_t selection = 0;
    auto flags = [&selection] { return selection ? selection : EDIT_VIDEO; };
    // Starts at 3 because argv[1] and argv[2] are the input and the output.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // True when n more arguments follow the option. An option with too few falls through to
        // the last else and is refused like an unknown one.
        auto has = [&](int n) { return i + n < argc; };
        // Copies the selection as it is now. In "--delete 0 5 --audio --delete 0 100" the first
        // edit cuts video and the second sound.
        EditStep step{EditKind::Delete, flags()};
        if (arg == "--video") {
            selection |= EDIT_VIDEO;
            continue;
        }
        if (arg == "--audio") {
            selection |= EDIT_AUDIO;
            continue;
        }
        if (arg == "--delete" && has(2)) {
            if (!parseNumber(argv[i + 1], step.start) || !parseNumber(argv[i + 2], step.count))
                return false;
            // Skips the two operands; the loop's own step then passes the option.
            i += 2;
        } else if ((arg == "--insert" || arg == "--replace") && has(2)) {
            step.kind = arg == "--insert" ? EditKind::Insert : EditKind::Replace;
            if (!parseNumber(argv[i + 1], step.at)) return false;
            step.file = argv[i + 2];
            i += 2;
        } else if (arg == "--paste-from" && has(4)) {
            step.kind = EditKind::PasteFrom;
            step.file = argv[i + 1];
            if (!parseNumber(argv[i + 2], step.start) || !parseNumber(argv[i + 3], step.count) ||
                !parseNumber(argv[i + 4], step.at))
                return false;
            i += 4;
        } else {
            return false;
        }
        steps.push_back(step);
    }
    // Arguments that only choose streams, with no edit, are a usage error too.
    return !steps.empty();
}

// The phrase and the file join into one sentence, as in "cannot delete from in.avi: ...", so what
// has to end in the word that leads to the name.
void reportFailure(const char* what, const char* file, const char* call, int32_t result) {
    std::fprintf(stderr, "kmm: cannot %s %s: %s\n", what, file,
                 resultSentence(call, result).c_str());
}

// One step on the open movie `in`; 0 on success, else the exit status after a message.
int applyStep(MovieHandle& movie, const char* in, const EditStep& step) {
    int32_t result = RC_OK;
    switch (step.kind) {
        case EditKind::Delete:
            result = K_MMDeleteFrames(&movie, step.start, step.count, step.flags);
            if (result != RC_OK) reportFailure("delete from", in, "K_MMDeleteFrames", result);
            break;
        case EditKind::Insert:
        case EditKind::Replace: {
            KrBitmap picture;
            KrBitmapInit(&picture, 0, 0, 0);
            result = KrBitmapLoadBmp(&picture, step.file);
            if (result != KR_OK) {
                std::fprintf(stderr, "kmm: cannot read the picture %s: %s\n", step.file,
                             kernelSentence("KrBitmapLoadBmp", result).c_str());
                return 1;
            }
            const bool insert = step.kind == EditKind::Insert;
            result = insert ? K_MMInsertFrame(&movie, step.at, &picture)
                            : K_MMReplaceFrame(&movie, step.at, &picture);
            // Freed before the result is tested, so that the picture goes whether or not the edit
            // worked.
            KrBitmapFree(&picture);
            if (result != RC_OK)
                reportFailure(insert ? "insert a frame into" : "replace a frame of", in,
                              insert ? "K_MMInsertFrame" : "K_MMReplaceFrame", result);
            break;
        }
        // Goes through the library's copy and paste: the other movie is opened, its frames are
        // copied, and it is closed before the paste. What was copied therefore has to outlive the
        // movie it came from.
        case EditKind::PasteFrom: {
            MovieHandle other;
            K_MMInit(&other);
            result = K_MMLoad(step.file, &other, 1);
            if (result != RC_OK) {
                reportFailure("open", step.file, "K_MMLoad", result);
                return 1;
            }
            result = K_MMCopyFrames(&other, step.start, step.count, step.flags);
            K_MMFree(&other);
            if (result != RC_OK) {
                reportFailure("copy from", step.file, "K_MMCopyFrames", result);
                return 1;
            }
            // Uses the same count and flags as the copy, so that the paste asks for just what was
            // taken.
            result = K_MMPasteFrames(&movie, step.at, step.count, step.flags);
            if (result != RC_OK) reportFailure("paste into", in, "K_MMPasteFrames", result);
            break;
        }
    }
    return result == RC_OK ? 0 : 1;
}

// The callback receives nothing but a percentage, so the output's name reaches it through this
// variable. saveMovie sets it before installing the callback.
const char* progressName = "";

// The save's progress, on a terminal only; 1 goes on.
int32_t showProgress(int32_t percent) {
    std::fprintf(stderr, "\rsaving %s: %3d%%", progressName, percent);
    return 1;
}

// Writes every stream of the edited movie, uncompressed, to `out`.
int32_t saveMovie(const char* out, MovieHandle& movie) {
    // Tests standard error, not standard output, because that is where the progress goes.
    const bool terminal = isatty(fileno(stderr));
    progressName = out;
    if (terminal) KrSetProgressCallback(showProgress);
    const int32_t result = K_MMSaveFile(out, &movie, MM_FILE_AVI, nullptr, nullptr);
    if (terminal) {
        KrSetProgressCallback(nullptr);
        // Ends the line that the carriage returns kept rewriting, so that a failure message does
        // not run into it.
        std::fprintf(stderr, "\n");
    }
    if (result != RC_OK)
        std::fprintf(stderr, "kmm: cannot write %s: %s\n", out,
                     resultSentence("K_MMSaveFile", result).c_str());
    return result;
}

// Parses all the steps before opening anything, so that a mistake in the last argument costs no
// work. The steps then change one open movie in turn, each seeing the result of those before it,
// so positions refer to the movie as edited so far.
int runEdit(int argc, char** argv) {
    std::vector<EditStep> steps;
    // The count is tested first, as parseSteps and the two lines below rely on argv[1] and argv[2]
    // being there.
    if (argc < 4 || !parseSteps(argc, argv, steps)) return usageError(argv[0]);
    const char* in = argv[1];
    const char* out = argv[2];
    MovieHandle movie;
    K_MMInit(&movie);
    int32_t result = K_MMLoad(in, &movie, 1);
    if (result != RC_OK) {
        reportFailure("open", in, "K_MMLoad", result);
        return 1;
    }
    int status = 0;
    // Stops at the first step that fails; status then keeps the save below from running, so a
    // half-edited movie is not written.
    for (const EditStep& step : steps)
        if ((status = applyStep(movie, in, step)) != 0) break;
    if (status == 0) {
        // Taken after the edits, so the message gives the new length rather than that of the
        // input.
        const int32_t frames = movie.length;
        if (saveMovie(out, movie) != RC_OK)
            status = 1;
        else
            std::printf("%s edited (%zu edit%s) and written to %s: %d frames\n", in, steps.size(),
                        steps.size() == 1 ? "" : "s", out, frames);
    }
    // Reached after a failed step or save as well, so a movie that was opened is closed on each of
    // these paths.
    K_MMFree(&movie);
    return status;
}

}  // namespace
}  // namespace kmm_tool

KMM_COMMAND(edit, 55,
            "edit IN OUT [--video] [--audio] [--delete START COUNT] [--insert FRAME PICTURE.bmp] "
            "[--replace FRAME PICTURE.bmp] [--paste-from OTHER.avi START COUNT AT] ...",
            "edit a movie and write the result: the edits apply in the order given;\n"
            "--video/--audio choose the streams of the edits after them (video when neither);\n"
            "positions and counts are frames for video, samples for sound",
            kmm_tool::runEdit)
