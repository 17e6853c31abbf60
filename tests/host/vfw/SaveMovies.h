// Source movies for the save and clipboard tests, written with the layer's own writer: 24-bit
// frames whose bytes differ in every frame, and a 16-bit tone.
#pragma once

#include <host/avifile.h>
#include <host/avisave.h>

#include <cmath>
#include <string>
#include <vector>

#include "VfwTestSupport.h"

namespace savetest {

constexpr int kWidth = 16, kHeight = 8;  // rows of 48 bytes, no padding
constexpr size_t kFrameBytes = kWidth * kHeight * 3;

struct MovieShape {
    int frames = 20;
    DWORD fps = 10;
    DWORD audioRate = 8000;  // 0: no audio
    WORD channels = 1;
    int audioSamples = 16000;
};

// At 8000 Hz a period of the 500 Hz tone is 16 samples; sample 4 of channel 0 is the peak, 12000.
// The channel number is added as a phase in radians, so two channels carry different values.
inline int16_t toneSample(int i, int channel, DWORD rate) {
    const double t = static_cast<double>(i) / rate;
    return static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 500.0 * t + channel)));
}

// Returns false at the first call that fails. The file and stream references are released on
// return, so the caller can open the file straight away.
inline bool writeMovie(const std::string& path, const MovieShape& shape) {
    using namespace vfwtest;
    FileRef file;
    if (AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK)
        return false;
    StreamRef video;
    AVISTREAMINFOA vi = videoStreamInfo(shape.fps, 1, kWidth, kHeight);
    vi.fccHandler = MAKEFOURCC('D', 'I', 'B', ' ');
    BITMAPINFOHEADER h = bitmapHeader(kWidth, kHeight, 24);
    if (AVIFileCreateStreamA(file.p, video.put(), &vi) != AVIERR_OK ||
        AVIStreamSetFormat(video.p, 0, &h, sizeof h) != AVIERR_OK)
        return false;
    for (int f = 0; f < shape.frames; ++f) {
        // The seed is the frame number, so tests can rebuild frame n as patternFrame(kFrameBytes,
        // n).
        std::vector<uint8_t> bytes = patternFrame(kFrameBytes, static_cast<uint32_t>(f));
        if (AVIStreamWrite(video.p, f, 1, bytes.data(), static_cast<LONG>(bytes.size()),
                           AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK)
            return false;
    }
    // Leaving here also keeps a zero rate out of the division in toneSample.
    if (shape.audioRate == 0) return true;
    StreamRef audio;
    WAVEFORMATEX wf = pcmFormat(shape.channels, shape.audioRate, 16);
    AVISTREAMINFOA ai = audioStreamInfo(wf);
    if (AVIFileCreateStreamA(file.p, audio.put(), &ai) != AVIERR_OK ||
        AVIStreamSetFormat(audio.p, 0, &wf, sizeof wf) != AVIERR_OK)
        return false;
    std::vector<int16_t> pcm;
    // Channels alternate within each sample, so pcm holds audioSamples * channels values. The
    // write below takes its length in samples but its size in bytes.
    for (int i = 0; i < shape.audioSamples; ++i)
        for (int c = 0; c < shape.channels; ++c) pcm.push_back(toneSample(i, c, shape.audioRate));
    return AVIStreamWrite(audio.p, 0, shape.audioSamples, pcm.data(),
                          static_cast<LONG>(pcm.size() * 2), AVIIF_KEYFRAME, nullptr,
                          nullptr) == AVIERR_OK;
}

// Options as the library's edit-mode save fills them.
inline AVICOMPRESSOPTIONS videoOptions(DWORD handler) {
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = handler;
    o.dwQuality = static_cast<DWORD>(-1);
    o.dwKeyFrameEvery = static_cast<DWORD>(-1);
    o.dwBytesPerSecond = static_cast<DWORD>(-1);
    o.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE | AVICOMPRESSF_VALID;
    // The interval is filled in without AVICOMPRESSF_INTERLEAVE; a test that wants its own
    // interval adds that flag.
    o.dwInterleaveEvery = 1;
    return o;
}

inline AVICOMPRESSOPTIONS audioOptions(void* format, DWORD size) {
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeAUDIO;
    o.dwFlags = AVICOMPRESSF_VALID;
    // The pointer is stored, not the bytes, so the caller's format must outlive the options.
    o.lpFormat = format;
    o.cbFormat = size;
    return o;
}

}  // namespace savetest
