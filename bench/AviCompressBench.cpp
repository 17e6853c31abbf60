// MJPEG compression of a 640 x 480 24-bit movie: AVISaveV with the MJPG handler (reading the
// uncompressed file, compressing every frame, writing and checking the new file) against
// libavcodec encoding the same frames from memory with the same settings (the codec's default
// quantiser, 4:2:2 JPEG, slice threads, the same colour conversion by libswscale), in the same
// run. The last line gives the save's speed as a share of libavcodec's (libavcodec time / save
// time; the target is at least 0.90).
#include <benchmark/benchmark.h>
#include <host/avifile.h>
#include <host/avisave.h>
#include <stdio.h>
#include <stdlib.h>

#include "MjpegReference.h"
#include "MovingPicture.h"
#include "RatioReport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 25, kFrames = 100;
constexpr size_t kRowBytes = size_t{kWidth} * 3;
constexpr size_t kFrameBytes = kRowBytes * kHeight;

struct Movie {
    std::string folder;
    std::string source;
    std::vector<std::vector<uint8_t>> frames;  // bottom-up BGR rows, as the file holds them

    Movie() {
        char pattern[] = "/tmp/bench-avi-compress-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        source = folder + "/source.avi";
        for (int f = 0; f < kFrames; ++f)
            frames.push_back(benchsupport::movingPicture(kWidth, kHeight, f));
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, source.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return;
        AVISTREAMINFOA vi{};
        vi.fccType = streamtypeVIDEO;
        vi.fccHandler = MAKEFOURCC('D', 'I', 'B', ' ');
        vi.dwScale = 1;
        vi.dwRate = kFps;
        vi.rcFrame = RECT{0, 0, kWidth, kHeight};
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = static_cast<DWORD>(kFrameBytes);
        PAVISTREAM video = nullptr;
        if (AVIFileCreateStreamA(file, &video, &vi) == AVIERR_OK &&
            AVIStreamSetFormat(video, 0, &h, sizeof h) == AVIERR_OK)
            for (int f = 0; f < kFrames; ++f)
                AVIStreamWrite(video, f, 1, frames[f].data(), static_cast<LONG>(kFrameBytes),
                               AVIIF_KEYFRAME, nullptr, nullptr);
        if (video) AVIStreamRelease(video);
        AVIFileRelease(file);
    }
    ~Movie() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const Movie& movie() {
    static Movie m;
    return m;
}

void aviSaveV(benchmark::State& state) {
    const Movie& m = movie();
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    if (AVIFileOpenA(&file, m.source.c_str(), OF_READ, nullptr) != AVIERR_OK ||
        AVIFileGetStream(file, &video, streamtypeVIDEO, 0) != AVIERR_OK) {
        state.SkipWithError("source missing");
        return;
    }
    const std::string target = m.folder + "/mjpeg.avi";
    for (auto _ : state) {
        AVICOMPRESSOPTIONS o{};
        o.fccType = streamtypeVIDEO;
        o.fccHandler = MAKEFOURCC('M', 'J', 'P', 'G');
        o.dwQuality = static_cast<DWORD>(-1);
        o.dwKeyFrameEvery = static_cast<DWORD>(-1);
        o.dwBytesPerSecond = static_cast<DWORD>(-1);
        o.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE | AVICOMPRESSF_VALID;
        LPAVICOMPRESSOPTIONS options[1] = {&o};
        if (AVISaveVA(target.c_str(), nullptr, nullptr, 1, &video, options) != AVIERR_OK) {
            state.SkipWithError("save failed");
            break;
        }
    }
    AVIStreamRelease(video);
    AVIFileRelease(file);
}

void libavcodec(benchmark::State& state) {
    const Movie& m = movie();
    for (auto _ : state) {
        benchsupport::MjpegReference encoder(kWidth, kHeight, kFps);
        if (!encoder.ok()) {
            state.SkipWithError("encoder failed");
            break;
        }
        // Bottom-up rows: start at the last and step backwards.
        for (int f = 0; f < kFrames; ++f)
            encoder.encode(m.frames[f].data() + (kHeight - 1) * kRowBytes,
                           -static_cast<int>(kRowBytes));
        benchmark::DoNotOptimize(encoder.bytes());
    }
}

BENCHMARK(aviSaveV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    AVIFileInit();
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        benchsupport::printRatio(times, "libavcodec/AVISaveV (speed)", "libavcodec", "aviSaveV",
                                 benchsupport::Unit::Milliseconds, "target >= 0.90",
                                 std::to_string(kFrames) + " frames of 640x480");
    });
    AVIFileExit();
    return result;
}
