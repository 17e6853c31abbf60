// kmm info: the streams, size, length and rate of a movie.
#include <host/hostctl.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Codecs.h"
#include "Commands.h"
#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

const char* streamType(DWORD fcc) {
    if (fcc == streamtypeVIDEO) return "video";
    if (fcc == streamtypeAUDIO) return "audio";
    if (fcc == streamtypeTEXT) return "text";
    return "other";
}

}  // namespace

int showInfo(const char* path) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path, OF_READ, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "kmm: cannot open %s: %s\n", path,
                     aviErrorSentence("AVIFileOpen", hr).c_str());
        return 1;
    }
    AVIFILEINFOA fi{};
    AVIFileInfoA(file, &fi, sizeof(fi));
    std::printf("%s\n  %u x %u, %u streams\n", path, fi.dwWidth, fi.dwHeight, fi.dwStreams);
    for (LONG i = 0;; ++i) {
        PAVISTREAM stream = nullptr;
        if (FAILED(AVIFileGetStream(file, &stream, 0, i))) break;
        AVISTREAMINFOA si{};
        AVIStreamInfoA(stream, &si, sizeof(si));
        std::printf("  stream %ld: %s, rate %u/%u, start %ld, length %ld samples (%ld ms)\n",
                    static_cast<long>(i), streamType(si.fccType), si.dwRate, si.dwScale,
                    static_cast<long>(AVIStreamStart(stream)),
                    static_cast<long>(AVIStreamLength(stream)),
                    static_cast<long>(AVIStreamSampleToTime(stream, AVIStreamLength(stream))));
        if (si.fccType == streamtypeVIDEO) {
            BITMAPINFOHEADER format{};
            LONG size = sizeof format;
            // A longer format fills only its header here, which is all this line needs.
            AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size);
            std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
            if (bytes.size() >= sizeof format &&
                SUCCEEDED(AVIStreamReadFormat(stream, AVIStreamStart(stream), bytes.data(), &size)))
                std::memcpy(&format, bytes.data(), sizeof format);
            std::printf("    codec %s\n", format.biCompression == BI_RGB
                                              ? "uncompressed"
                                              : codecName(format.biCompression).c_str());
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    MovieHandle handle;
    K_MMInit(&handle);
    int result = K_MMLoad(path, &handle, 1);
    if (result != RC_OK) {
        std::printf("  edit mode: %s\n", resultSentence("K_MMLoad", result).c_str());
        return 1;
    }
    std::printf("  edit mode: %d x %d, %d frames, %d fps\n", handle.width, handle.height,
                handle.length, handle.framesPerSecond);
    K_MMFree(&handle);
    return 0;
}

}  // namespace kmm_tool

namespace {
int runInfo(int argc, char** argv) {
    if (argc != 2) return kmm_tool::usageError(argv[0]);
    return kmm_tool::showInfo(argv[1]);
}
}  // namespace
KMM_COMMAND(info, 20, "info FILE", "the streams, size, length and rate of a movie", runInfo)
