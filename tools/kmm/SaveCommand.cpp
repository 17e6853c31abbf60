// kmm save: a movie saved again as AVI, through a chosen compressor, or its sound as WAV. An AVI
// file is saved in edit mode (its streams, through the video compressor), any other file, or an
// AVI file with --graph, in graph mode (the filter graph transcodes it through the video and the
// audio compressors it names).
#include <krkrn10n.h>
#include <krvid10n.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Commands.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

struct SaveArguments {
    const char* in = nullptr;
    const char* out = nullptr;
    const char* compressor = nullptr;       // edit mode: the video compressor
    const char* videoCompressor = nullptr;  // graph mode
    const char* audioCompressor = nullptr;  // graph mode
    CompressionOptions options{-1, -1, -1, -1};
    bool wav = false;
    bool graph = false;
};

// An AVI file by its first bytes: "RIFF", a size, "AVI ".
bool isAviFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
           std::memcmp(head + 8, "AVI ", 4) == 0;
}

// A whole decimal number within [low, high].
bool parseNumber(const char* text, int32_t low, int32_t high, int32_t& value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

bool parseArguments(int argc, char** argv, SaveArguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--wav") {
            a.wav = true;
        } else if (arg == "--graph") {
            a.graph = true;
        } else if (arg == "--video-compressor" && next) {
            a.videoCompressor = next;
            ++i;
        } else if (arg == "--audio-compressor" && next) {
            a.audioCompressor = next;
            ++i;
        } else if (arg == "--compressor" && next) {
            a.compressor = next;
            ++i;
        } else if (arg == "--quality" && next) {
            // 2 is the best picture, 255 the smallest file.
            if (!parseNumber(next, 2, 255, a.options.quality)) return false;
            ++i;
        } else if (arg == "--keyframes" && next) {
            if (!parseNumber(next, 1, 0x7FFFFFFF, a.options.keyFrameRate)) return false;
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else if (!a.in) {
            a.in = argv[i];
        } else if (!a.out) {
            a.out = argv[i];
        } else {
            return false;
        }
    }
    if (!a.in || !a.out) return false;
    if (!a.graph && !isAviFile(a.in)) a.graph = true;
    if (a.graph && a.wav) {
        std::fprintf(stderr, "kmm: --wav saves the sound of an AVI movie in edit mode\n");
        return false;
    }
    // In graph mode --compressor names the video compressor, as --video-compressor does.
    if (a.graph && a.compressor) {
        if (a.videoCompressor) return false;
        a.videoCompressor = a.compressor;
        a.compressor = nullptr;
    }
    if (!a.graph && (a.videoCompressor || a.audioCompressor)) {
        std::fprintf(stderr,
                     "kmm: --video-compressor and --audio-compressor save in graph mode: add "
                     "--graph\n");
        return false;
    }
    // The sound has no video compressor, and a stream saved with its own handler is copied as it
    // is: a quality or key-frame rate without a compressor would be silently ignored.
    if (a.wav && a.compressor) {
        std::fprintf(stderr, "kmm: --wav saves the sound, which takes no video compressor\n");
        return false;
    }
    if (!a.compressor && !a.videoCompressor &&
        (a.options.quality != -1 || a.options.keyFrameRate != -1)) {
        std::fprintf(stderr, "kmm: --quality and --keyframes need --compressor\n");
        return false;
    }
    return true;
}

bool progressOnTerminal = false;

int32_t showProgress(int32_t percent) {
    if (progressOnTerminal) {
        std::printf("\r  saving: %3d%%", percent);
        std::fflush(stdout);
    }
    return 1;
}

std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : std::string("./");
}

// Why a save that the library reported as failed could not be written, when the file system
// says so; otherwise the library's own sentence.
std::string saveFailure(const char* out, int32_t result) {
    struct stat st;
    if (stat(out, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(out) + " is a folder";
    const std::string folder = folderOf(out);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the folder " + folder + " does not exist";
    if (access(folder.c_str(), W_OK) != 0) return "the folder " + folder + " is not writable";
    return resultSentence("K_MMSaveFile", result);
}

int save(const SaveArguments& a) {
    MovieHandle handle;
    K_MMInit(&handle);
    int32_t result = K_MMLoad(a.in, &handle, a.graph ? 0 : 1);
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot open %s: %s\n", a.in,
                     resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    if (K_MMSetCompressionOpts(&a.options) != RC_OK) {
        K_MMFree(&handle);
        return usageError("save");
    }
    progressOnTerminal = isatty(fileno(stdout)) != 0;
    KrSetProgressCallback(&showProgress);
    result = a.graph
                 ? K_MMSaveFile(a.out, &handle, MM_FILE_AVI, a.videoCompressor, a.audioCompressor)
                 : K_MMSaveFile(a.out, &handle, a.wav ? MM_FILE_WAV : MM_FILE_AVI, a.compressor,
                                nullptr);
    KrSetProgressCallback(nullptr);
    if (progressOnTerminal) std::printf("\n");
    const int32_t frames = handle.length;
    K_MMFree(&handle);
    if (result == RC_COMPRESSOR && a.graph) {
        std::fprintf(stderr, "kmm: cannot save %s as %s: the filter graph could not transcode it\n",
                     a.in, a.out);
        return 1;
    }
    if (result == RC_COMPRESSOR) {
        std::fprintf(stderr,
                     "kmm: cannot save %s as %s: no installed video compressor is called '%s'\n",
                     a.in, a.out, a.compressor);
        return 1;
    }
    if (result == RC_INVALID_PARAM && a.wav) {
        std::fprintf(stderr,
                     "kmm: cannot save the sound of %s as %s: the movie has no audio stream\n",
                     a.in, a.out);
        return 1;
    }
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot save %s as %s: %s\n", a.in, a.out,
                     saveFailure(a.out, result).c_str());
        return 1;
    }
    if (a.wav) {
        std::printf("the sound of %s saved to %s\n", a.in, a.out);
    } else if (a.graph) {
        std::printf("%s saved to %s%s%s%s%s\n", a.in, a.out, a.videoCompressor ? " through " : "",
                    a.videoCompressor ? a.videoCompressor : "",
                    a.audioCompressor ? (a.videoCompressor ? " and " : " through ") : "",
                    a.audioCompressor ? a.audioCompressor : "");
    } else {
        std::printf("%s (%d frames) saved to %s%s%s\n", a.in, frames, a.out,
                    a.compressor ? " through " : "", a.compressor ? a.compressor : "");
    }
    return 0;
}

int runSave(int argc, char** argv) {
    SaveArguments arguments;
    if (!parseArguments(argc, argv, arguments)) return usageError(argv[0]);
    return save(arguments);
}

}  // namespace
}  // namespace kmm_tool

KMM_COMMAND(save, 70,
            "save IN OUT [--compressor NAME] [--quality Q] [--keyframes N] [--wav] [--graph] "
            "[--video-compressor NAME] [--audio-compressor NAME]",
            "save a movie as AVI, through the compressor NAME (quality Q from\n"
            "2 best to 255 smallest, a key frame every N frames), or its sound as WAV;\n"
            "a file that is not AVI, or any with --graph, is transcoded by the filter\n"
            "graph through the named video and audio compressors",
            kmm_tool::runSave)
