// kmm info: a movie's streams in words a person reads (or as JSON for scripts), and how it opens
// in edit mode.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/mmreg.h>
#include <host/msacm.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Codecs.h"
#include "Commands.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

// What factsOf learns about one stream, kept as plain values so that it outlives the stream's
// release. The type decides which group below is filled; the other group keeps its zeros and empty
// strings, and describe and json pick their fields by the same type.
struct StreamFacts {
    std::string type;  // video, audio, text, other
    long samples = 0;  // frames of video, sample blocks of audio
    double seconds = 0;
    double rate = 0;  // samples per second as the header gives it
    // video
    long width = 0, height = 0;
    DWORD compression = 0;
    std::string codec;  // "uncompressed" or "'MJPG' (Motion JPEG)"
    // audio
    std::string format;  // "PCM"
    // The tag can differ from the one in the stream's header: for the extensible form it holds the
    // sub-format's tag when that is PCM or float.
    unsigned formatTag = 0, sampleRate = 0, bits = 0, channels = 0;
};

// Asks twice: the call without a buffer only reports the size, the second fills a vector of that
// size. A stream without a format, or a failed read, gives an empty vector, so callers must check
// the size before they copy a header out of it.
std::vector<uint8_t> readFormat(PAVISTREAM stream) {
    LONG size = 0;
    AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size);
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    if (!bytes.empty() &&
        FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), bytes.data(), &size)))
        bytes.clear();
    return bytes;
}

// Names the two plain encodings directly, then asks the ACM for the tag's name. A tag the ACM does
// not know, or names with an empty string, is shown in hexadecimal: 0x1234 becomes "format
// 0x1234".
std::string formatTagName(unsigned tag) {
    if (tag == WAVE_FORMAT_PCM) return "PCM";
    if (tag == WAVE_FORMAT_IEEE_FLOAT) return "float";
    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = tag;
    if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) ==
            MMSYSERR_NOERROR &&
        details.szFormatTag[0])
        return details.szFormatTag;
    char text[32];
    std::snprintf(text, sizeof text, "format 0x%04X", tag);
    return text;
}

// Combines the stream's general header, which gives type, rate and length, with its format block,
// which gives picture size or sound layout. The caller keeps ownership of the stream.
StreamFacts factsOf(PAVISTREAM stream) {
    StreamFacts facts;
    AVISTREAMINFOA si{};
    AVIStreamInfoA(stream, &si, sizeof(si));
    facts.samples = AVIStreamLength(stream);
    // The header stores the rate as a fraction: 30000 over 1001 gives 29.97. A scale of 0 would
    // divide by zero, so it gives a rate of 0, and the length in seconds then stays 0 as well.
    facts.rate = si.dwScale ? static_cast<double>(si.dwRate) / si.dwScale : 0;
    facts.seconds = facts.rate > 0 ? facts.samples / facts.rate : 0;
    std::vector<uint8_t> format = readFormat(stream);
    if (si.fccType == streamtypeVIDEO) {
        facts.type = "video";
        // The size test keeps the copy inside the bytes that were read. Copying into a local
        // header also avoids reading a struct through a byte pointer.
        if (format.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, format.data(), sizeof header);
            facts.width = header.biWidth;
            // A negative height in a bitmap header marks rows stored top first; the size shown is
            // the same either way.
            facts.height = std::labs(header.biHeight);
            facts.compression = header.biCompression;
        } else {
            // Without a whole bitmap header the frame rectangle of the stream header still gives
            // the size.
            facts.width = si.rcFrame.right - si.rcFrame.left;
            facts.height = si.rcFrame.bottom - si.rcFrame.top;
        }
        facts.codec = facts.compression == BI_RGB ? "uncompressed" : codecName(facts.compression);
    } else if (si.fccType == streamtypeAUDIO) {
        facts.type = "audio";
        // The shortest format accepted is the PCM one, which lacks the final cbSize field of
        // WAVEFORMATEX. The copy below therefore takes the smaller of the two sizes, and the
        // missing field stays 0.
        if (format.size() >= sizeof(PCMWAVEFORMAT)) {
            WAVEFORMATEX wave{};
            std::memcpy(&wave, format.data(), std::min(format.size(), sizeof wave));
            facts.formatTag = wave.wFormatTag;
            // The extensible form names its encoding in the sub-format; that is what a user reads.
            if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                format.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
                WAVEFORMATEXTENSIBLE extensible;
                std::memcpy(&extensible, format.data(), sizeof extensible);
                // For PCM and float the first part of the sub-format GUID equals the classic
                // format tag. Other sub-formats keep the extensible tag, since their first part
                // need not be a tag at all.
                if (extensible.SubFormat.Data1 == WAVE_FORMAT_PCM ||
                    extensible.SubFormat.Data1 == WAVE_FORMAT_IEEE_FLOAT)
                    facts.formatTag = extensible.SubFormat.Data1;
            }
            facts.sampleRate = wave.nSamplesPerSec;
            facts.bits = wave.wBitsPerSample;
            facts.channels = wave.nChannels;
            // A block holds one sample of every channel for PCM; the header's rate is in blocks.
            if (wave.nSamplesPerSec &&
                (facts.formatTag == WAVE_FORMAT_PCM || facts.formatTag == WAVE_FORMAT_IEEE_FLOAT))
                facts.seconds = static_cast<double>(facts.samples) / wave.nSamplesPerSec;
        }
        // Runs even when the format block was too short; the tag is then 0 and goes through the
        // same lookup.
        facts.format = formatTagName(facts.formatTag);
    } else {
        facts.type = si.fccType == streamtypeTEXT ? "text" : "other";
    }
    return facts;
}

// 15 -> "15", 29.97 -> "29.97": the rate as a person writes it.
std::string rateText(double rate) {
    char text[32];
    // Two decimals guarantee a point in the text, so stripping zeros stops there and cannot eat
    // those of the whole part: "30.00" becomes "30." and then "30".
    std::snprintf(text, sizeof text, "%.2f", rate);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    // Removes the point left behind by a whole rate; a rate of 0 ends as "0".
    if (out.back() == '.') out.pop_back();
    return out;
}

std::string channelsText(unsigned channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return countOf(channels, "channel", "channels");
}

// Builds the text after "stream N:" in the plain report. The fixed buffer is filled by snprintf,
// so an overlong codec or format name is cut off rather than written past the end.
std::string describe(const StreamFacts& s) {
    char text[512];
    if (s.type == "video") {
        std::snprintf(text, sizeof text, "video: %ld x %ld, %s, %s fps, %s, %.2f s", s.width,
                      s.height, s.codec.c_str(), rateText(s.rate).c_str(),
                      countOf(s.samples, "frame", "frames").c_str(), s.seconds);
    } else if (s.type == "audio") {
        // A bit depth of 0, as compressed sound often has, is left out instead of being shown as
        // "0-bit".
        std::string bits = s.bits ? std::to_string(s.bits) + "-bit, " : "";
        std::snprintf(text, sizeof text, "audio: %s %u Hz, %s%s, %.2f s (%s)", s.format.c_str(),
                      s.sampleRate, bits.c_str(), channelsText(s.channels).c_str(), s.seconds,
                      countOf(s.samples, "sample", "samples").c_str());
    } else {
        std::snprintf(text, sizeof text, "%s: %s, %.2f s", s.type.c_str(),
                      countOf(s.samples, "sample", "samples").c_str(), s.seconds);
    }
    return text;
}

// Returns the text with its surrounding quotes, ready to be placed in the output.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the control character test. As it is, UTF-8 sequences are copied unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Keeps six significant digits and drops trailing zeros: 15 prints as 15, and 30000/1001 as 29.97.
std::string jsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Index, type and seconds appear for every stream; the fields between them depend on the type. A
// script should therefore read the type first.
std::string json(const StreamFacts& s, size_t index) {
    std::string out = "{\"index\": " + std::to_string(index) + ", \"type\": " + jsonString(s.type);
    if (s.type == "video") {
        out += ", \"width\": " + std::to_string(s.width) +
               ", \"height\": " + std::to_string(s.height) + ", \"codec\": " + jsonString(s.codec) +
               ", \"frameRate\": " + jsonNumber(s.rate) +
               ", \"frames\": " + std::to_string(s.samples);
    } else if (s.type == "audio") {
        out += ", \"format\": " + jsonString(s.format) +
               ", \"formatTag\": " + std::to_string(s.formatTag) +
               ", \"sampleRate\": " + std::to_string(s.sampleRate) +
               ", \"bitsPerSample\": " + std::to_string(s.bits) +
               ", \"channels\": " + std::to_string(s.channels) +
               ", \"samples\": " + std::to_string(s.samples);
    } else {
        out += ", \"samples\": " + std::to_string(s.samples);
    }
    return out + ", \"seconds\": " + jsonNumber(s.seconds) + "}";
}

}  // namespace

// Examines the file twice: through the AVIFile functions for its streams, then through K_MMLoad
// for edit mode. A file whose streams can be read but which edit mode refuses still gets its full
// report, followed by the cause and exit status 1.
int showInfo(const char* path, bool asJson) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path, OF_READ, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "kmm: cannot open %s: %s\n", path,
                     openProblem(path, aviErrorSentence("AVIFileOpen", hr)).c_str());
        return 1;
    }
    AVIFILEINFOA fi{};
    AVIFileInfoA(file, &fi, sizeof(fi));
    std::vector<StreamFacts> streams;
    // The loop has no count to compare with: a type of 0 asks for streams of any kind, and the
    // first index past the last stream fails and ends it.
    for (LONG i = 0;; ++i) {
        PAVISTREAM stream = nullptr;
        if (FAILED(AVIFileGetStream(file, &stream, 0, i))) break;
        streams.push_back(factsOf(stream));
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);

    MovieHandle handle;
    K_MMInit(&handle);
    int loaded = K_MMLoad(path, &handle, 1);
    if (asJson) {
        std::printf("{\"file\": %s, \"width\": %u, \"height\": %u, \"streams\": [",
                    jsonString(path).c_str(), fi.dwWidth, fi.dwHeight);
        for (size_t i = 0; i < streams.size(); ++i)
            std::printf("%s%s", i ? ", " : "", json(streams[i], i).c_str());
        std::printf("], \"editMode\": ");
        if (loaded == RC_OK)
            std::printf("{\"opens\": true, \"frames\": %d, \"framesPerSecond\": %d}}\n",
                        handle.length, handle.framesPerSecond);
        else
            std::printf("{\"opens\": false, \"result\": %d, \"cause\": %s}}\n", loaded,
                        jsonString(resultCause(loaded)).c_str());
    } else {
        std::printf("%s: %s\n", path,
                    countOf(static_cast<long>(streams.size()), "stream", "streams").c_str());
        for (size_t i = 0; i < streams.size(); ++i)
            std::printf("  stream %zu: %s\n", i, describe(streams[i]).c_str());
        // The length counts frames only when there is a video stream, so a movie with sound alone
        // gets its own wording below.
        if (loaded == RC_OK && handle.firstVideoStream >= 0)
            std::printf("  edit mode: %d x %d, frames 0 to %d, %d fps\n", handle.width,
                        handle.height, handle.length - 1, handle.framesPerSecond);
        else if (loaded == RC_OK)
            std::printf("  edit mode: sound only, %d positions\n", handle.length);
    }
    if (loaded != RC_OK) {
        // Standard output may be buffered while standard error is not; flushing first keeps the
        // report ahead of the error when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "kmm: cannot open %s in edit mode: %s\n", path,
                     loadProblem(path, loaded).c_str());
        return 1;
    }
    // Reached only after a successful load; the failure path above returns without freeing, as the
    // other commands do.
    K_MMFree(&handle);
    return 0;
}

// The graph-mode counterpart of showInfo. Nothing is printed to standard output unless the graph
// opens, since openGraphMovie reports its own failure.
int showGraphInfo(const char* path, bool asJson) {
    MovieHandle handle;
    if (!openGraphMovie(path, handle)) return 1;
    if (asJson) {
        std::string filters;
        // The separator goes before each name except the first, so a graph without filters gives
        // an empty JSON array.
        for (const std::string& name : graphFilterNames(handle))
            filters += (filters.empty() ? "" : ", ") + jsonString(name);
        std::printf(
            "{\"file\": %s, \"graphMode\": {\"width\": %d, \"height\": %d, \"length\": %d, "
            "\"lengthUnit\": %s, \"filters\": [%s]}}\n",
            jsonString(path).c_str(), handle.width, handle.height, handle.length,
            jsonString(handle.width > 0 ? "frames" : "milliseconds").c_str(), filters.c_str());
    } else {
        std::printf("%s:\n", path);
        printGraphSummary(handle);
    }
    K_MMFree(&handle);
    return 0;
}

}  // namespace kmm_tool

namespace {
// Accepts the options and the file in any order. A second file name, or an unknown argument
// starting with a dash, ends in the usage message, so a file whose name starts with a dash needs a
// path such as ./-a.avi.
int runInfo(int argc, char** argv) {
    bool asJson = false;
    bool graph = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--json"))
            asJson = true;
        else if (!std::strcmp(argv[i], "--graph"))
            graph = true;
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else
            return kmm_tool::usageError(argv[0]);
    }
    if (!path) return kmm_tool::usageError(argv[0]);
    // Files that are not AVI open in graph mode only; AVI files there on request.
    if (graph || kmm_tool::opensInGraphModeOnly(path)) return kmm_tool::showGraphInfo(path, asJson);
    return kmm_tool::showInfo(path, asJson);
}
}  // namespace
KMM_COMMAND(info, 20, "info FILE [--json] [--graph]",
            "a movie's streams in words (sizes, codecs, rates, lengths),\n"
            "or as JSON for scripts; files other than AVI (and AVI with\n"
            "--graph) open in graph mode, naming the filters of the graph",
            runInfo)
