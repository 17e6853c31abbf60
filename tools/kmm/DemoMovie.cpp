/*
 * Builds the demonstration movie from arithmetic alone, with no input files. writeDemoMovie opens
 * the AVI, writes the video stream frame by frame from framePixels, then adds the tone as one
 * block. A single ok flag carries the first failure past the remaining steps to the common release
 * at the end. frameColour is public so that a caller can work out which colour a shown frame
 * should have.
 */
#include "DemoMovie.h"

#include <host/dib.h>
#include <host/mmreg.h>
#include <host/vfw.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kmm_tool {

// Each component wraps at 256 on its own. Frame 1 gives red 37, green 244 and blue 113, so
// 0x25F471.
unsigned frameColour(int frame) {
    // Red counts frames, green and blue step through a wider cycle, so neighbours differ.
    unsigned r = static_cast<unsigned>(frame * 37) & 0xFF;
    // Goes below zero from frame 24 on; the cast and mask wrap it round, so -9 becomes 247.
    unsigned g = static_cast<unsigned>(255 - frame * 11) & 0xFF;
    unsigned b = static_cast<unsigned>(frame * 73 + 40) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

namespace {

std::vector<unsigned char> framePixels(int frame, int width, int height) {
    // Rows of a DIB are padded to a multiple of four bytes: a width of 5 takes 15 bytes and gets
    // 16. The headers in writeDemoMovie use the same formula, and the two must agree.
    int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> bits(static_cast<size_t>(stride) * height);
    unsigned colour = frameColour(frame);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = bits.data() + static_cast<size_t>(y) * stride;
        // The bar is 8 pixels wide and moves one place per frame, starting over after width / 8
        // frames, 20 for a width of 160. Below a width of 8 the divisor is 1, which avoids a
        // remainder by zero.
        for (int x = 0; x < width; ++x) {
            // A white bar moves across the picture so motion shows.
            bool bar = x / 8 == frame % (width / 8 > 0 ? width / 8 : 1);
            unsigned c = bar ? 0xFFFFFF : colour;
            // A 24-bit DIB stores blue first, then green, then red.
            row[x * 3 + 0] = c & 0xFF;
            row[x * 3 + 1] = (c >> 8) & 0xFF;
            row[x * 3 + 2] = (c >> 16) & 0xFF;
        }
    }
    return bits;
}

}  // namespace

bool writeDemoMovie(const std::string& path, int width, int height, int frames, int fps) {
    AVIFileInit();
    PAVIFILE file = nullptr;
    bool ok = SUCCEEDED(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr)) && file;
    PAVISTREAM video = nullptr, audio = nullptr;
    if (ok) {
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = MAKEFOURCC('D', 'I', 'B', ' ');
        // The rate divided by the scale gives frames per second, so a scale of 1 lets fps stand as
        // it is.
        info.dwScale = 1;
        info.dwRate = static_cast<DWORD>(fps);
        info.dwSuggestedBufferSize = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
        info.rcFrame = RECT{0, 0, width, height};
        ok = SUCCEEDED(AVIFileCreateStream(file, &video, &info));
    }
    if (ok) {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = width;
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
        ok = SUCCEEDED(AVIStreamSetFormat(video, 0, &header, sizeof(header)));
    }
    for (int i = 0; ok && i < frames; ++i) {
        auto bits = framePixels(i, width, height);
        // Each frame is complete in itself, hence a key frame.
        ok = SUCCEEDED(AVIStreamWrite(video, i, 1, bits.data(), static_cast<LONG>(bits.size()),
                                      AVIIF_KEYFRAME, nullptr, nullptr));
    }
    const int sampleRate = 22050;
    if (ok) {
        AVISTREAMINFOA info{};
        info.fccType = streamtypeAUDIO;
        info.dwScale = 2;  // block align
        // Bytes per second over bytes per sample: 44100 / 2 gives 22050 samples per second.
        info.dwRate = sampleRate * 2;
        info.dwSampleSize = 2;
        info.dwSuggestedBufferSize = 4096;
        ok = SUCCEEDED(AVIFileCreateStream(file, &audio, &info));
    }
    if (ok) {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = sampleRate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = sampleRate * 2;
        // The PCM form of the structure ends before cbSize, which plain PCM does not need.
        ok = SUCCEEDED(AVIStreamSetFormat(audio, 0, &format, sizeof(PCMWAVEFORMAT)));
    }
    if (ok) {
        // As many samples as the video lasts: 30 frames at 15 fps give 44100, two seconds. The
        // product is taken in 64 bits, as an int would overflow beyond 97391 frames. fps must not
        // be 0.
        int samples = static_cast<int>(static_cast<long long>(frames) * sampleRate / fps);
        std::vector<int16_t> tone(static_cast<size_t>(samples));
        for (int i = 0; i < samples; ++i)
            tone[static_cast<size_t>(i)] =
                static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * i / sampleRate));
        ok = SUCCEEDED(AVIStreamWrite(audio, 0, samples, tone.data(), samples * 2, AVIIF_KEYFRAME,
                                      nullptr, nullptr));
    }
    // Reached on success and failure alike, so each pointer may still be null. The streams go
    // before their file, and AVIFileExit, which pairs with AVIFileInit, comes last.
    if (audio) AVIStreamRelease(audio);
    if (video) AVIStreamRelease(video);
    if (file) AVIFileRelease(file);
    AVIFileExit();
    return ok;
}

}  // namespace kmm_tool
