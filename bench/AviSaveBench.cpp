// AVISaveV copying a 200 MB uncompressed movie (640 x 480 24-bit frames at 25 fps with 44.1 kHz
// stereo sound) against copying the same file's bytes, in the same run and the same folder. The
// save makes its file durable before it takes the target's name, so the reference byte copy does
// the same: 1 MiB reads and writes, then fsync. A copy without fsync is measured too, to show what
// the save costs beyond the disk. The last lines give the save's speed as a share of each copy's
// (copy time / save time; the target, against the durable copy, is at least 0.50).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <host/avifile.h>
#include <host/avisave.h>
#include <host/kernel.h>
#include <host/mmreg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RatioReport.h"

namespace {

// Times three ways of producing a movie-sized file and reports them as ratios. folder() makes a
// temporary folder and the source movie on first use, and the benchmarks share it, so the source
// is written once and outside the timed loops. byteCopy() and aviSaveV() both read that source and
// write the target, then delete the target with the clock stopped, so the next round creates it
// afresh. main() starts the AVIFile library before any of this and removes the files when the
// ratios are printed.
constexpr int kWidth = 640, kHeight = 480, kFps = 25;
// 640 x 480 x 3 = 921,600 bytes. DIB rows are padded to a multiple of 4 bytes; 1,920 is one
// already, but another width may need padding added here.
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
constexpr int kFrames = 216;  // 8.64 s: 199 MB of frames and 1.5 MB of sound
constexpr DWORD kAudioRate = 44100;

struct Folder {
    std::string path;
    std::string source() const { return path + "/source.avi"; }
    std::string target() const { return path + "/target.avi"; }
};

// Once the file is open, the first failing step turns ok false and skips the rest, yet the
// releases at the end still run: the streams that exist go first, then the file. False means the
// movie must not be used.
bool writeSource(const std::string& path) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return false;
    PAVISTREAM video = nullptr, audio = nullptr;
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
    // A 16-bit stereo sample takes 4 bytes, hence 44,100 x 4 = 176,400 bytes a second. The
    // stream's dwSampleSize has to agree with that block size.
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, kAudioRate, kAudioRate * 4, 4, 16, 0};
    AVISTREAMINFOA ai{};
    ai.fccType = streamtypeAUDIO;
    ai.dwScale = 1;
    ai.dwRate = kAudioRate;
    ai.dwSampleSize = 4;
    bool ok = AVIFileCreateStreamA(file, &video, &vi) == AVIERR_OK &&
              AVIStreamSetFormat(video, 0, &h, sizeof h) == AVIERR_OK &&
              AVIFileCreateStreamA(file, &audio, &ai) == AVIERR_OK &&
              AVIStreamSetFormat(audio, 0, &wf, sizeof wf) == AVIERR_OK;
    std::vector<uint8_t> frame(kFrameBytes);
    // Each picture is paired with 44,100 / 25 = 1,764 samples, or 7,056 bytes. The division leaves
    // no remainder; with a frame rate that does, the sound would run shorter than the video.
    std::vector<uint8_t> sound(kAudioRate / kFps * 4);
    for (int f = 0; ok && f < kFrames; ++f) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + f);
        for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i + f);
        // Video positions count frames while sound positions count samples, so the sound for frame
        // 2 starts at 2 x 1,764 = 3,528.
        ok = AVIStreamWrite(video, f, 1, frame.data(), static_cast<LONG>(frame.size()),
                            AVIIF_KEYFRAME, nullptr, nullptr) == AVIERR_OK &&
             AVIStreamWrite(audio, f * static_cast<LONG>(kAudioRate / kFps),
                            static_cast<LONG>(kAudioRate / kFps), sound.data(),
                            static_cast<LONG>(sound.size()), AVIIF_KEYFRAME, nullptr,
                            nullptr) == AVIERR_OK;
    }
    if (video) AVIStreamRelease(video);
    if (audio) AVIStreamRelease(audio);
    AVIFileRelease(file);
    return ok;
}

// An empty path is the sign of failure, and callers test it before using source() or target().
const Folder& folder() {
    static Folder f = [] {
        Folder made;
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        std::string pattern = std::string(base) + "krvid10n-avisave-XXXXXX";
        // mkdtemp fills in the X's in place, so the real name is read from pattern after the call.
        // The pattern is joined straight to base, which therefore has to end in a separator.
        if (mkdtemp(pattern.data())) made.path = pattern;
        if (!made.path.empty() && !writeSource(made.source())) made.path.clear();
        return made;
    }();
    return f;
}

bool copyBytes(const std::string& from, const std::string& to, bool durable) {
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            // A read of 0 bytes is the end of the file and leaves ok true; a negative result is an
            // error.
            ok = n == 0;
            break;
        }
        ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
    }
    // The fsync falls inside the measured time and is skipped if the copy has already failed.
    ok = ok && (!durable || fsync(out) == 0);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

void byteCopy(benchmark::State& state, bool durable) {
    const Folder& f = folder();
    if (f.path.empty()) return state.SkipWithError("the source movie could not be written");
    for (auto _ : state) {
        if (!copyBytes(f.source(), f.target(), durable)) state.SkipWithError("copy failed");
        state.PauseTiming();
        unlink(f.target().c_str());
        state.ResumeTiming();
    }
}

void aviSaveV(benchmark::State& state) {
    const Folder& f = folder();
    if (f.path.empty()) return state.SkipWithError("the source movie could not be written");
    // The file is opened once, before the loop, so the figure covers saving and not opening.
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, f.source().c_str(), OF_READ, nullptr) != AVIERR_OK)
        return state.SkipWithError("the source movie does not open");
    PAVISTREAM streams[2] = {nullptr, nullptr};
    // Type 0 matches a stream of any type, so the index alone decides: writeSource() created the
    // video first and the sound second.
    AVIFileGetStream(file, &streams[0], 0, 0);
    AVIFileGetStream(file, &streams[1], 0, 1);
    for (auto _ : state) {
        if (AVISaveVA(f.target().c_str(), nullptr, nullptr, 2, streams, nullptr) != AVIERR_OK)
            state.SkipWithError("AVISaveV failed");
        state.PauseTiming();
        unlink(f.target().c_str());
        state.ResumeTiming();
    }
    for (PAVISTREAM s : streams)
        if (s) AVIStreamRelease(s);
    AVIFileRelease(file);
}

// Real time is needed because waiting for the disk uses hardly any CPU time. The names given here
// are the keys main() looks the times up by.
BENCHMARK_CAPTURE(byteCopy, durable, true)
    ->Name("byte_copy")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK_CAPTURE(byteCopy, cached, false)
    ->Name("byte_copy_without_fsync")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(aviSaveV)
    ->Name("avisavev")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    AVIFileInit();
    int result = benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        const std::string size =
            "for " + std::to_string(static_cast<long>(double(kFrames) * kFrameBytes / 1e6)) + " MB";
        // The copy's time is divided by the save's, so higher is better: a 100 ms copy against a
        // 200 ms save gives 0.50.
        for (const char* reference : {"byte_copy_without_fsync", "byte_copy"})
            benchsupport::printRatio(times, std::string("AVISaveV/") + reference + " (speed)",
                                     reference, "avisavev", benchsupport::Unit::Milliseconds,
                                     std::string(reference) == "byte_copy" ? "target >= 0.50" : "",
                                     size);
    });
    // rmdir removes only an empty folder, so the files go first.
    if (!folder().path.empty()) {
        unlink(folder().source().c_str());
        unlink(folder().target().c_str());
        rmdir(folder().path.c_str());
    }
    AVIFileExit();
    return result;
}
