// Movies for tests: frame n is filled with a colour that encodes n, and an optional tone whose
// sample i is a known function of i. Written with the host's AVI writer into a scratch folder.
// A patterned movie puts marks of four colours in its corners and steps of a gradient across
// each row over the frame's colour, so a picture flipped, shifted, cut or with its channels
// swapped differs from the expected one somewhere.
#pragma once

#include <host/dib.h>
#include <host/kernel.h>
#include <host/mmreg.h>
#include <host/vfw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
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
    bool pattern = false;          // corner marks and a gradient over the frame's colour
    int bitCount = 32;             // 8 (a palette of the movie's colours), 16 (5-5-5), 24 or 32
    RECT frameRect{};              // the video stream's frame rectangle; empty: the whole picture
};

// The colour of pixel (x, y), top row first, of frame `frame` as written (0x00RRGGBB), before
// the file's depth rounds it.
inline DWORD pixelOf(const MovieShape& shape, int frame, int x, int y) {
    if (!shape.pattern) return colourOf(frame);
    const int markWidth = std::max(1, shape.width / 4);
    const int markHeight = std::max(1, shape.height / 4);
    const bool left = x < markWidth, right = x >= shape.width - markWidth;
    const bool top = y < markHeight, bottom = y >= shape.height - markHeight;
    if (top && left) return 0xFF0000;
    if (top && right) return 0x00FF00;
    if (bottom && left) return 0x0000FF;
    if (bottom && right) return 0xFFFFFF;
    // Four steps across the row, each turning a different bit of green.
    const int step = x * 4 / shape.width;
    return colourOf(frame) ^ static_cast<DWORD>(step << 14);
}

// What the file holds for that pixel: 16 bits keep the top five bits of each channel.
inline DWORD storedPixelOf(const MovieShape& shape, int frame, int x, int y) {
    const DWORD colour = pixelOf(shape, frame, x, y);
    return shape.bitCount == 16 ? colour & 0xF8F8F8 : colour;
}

// How far a channel read back may lie from the stored one: a 5-bit level widened to 8 bits
// may have its low bits filled.
inline int toleranceOf(const MovieShape& shape) {
    return shape.bitCount == 16 ? 7 : 0;
}

// "" when the picture `actual(x, y)` (0x00RRGGBB, top row first) of `width` x `height` equals
// frame `frame` of the movie everywhere; otherwise the first pixel that differs, row by row.
inline std::string firstDifference(const MovieShape& shape, int frame, int width, int height,
                                   const std::function<DWORD(int, int)>& actual) {
    if (width != shape.width || height != shape.height)
        return "size " + std::to_string(width) + "x" + std::to_string(height) + ", expected " +
               std::to_string(shape.width) + "x" + std::to_string(shape.height);
    const int tolerance = toleranceOf(shape);
    char text[160];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const DWORD want = storedPixelOf(shape, frame, x, y);
            const DWORD got = actual(x, y) & 0xFFFFFF;
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((want >> shift) & 0xFF);
                const int b = static_cast<int>((got >> shift) & 0xFF);
                if (std::abs(a - b) > tolerance) {
                    std::snprintf(text, sizeof text,
                                  "frame %d: pixel (%d, %d) is %06X, expected %06X", frame, x, y,
                                  static_cast<unsigned>(got), static_cast<unsigned>(want));
                    return text;
                }
            }
        }
    }
    return "";
}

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
        const RECT& r = shape.frameRect;
        const bool given = r.right > r.left || r.bottom > r.top;
        info.rcFrame = given ? r : RECT{0, 0, shape.width, shape.height};
        ok = SUCCEEDED(AVIFileCreateStream(file, &video, &info));
        // The palette of an 8-bit movie: every colour its frames use, in order of first use.
        std::map<DWORD, int> paletteIndex;
        std::vector<RGBQUAD> palette;
        if (shape.bitCount == 8) {
            for (int f = 0; f < shape.frames; ++f)
                for (int y = 0; y < shape.height; ++y)
                    for (int x = 0; x < shape.width; ++x) {
                        const DWORD c = pixelOf(shape, f, x, y);
                        if (paletteIndex.count(c)) continue;
                        paletteIndex[c] = static_cast<int>(palette.size());
                        palette.push_back(RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8),
                                                  static_cast<BYTE>(c >> 16), 0});
                    }
            if (palette.size() > 256) ok = false;  // too many colours for one palette
        }
        const size_t stride = ((static_cast<size_t>(shape.width) * shape.bitCount + 31) / 32) * 4;
        std::vector<uint8_t> format(sizeof(BITMAPINFOHEADER) + palette.size() * sizeof(RGBQUAD));
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = shape.width;
        header.biHeight = shape.height;
        header.biPlanes = 1;
        header.biBitCount = static_cast<WORD>(shape.bitCount);
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(stride * shape.height);
        header.biClrUsed = static_cast<DWORD>(palette.size());
        std::copy_n(reinterpret_cast<const uint8_t*>(&header), sizeof(header), format.begin());
        if (!palette.empty())
            std::copy_n(reinterpret_cast<const uint8_t*>(palette.data()),
                        palette.size() * sizeof(RGBQUAD), format.begin() + sizeof(header));
        ok = ok && SUCCEEDED(AVIStreamSetFormat(video, 0, format.data(),
                                                static_cast<LONG>(format.size())));
        std::vector<uint8_t> bits(stride * static_cast<size_t>(shape.height));
        for (int f = 0; ok && f < shape.frames; ++f) {
            for (int y = 0; y < shape.height; ++y) {
                uint8_t* row = bits.data() + stride * static_cast<size_t>(shape.height - 1 - y);
                for (int x = 0; x < shape.width; ++x) {
                    const DWORD c = pixelOf(shape, f, x, y);
                    switch (shape.bitCount) {
                        case 8:
                            row[x] = static_cast<uint8_t>(paletteIndex[c]);
                            break;
                        case 16: {
                            const unsigned v = ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 |
                                               ((c >> 3) & 0x1F);
                            row[2 * x] = static_cast<uint8_t>(v);
                            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                            break;
                        }
                        default:
                            for (int b = 0; b < shape.bitCount / 8; ++b)
                                row[x * (shape.bitCount / 8) + b] =
                                    b < 3 ? static_cast<uint8_t>(c >> (8 * b)) : 0;
                    }
                }
            }
            ok = SUCCEEDED(AVIStreamWrite(video, f, 1, bits.data(), static_cast<LONG>(bits.size()),
                                          AVIIF_KEYFRAME, nullptr, nullptr));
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
