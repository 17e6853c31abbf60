// The media the compressor tests feed the compressors: small uncompressed pictures that move from
// frame to frame, and PCM sound of a tone, with the media types that describe them.
#pragma once

#include <host/amvideo.h>
#include <host/dshow.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace compresstest {

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr REFERENCE_TIME kFrame = 400000;  // 25 frames per second

// A VIDEOINFOHEADER type of uncompressed pictures of the test's size: RGB, or the YUV layout
// whose code `compression` is.
struct RgbType {
    explicit RgbType(WORD bits = 24, const GUID& subtype = MEDIASUBTYPE_RGB24,
                     DWORD compression = BI_RGB) {
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = kWidth;
        vih.bmiHeader.biHeight = kHeight;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = bits;
        vih.bmiHeader.biCompression = compression;
        vih.bmiHeader.biSizeImage = kWidth * kHeight * bits / 8;
        vih.AvgTimePerFrame = kFrame;
        type.majortype = MEDIATYPE_Video;
        type.subtype = subtype;
        type.formattype = FORMAT_VideoInfo;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = vih.bmiHeader.biSizeImage;
        type.cbFormat = sizeof vih;
        type.pbFormat = reinterpret_cast<BYTE*>(&vih);
    }
    VIDEOINFOHEADER vih{};
    AM_MEDIA_TYPE type{};
};

// Smooth gradients that move from frame to frame, as a camera's picture would; `noise` adds
// detail that costs bits at every quality.
inline std::vector<BYTE> picture(int frame, bool noise = false) {
    std::vector<BYTE> bits(kWidth * kHeight * 3);
    uint32_t seed = 12345u + frame;
    for (LONG y = 0; y < kHeight; ++y) {
        for (LONG x = 0; x < kWidth; ++x) {
            BYTE* p = &bits[(y * kWidth + x) * 3];
            int grain = 0;
            if (noise) {
                seed = seed * 1103515245u + 12345u;
                grain = int((seed >> 16) & 31) - 16;
            }
            p[0] = BYTE(std::clamp(x * 3 + frame * 2 + grain, 0, 255));
            p[1] = BYTE(std::clamp(y * 4 + frame + grain, 0, 255));
            p[2] = BYTE(std::clamp(128 + (x - y) * 2 - frame * 3 + grain, 0, 255));
        }
    }
    return bits;
}

struct PcmType {
    PcmType(WORD channels, DWORD rate, WORD bits = 16) {
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.nChannels = channels;
        wave.nSamplesPerSec = rate;
        wave.wBitsPerSample = bits;
        wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
        wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
        type.majortype = MEDIATYPE_Audio;
        type.subtype = MEDIASUBTYPE_PCM;
        type.formattype = FORMAT_WaveFormatEx;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = wave.nBlockAlign;
        type.cbFormat = sizeof wave;
        type.pbFormat = reinterpret_cast<BYTE*>(&wave);
    }
    WAVEFORMATEX wave{};
    AM_MEDIA_TYPE type{};
};

// A tone of 440 Hz with a slow sweep above it, interleaved 16-bit.
inline std::vector<int16_t> tone(int channels, int rate, int frames) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double v =
            0.5 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * (200 + 300 * t) * t);
        for (int c = 0; c < channels; ++c) s[size_t(i) * channels + c] = int16_t(v * 20000);
    }
    return s;
}

}  // namespace compresstest
