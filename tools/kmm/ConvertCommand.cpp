// kmm convert: a movie from BMP pictures, one frame each, in the order given (a folder's
// pictures in name order).
#include <krkrn10n.h>
#include <krvid10n.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "ResultText.h"

namespace kmm_tool {

namespace {

// What the command line asked for. The initial values are the defaults: 10 frames per second, no
// depth asked for (0), and no compressor named (empty).
struct ConvertArgs {
    std::string out;
    std::vector<std::string> pictures;
    int rate = 10;
    int bits = 0;
    std::string compressor;
};

// Accepts the text only when strtol used all of it: "12x" stops at the 'x' and "" has no digits,
// so both fail. On failure value keeps what it held.
bool parseNumber(const char* text, int& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -2147483647L || v > 2147483647L) return false;
    value = static_cast<int>(v);
    return true;
}

// Options may stand anywhere between the plain arguments, of which the first is the output and the
// rest are pictures: "out.avi --rate 5 a.bmp b.bmp" gives out.avi and two pictures. False means a
// usage error.
bool parseArgs(int argc, char** argv, ConvertArgs& args) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--rate" || a == "--bits" || a == "--compressor";
        // Checked once for all three options, so that each argv[++i] below stays inside the list.
        if (takesValue && i + 1 >= argc) return false;
        if (a == "--rate") {
            if (!parseNumber(argv[++i], args.rate)) return false;
        } else if (a == "--bits") {
            if (!parseNumber(argv[++i], args.bits)) return false;
        } else if (a == "--compressor") {
            args.compressor = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            plain.push_back(a);
        }
    }
    // At least the output and one picture are needed.
    if (plain.size() < 2) return false;
    args.out = plain[0];
    args.pictures.assign(plain.begin() + 1, plain.end());
    return true;
}

// Compares without regard to case, so "A.BMP" counts too. The lambda takes unsigned char because
// tolower is undefined for negative values, which a plain char may hold.
bool isBmpName(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".bmp";
}

// The pictures named: files as given, folders as their BMP files in name order. False with a
// sentence printed when a folder cannot be read or holds none.
bool expandPictures(const std::vector<std::string>& named, std::vector<std::string>& files) {
    for (const std::string& name : named) {
        std::error_code error;
        // A name that is no folder passes through unchecked, even if nothing exists there; loading
        // it in convert then fails with a message naming it.
        if (!std::filesystem::is_directory(name, error)) {
            files.push_back(name);
            continue;
        }
        std::vector<std::string> inFolder;
        // Uses the error_code forms throughout, so that nothing throws: a folder that cannot be
        // opened or read further ends the loop and is reported below.
        for (std::filesystem::directory_iterator it(name, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error) && isBmpName(it->path()))
                inFolder.push_back(it->path().string());
        }
        if (error) {
            std::fprintf(stderr, "kmm: cannot read the folder %s: %s\n", name.c_str(),
                         error.message().c_str());
            return false;
        }
        if (inFolder.empty()) {
            std::fprintf(stderr, "kmm: the folder %s holds no BMP pictures\n", name.c_str());
            return false;
        }
        // A folder's entries come in no fixed order, and the order decides the frames. The
        // comparison goes by characters, so "10.bmp" comes before "2.bmp"; numbered pictures need
        // leading zeros.
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    return true;
}

// Destroys the list on every way out of convert, including the early returns. It stays null, and
// is left alone, when no list was made.
struct OwnedList {
    KrBitmapList* list = nullptr;
    ~OwnedList() {
        if (list) KrBitmapListDestroy(list);
    }
};

// The carriage return lets each report overwrite the last. With no newline in the text, standard
// output would hold it back without the flush.
int32_t showProgress(int32_t percent) {
    std::fprintf(stdout, "\r  converting: %3d %%", percent);
    std::fflush(stdout);
    return 1;
}

// Works in three stages: expand the names to files, load each into one bitmap list, then hand the
// whole list to K_MMConvertFromBitmapList. All pictures are thus loaded before the movie is begun,
// and a bad one stops the command before that call. Returns the exit status.
int convert(const ConvertArgs& args) {
    std::vector<std::string> files;
    if (!expandPictures(args.pictures, files)) return 1;
    OwnedList pictures;
    int32_t result = KrBitmapListCreate(&pictures.list);
    if (result != KR_OK) {
        std::fprintf(stderr, "kmm: cannot make a list of pictures: %s\n",
                     kernelSentence("KrBitmapListCreate", result).c_str());
        return 1;
    }
    int width = 0, height = 0, depth = 0;
    for (const std::string& file : files) {
        KrBitmap bitmap;
        KrBitmapInit(&bitmap, 0, 0, 0);
        result = KrBitmapLoadBmp(&bitmap, file.c_str());
        if (result == KR_OK) result = KrBitmapListAppend(pictures.list, &bitmap);
        // Only the first picture sets the size and depth, which serve the closing message alone.
        // The test for 0 marks that none has been recorded yet.
        if (result == KR_OK && width == 0) {
            width = bitmap.width;
            height = bitmap.height;
            depth = bitmap.bitsPerPixel;
        }
        // Freed before the result is looked at, so that the early return below does not leak the
        // picture.
        KrBitmapFree(&bitmap);
        if (result != KR_OK) {
            std::fprintf(stderr, "kmm: cannot read the picture %s: %s\n", file.c_str(),
                         kernelSentence("KrBitmapLoadBmp", result).c_str());
            return 1;
        }
    }
    // Progress is shown only on a terminal, so that output sent to a file or pipe holds no
    // carriage returns.
    const bool terminal = isatty(fileno(stdout));
    KrSetProgressCallback(terminal ? showProgress : nullptr);
    const char* compressor = args.compressor.empty() ? nullptr : args.compressor.c_str();
    result = K_MMConvertFromBitmapList(nullptr, args.out.c_str(), args.rate, args.bits,
                                       pictures.list, compressor);
    // Taken away right after the conversion, and the newline then ends the progress line, so that
    // the messages below start on a line of their own.
    KrSetProgressCallback(nullptr);
    if (terminal) std::printf("\n");
    // For the message: without --bits, the depth of the first picture is named.
    const int bits = args.bits ? args.bits : depth;
    // Told apart from the other failures because here the name the user typed is the cause, and
    // the sentence can quote it.
    if (result == RC_COMPRESSOR) {
        std::fprintf(stderr, "kmm: cannot convert to %s: no installed compressor is called '%s'\n",
                     args.out.c_str(), args.compressor.c_str());
        return 1;
    }
    if (result != RC_OK) {
        std::fprintf(stderr, "kmm: cannot convert to %s: %s\n", args.out.c_str(),
                     resultSentence("K_MMConvertFromBitmapList", result).c_str());
        return 1;
    }
    std::printf("%s: %zu pictures of %d x %d at %d bits, %d frames per second%s%s\n",
                args.out.c_str(), files.size(), width, height, bits, args.rate,
                compressor ? ", compressed by " : "", compressor ? compressor : "");
    return 0;
}

}  // namespace

}  // namespace kmm_tool

namespace {
int runConvert(int argc, char** argv) {
    kmm_tool::ConvertArgs args;
    if (!kmm_tool::parseArgs(argc, argv, args)) return kmm_tool::usageError(argv[0]);
    return kmm_tool::convert(args);
}
}  // namespace
KMM_COMMAND(convert, 55, "convert OUT.avi PICTURES... [--rate N] [--bits N] [--compressor NAME]",
            "a movie from BMP pictures (files, or folders of them in name order), one frame\n"
            "each; --bits converts them to that depth, --compressor names the compressor",
            runConvert)
