// Codecs as kmm reports them.
#include "Codecs.h"
#include "Commands.h"

#include <host/avifile.h>
#include <host/msacm.h>
#include <host/vcm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ResultText.h"

namespace kmm_tool {
namespace {

// Each character outside ASCII becomes one '?', so the result has as many characters as the text,
// which must end in a zero.
std::string narrow(const WCHAR* text) {
    std::string out;
    for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

// Takes the lowest byte first, as a FOURCC is stored: 0x47504A4D gives "MJPG". Control and
// non-ASCII bytes become '.', so that the result is four printable characters for whatever code a
// file holds.
std::string fourcc(DWORD code) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        out.push_back(c >= 0x20 && c < 0x7F ? c : '.');
    }
    return out;
}

// Only the answer matters: the codec is closed again at once, so no handle outlives the test.
bool opensIn(const ICINFO& info, UINT mode) {
    HIC hic = ICOpen(info.fccType, info.fccHandler, mode);
    if (hic == nullptr) return false;
    ICClose(hic);
    return true;
}

// The count parameter carries the address of the caller's int. Returning TRUE keeps the
// enumeration going to the next driver.
BOOL CALLBACK countDriver(HACMDRIVERID, DWORD_PTR count, DWORD) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// The audio codec manager's format tags, over all its drivers.
void listAudioCodecs() {
    int drivers = 0;
    acmDriverEnum(countDriver, reinterpret_cast<DWORD_PTR>(&drivers), 0);
    std::printf("audio codecs (%s), by format tag:\n",
                countOf(drivers, "driver", "drivers").c_str());
    // No count is asked for: the first index the manager refuses ends the list.
    for (DWORD i = 0;; ++i) {
        ACMFORMATTAGDETAILSA tag{};
        // The size has to be set before the call, since the manager uses it to tell which
        // structure it was given.
        tag.cbStruct = sizeof tag;
        tag.dwFormatTagIndex = i;
        if (acmFormatTagDetailsA(nullptr, &tag, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR)
            break;
        std::printf("  0x%04X  %s\n", static_cast<unsigned>(tag.dwFormatTag), tag.szFormatTag);
    }
}

}  // namespace

// ICInfo takes a small handler as an index into the installed codecs, not as a code. Without the
// 256 limit, BI_RGB (0) would be reported as whichever codec comes first; with it, 0 gives "'....'
// (no installed codec)".
std::string codecName(DWORD handler) {
    ICINFO info{};
    if (handler >= 256 && ICInfo(ICTYPE_VIDEO, handler, &info))
        return "'" + fourcc(handler) + "' (" + narrow(info.szDescription) + ")";
    return "'" + fourcc(handler) + "' (no installed codec)";
}

int listCodecs() {
    std::printf("video codecs (compress and decompress):\n");
    ICINFO info{};
    int decodeOnly = 0;
    // Goes over the codecs twice: this pass prints those that open for compression and counts the
    // rest, because the second heading shows that count before its entries.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        if (!opensIn(info, ICMODE_COMPRESS)) {
            ++decodeOnly;
            continue;
        }
        std::printf("  %s  %s\n", fourcc(info.fccHandler).c_str(),
                    narrow(info.szDescription).c_str());
    }
    std::printf("video codecs (decompress only, %d):\n", decodeOnly);
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        if (opensIn(info, ICMODE_COMPRESS)) continue;
        std::printf("  %s  %s\n", fourcc(info.fccHandler).c_str(),
                    narrow(info.szDescription).c_str());
    }
    listAudioCodecs();
    return 0;
}

// Finds out by trying: it opens a decompressor for the first video stream and asks it for the
// first frame. The stream's format is read beforehand, so that either failure can name the codec.
std::string videoDecodeProblem(const char* path) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path, OF_READ, nullptr);
    // A file that does not open is reported by whoever opens it, with the cause.
    if (FAILED(hr)) return "";
    PAVISTREAM stream = nullptr;
    std::string problem;
    if (SUCCEEDED(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0))) {
        // The whole format: compressed ones carry their codec's data after the header.
        LONG size = 0;
        // With no buffer, the call only reports how many bytes the format takes.
        AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size);
        // Never smaller than the header, so the memcpy below stays inside the buffer even when the
        // size came back as 0. Bytes that are not filled in stay zero.
        std::vector<uint8_t> bytes(std::max<LONG>(size, sizeof(BITMAPINFOHEADER)));
        size = static_cast<LONG>(bytes.size());
        AVIStreamReadFormat(stream, AVIStreamStart(stream), bytes.data(), &size);
        BITMAPINFOHEADER format;
        std::memcpy(&format, bytes.data(), sizeof format);
        PGETFRAME reader = AVIStreamGetFrameOpen(stream, nullptr);
        if (reader == nullptr) {
            problem =
                "no installed codec decompresses its video, " + codecName(format.biCompression);
        } else {
            // A stream without frames has nothing to try, so a decompressor that opens is enough.
            if (AVIStreamLength(stream) > 0 &&
                AVIStreamGetFrame(reader, AVIStreamStart(stream)) == nullptr)
                problem = "the frames of its video cannot be decoded by " +
                          codecName(format.biCompression);
            // Closed in the reverse order of opening: the frame reader, then its stream, then the
            // file.
            AVIStreamGetFrameClose(reader);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return problem;
}

}  // namespace kmm_tool

namespace {
int runCodecs(int argc, char** argv) {
    if (argc != 1) return kmm_tool::usageError(argv[0]);
    return kmm_tool::listCodecs();
}
}  // namespace
KMM_COMMAND(codecs, 60, "codecs", "the installed video and audio codecs", runCodecs)
