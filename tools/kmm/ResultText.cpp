// Result codes as sentences.
#include "ResultText.h"

#include "Jobs.h"

#include <host/avifile.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kmm_tool {
namespace {

// Turns numeric results into text for messages. Three switch tables hold the wording, one for each
// family of codes (RC_, AVIERR_ and KR_), and the sentence builders wrap an entry with the name of
// the call and the number. A code has to go to the builder of its own family, since another table
// could give it a wrong or unknown meaning. openProblem works differently: it examines the file
// itself, from existence to container, and falls back on the caller's cause only when those checks
// find nothing.
const char* resultMeaning(int32_t code) {
    switch (code) {
        case RC_OK:
            return "it worked";
        case RC_FAIL:
            return "it failed, for no more specific reason";
        case RC_NO_MEMORY:
            return "there was not enough memory";
        case RC_FILE_WRITE:
            return "writing the file failed";
        case RC_FILE_READ:
            return "reading the file failed, or it is read-only";
        case RC_BAD_FORMAT:
            return "the file or data is not in a usable format";
        case RC_NOT_FOUND:
            return "nothing was found to render it with";
        case RC_INVALID_PARAM:
            return "an argument was wrong, or the movie is not open in that mode";
        case RC_FILE_OPEN:
            return "the file cannot be opened or created";
        case RC_USER_ABORT:
            return "it was stopped by the progress callback";
        case RC_RECORDING_ACTIVE:
            return "this thread is already recording";
        case RC_COMPRESSOR:
            return "the requested compressor is missing or failed";
        case RC_NO_WAVE_DEVICE:
            return "there is no wave output device";
        case RC_WAVE_BUSY:
            return "the wave input device is already in use";
        case RC_NOT_AUDIO:
            return "the active audio stream is not audio";
        case RC_NO_WAVE_INPUT:
            return "there is no wave input device";
        case RC_NOT_RECORDING:
            return "nothing is being recorded";
        case RC_WRONG_MODE:
            return "the call needs an edit-mode movie or a known mode";
        case RC_GRAPH_FAILED:
            return "the filter graph cannot be made, run or reached";
        case RC_BUFFER_TOO_SMALL:
            return "a buffer was too small";
        case RC_EDIT_STREAM:
            return "a stream cannot be made editable";
        case RC_DELETE_FAILED:
            return "deleting frames failed";
        // A code without an entry still gives usable text; in resultSentence the number printed
        // after it is then the only clue, and resultCause drops even that.
        default:
            return "an unknown result";
    }
}

const char* aviMeaning(HRESULT hr) {
    switch (hr) {
        case AVIERR_OK:
            return "it worked";
        case AVIERR_UNSUPPORTED:
            return "that is not supported";
        case AVIERR_BADFORMAT:
            return "the file or format is not one the AVI layer reads";
        case AVIERR_MEMORY:
            return "there was not enough memory";
        case AVIERR_INTERNAL:
            return "an internal error";
        case AVIERR_BADFLAGS:
            return "the flags are wrong";
        case AVIERR_BADPARAM:
            return "an argument is wrong";
        case AVIERR_BADSIZE:
            return "a size is wrong";
        case AVIERR_BADHANDLE:
            return "the handle is not valid";
        case AVIERR_FILEREAD:
            return "reading the file failed";
        case AVIERR_FILEWRITE:
            return "writing the file failed";
        case AVIERR_FILEOPEN:
            return "the file cannot be opened";
        case AVIERR_COMPRESSOR:
            return "the compressor failed";
        case AVIERR_NOCOMPRESSOR:
            return "no installed codec handles the stream's format";
        case AVIERR_READONLY:
            return "the file is read-only";
        case AVIERR_NODATA:
            return "there is no data";
        case AVIERR_BUFFERTOOSMALL:
            return "a buffer is too small";
        case AVIERR_CANTCOMPRESS:
            return "the data cannot be compressed that way";
        case AVIERR_USERABORT:
            return "it was stopped";
        case AVIERR_ERROR:
            return "it failed";
        // Other HRESULTs than the AVIERR_ values above end up here, so the hexadecimal value in
        // aviErrorSentence is what identifies them.
        default:
            return "an unknown result";
    }
}

const char* kernelMeaning(int32_t code) {
    switch (code) {
        case KR_OK:
            return "it worked";
        case KR_NO_MEMORY:
            return "there was not enough memory";
        case KR_FILE_WRITE:
            return "writing the file failed";
        case KR_FILE_READ:
            return "reading the file failed";
        case KR_BAD_FORMAT:
            return "the data or file is not in a form the imaging kernel reads";
        case KR_INVALID_PARAM:
            return "an argument was wrong, or there is no image";
        case KR_FILE_OPEN:
            return "the file cannot be opened or created";
        default:
            return "an unknown result";
    }
}

}  // namespace

std::string resultSentence(const char* call, int32_t code) {
    char text[256];
    // snprintf cuts the text at 255 characters instead of overrunning the buffer, so a very long
    // call name loses the end of the sentence. Returning copies the local buffer into the string.
    std::snprintf(text, sizeof text, "%s: %s (%d)", call, resultMeaning(code), code);
    return text;
}

std::string aviErrorSentence(const char* call, HRESULT hr) {
    char text[256];
    // A failing HRESULT has its top bit set and is negative as a signed number; the cast prints it
    // as the usual eight hexadecimal digits.
    std::snprintf(text, sizeof text, "%s: %s (0x%08X)", call, aviMeaning(hr),
                  static_cast<unsigned>(hr));
    return text;
}

// Leaves out the call and the number, for messages that already say what was attempted.
std::string resultCause(int32_t code) {
    return resultMeaning(code);
}

std::string systemCause(int error) {
    // Copied at once, because a later strerror call may overwrite the text it returned. Only the
    // first letter is lowered: "No such file or directory" becomes "no such file or directory".
    // The unsigned char cast below matters because tolower is undefined for negative char values.
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string countOf(long count, const char* one, const char* many) {
    // Exactly 1 takes the singular; 0 and negative counts take the plural.
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The checks run from the most basic to the most specific, and the first that fails gives the
// cause. Each errno is read straight after the call that set it, before another call can change
// it.
std::string openProblem(const char* path, const std::string& otherwise) {
    struct stat st {};
    if (stat(path, &st) != 0) return systemCause(errno);
    // Tested before fopen, which on Linux can open a folder for reading; the folder would then be
    // reported as not being an AVI file.
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    // stat succeeds without read permission on the file, so only opening it shows whether it can
    // be read.
    FILE* file = std::fopen(path, "rb");
    if (!file) return systemCause(errno);
    std::fclose(file);
    if (!isAviFile(path)) {
        // Other containers are the filter graph's to open; say whether that works yet.
        MovieHandle handle;
        K_MMInit(&handle);
        // Mode 0 is graph mode, where 1 would be edit mode. This is a real load made just to learn
        // the result, so the handle is freed again when it succeeds.
        int graph = K_MMLoad(path, &handle, 0);
        if (graph == RC_OK) {
            K_MMFree(&handle);
            return "not an AVI file (only graph mode opens it)";
        }
        if (graph == RC_GRAPH_FAILED)
            return "not an AVI file (graph mode opens it once the filter graph exists)";
        // A graph load that failed for another reason adds nothing to the message; its code is
        // dropped.
        return "not an AVI file";
    }
    return otherwise;
}

// loadResult shows up only if the file can be read and looks like AVI. For a missing file the
// errno text wins, whatever the load returned.
std::string loadProblem(const char* path, int32_t loadResult) {
    return openProblem(path, resultCause(loadResult));
}

std::string kernelSentence(const char* call, int32_t code) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: %s (%d)", call, kernelMeaning(code), code);
    return text;
}

}  // namespace kmm_tool
