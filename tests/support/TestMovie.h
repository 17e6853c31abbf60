// Movies for tests: frame n is filled with a colour that encodes n, and an optional tone whose
// sample i is a known function of i. Written with the host's AVI writer into a scratch folder.
#pragma once

#include <host/dib.h>
#include <host/kernel.h>
#include <host/mmreg.h>
#include <host/vfw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace testmovie {

inline DWORD colourOf(int frame) {
    return static_cast<DWORD>(((frame * 29 + 17) & 0xFF) << 16 | ((frame * 7 + 90) & 0xFF) << 8 |
                              ((200 - frame * 3) & 0xFF));
}

inline int16_t sampleOf(int i) {
    return static_cast<int16_t>((i * 37) % 20000 - 10000);
}

struct MovieShape {
    int frames = 20;
    int width = 32;
    int height = 24;
    DWORD rate = 10;  // frames per second (scale 1)
    DWORD scale = 1;
    bool video = true;
    int audioRate = 0;             // 0: no audio; else 16-bit mono samples per second
    int audioSamples = -1;         // -1: as long as the video
    DWORD audioBufferSize = 2048;  // the audio stream's suggested buffer size in bytes
};

inline std::string scratchPath(const char* name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "krvid10n-test-" + std::to_string(getpid()) + "-" + name;
}

// Writes the movie; returns false when the AVI layer refused.
inline bool write(const std::string& path, const MovieShape& shape) {
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr))) return false;
    bool ok = true;
    if (shape.video) {
        PAVISTREAM video = nullptr;
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = MAKEFOURCC('D', 'I', 'B', ' ');
        info.dwScale = shape.scale;
        info.dwRate = shape.rate;
        info.rcFrame = RECT{0, 0, shape.width, shape.height};
        ok = SUCCEEDED(AVIFileCreateStream(file, &video, &info));
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = shape.width;
        header.biHeight = shape.height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(shape.width * shape.height * 4);
        ok = ok && SUCCEEDED(AVIStreamSetFormat(video, 0, &header, sizeof(header)));
        std::vector<DWORD> bits(static_cast<size_t>(shape.width * shape.height));
        for (int f = 0; ok && f < shape.frames; ++f) {
            std::fill(bits.begin(), bits.end(), colourOf(f));
            ok = SUCCEEDED(AVIStreamWrite(video, f, 1, bits.data(),
                                          static_cast<LONG>(bits.size() * 4), AVIIF_KEYFRAME,
                                          nullptr, nullptr));
        }
        if (video) AVIStreamRelease(video);
    }
    if (ok && shape.audioRate > 0) {
        PAVISTREAM audio = nullptr;
        AVISTREAMINFOA info{};
        info.fccType = streamtypeAUDIO;
        info.dwScale = 2;
        info.dwRate = static_cast<DWORD>(shape.audioRate) * 2;
        info.dwSampleSize = 2;
        info.dwSuggestedBufferSize = shape.audioBufferSize;
        ok = SUCCEEDED(AVIFileCreateStream(file, &audio, &info));
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = static_cast<DWORD>(shape.audioRate);
        format.wBitsPerSample = 16;
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = static_cast<DWORD>(shape.audioRate) * 2;
        ok = ok && SUCCEEDED(AVIStreamSetFormat(audio, 0, &format, sizeof(PCMWAVEFORMAT)));
        int samples = shape.audioSamples >= 0
                          ? shape.audioSamples
                          : static_cast<int>(static_cast<long long>(shape.frames) *
                                             shape.audioRate * shape.scale / shape.rate);
        std::vector<int16_t> pcm(static_cast<size_t>(samples));
        for (int i = 0; i < samples; ++i) pcm[static_cast<size_t>(i)] = sampleOf(i);
        // In chunks of the suggested size, so the file's largest chunk agrees with it.
        const int perChunk = std::max(1, static_cast<int>(shape.audioBufferSize / 2));
        for (int first = 0; ok && first < samples; first += perChunk) {
            const int count = std::min(perChunk, samples - first);
            ok = SUCCEEDED(AVIStreamWrite(audio, first, count, pcm.data() + first, count * 2,
                                          AVIIF_KEYFRAME, nullptr, nullptr));
        }
        if (audio) AVIStreamRelease(audio);
    }
    AVIFileRelease(file);
    return ok;
}

// Removes the file when the test ends.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const char* name) : path(scratchPath(name)) {}
    ~ScratchFile() { std::remove(path.c_str()); }
    const char* c_str() const { return path.c_str(); }
};

}  // namespace testmovie
