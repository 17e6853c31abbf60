// Edit speed against stream length: deleting a range and pasting it back elsewhere, 100 times,
// in a stream of 1,000 frames and in one of 100,000. Each edit should take the same time
// whatever the stream's length, so the last lines give the per-edit time at both lengths and
// their ratio (100,000 frames / 1,000 frames; the target is at most 1.5): on the AVI layer's
// editable streams (EditStreamCut and EditStreamPaste) over one file stream, the same over a
// stream of one segment per frame (the worst case of the segment list), and through the library
// (K_MMDeleteFrames and K_MMPasteFrames of one frame, which goes through the clipboard).
#include <benchmark/benchmark.h>
#include <host/avifile.h>
#include <host/hostctl.h>
#include <krvid10n.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RatioReport.h"

namespace {

constexpr int kEdits = 100;
constexpr LONG kRange = 10;  // frames cut and pasted back by each host edit

// An uncompressed movie of `frames` small frames in a folder of its own.
struct MovieFile {
    std::string folder;
    std::string path;
    explicit MovieFile(LONG frames) {
        char pattern[] = "/tmp/bench-edit-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        path = folder + "/movie.avi";
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return;
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        si.rcFrame = RECT{0, 0, 8, 8};
        PAVISTREAM s = nullptr;
        AVIFileCreateStreamA(file, &s, &si);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 8;
        h.biHeight = 8;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = 8 * 8 * 3;
        AVIStreamSetFormat(s, 0, &h, sizeof(h));
        std::vector<uint8_t> frame(h.biSizeImage);
        for (LONG i = 0; i < frames; ++i) {
            frame[0] = static_cast<uint8_t>(i);
            AVIStreamWrite(s, i, 1, frame.data(), static_cast<LONG>(frame.size()), AVIIF_KEYFRAME,
                           nullptr, nullptr);
        }
        AVIStreamRelease(s);
        AVIFileRelease(file);
    }
    ~MovieFile() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

const MovieFile& movieOf(LONG frames) {
    static MovieFile small(1000), large(100000);
    return frames == 1000 ? small : large;
}

// Positions spread over the whole stream, the same for every run.
LONG positionOf(int edit, LONG frames, LONG room) {
    return static_cast<LONG>((static_cast<int64_t>(edit) * 7919 + 13) % (frames - room));
}

// The video stream of the movie of `frames` frames.
bool openVideo(LONG frames, PAVIFILE& file, PAVISTREAM& source) {
    return AVIFileOpenA(&file, movieOf(frames).path.c_str(), OF_READ, nullptr) == AVIERR_OK &&
           AVIFileGetStream(file, &source, streamtypeVIDEO, 0) == AVIERR_OK;
}

// The edits measured: kEdits ranges cut and pasted back elsewhere.
void cutAndPasteRanges(PAVISTREAM edit, LONG frames) {
    for (int i = 0; i < kEdits; ++i) {
        LONG from = positionOf(i, frames, kRange), length = kRange;
        PAVISTREAM piece = nullptr;
        EditStreamCut(edit, &from, &length, &piece);
        LONG at = positionOf(i * 3 + 1, frames, kRange);
        EditStreamPaste(edit, &at, &length, piece, 0, -1);
        AVIStreamRelease(piece);
    }
    benchmark::DoNotOptimize(AVIStreamLength(edit));
}

void BM_HostEdit(benchmark::State& state) {
    const LONG frames = static_cast<LONG>(state.range(0));
    PAVIFILE file = nullptr;
    PAVISTREAM source = nullptr;
    if (!openVideo(frames, file, source)) {
        state.SkipWithError("cannot open the movie");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PAVISTREAM edit = nullptr;
        CreateEditableStream(&edit, source);
        state.ResumeTiming();
        cutAndPasteRanges(edit, frames);
        state.PauseTiming();
        AVIStreamRelease(edit);
        state.ResumeTiming();
    }
    AVIStreamRelease(source);
    AVIFileRelease(file);
}
BENCHMARK(BM_HostEdit)->Name("host/1000")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostEdit)->Name("host/100000")->Arg(100000)->Unit(benchmark::kMicrosecond);

// A stream of `frames` one-frame segments, taken in turn from two sources (as a movie built
// frame by frame is), cut and pasted the same way.
void BM_HostFragmentedEdit(benchmark::State& state) {
    const LONG frames = static_cast<LONG>(state.range(0));
    PAVIFILE file = nullptr;
    PAVISTREAM source = nullptr;
    if (!openVideo(frames, file, source)) {
        state.SkipWithError("cannot open the movie");
        return;
    }
    PAVISTREAM built = nullptr;
    CreateEditableStream(&built, nullptr);
    for (LONG i = 0; i < frames; ++i) {
        // Every other frame from the far half, so that no two neighbours continue each other.
        LONG at = i, length = 0;
        EditStreamPaste(built, &at, &length, source, i % 2 ? frames - 1 - i : i, 1);
    }
    for (auto _ : state) {
        state.PauseTiming();
        PAVISTREAM edit = nullptr;
        EditStreamClone(built, &edit);
        state.ResumeTiming();
        cutAndPasteRanges(edit, frames);
        state.PauseTiming();
        AVIStreamRelease(edit);
        state.ResumeTiming();
    }
    AVIStreamRelease(built);
    AVIStreamRelease(source);
    AVIFileRelease(file);
}
BENCHMARK(BM_HostFragmentedEdit)->Name("fragmented/1000")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFragmentedEdit)
    ->Name("fragmented/100000")
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void BM_LibraryEdit(benchmark::State& state) {
    const LONG frames = static_cast<LONG>(state.range(0));
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    for (auto _ : state) {
        state.PauseTiming();
        MovieHandle movie;
        K_MMInit(&movie);
        if (K_MMLoad(movieOf(frames).path.c_str(), &movie, 1) != RC_OK ||
            K_MMCopyFrames(&movie, 0, 1, EDIT_VIDEO) != RC_OK) {
            state.SkipWithError("cannot open the movie");
            break;
        }
        state.ResumeTiming();
        for (int i = 0; i < kEdits; ++i) {
            K_MMDeleteFrames(&movie, positionOf(i, frames, 1), 1, EDIT_VIDEO);
            K_MMPasteFrames(&movie, positionOf(i * 3 + 1, frames, 1), 1, EDIT_VIDEO);
        }
        state.PauseTiming();
        K_MMFree(&movie);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryEdit)->Name("library/1000")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryEdit)->Name("library/100000")->Arg(100000)->Unit(benchmark::kMillisecond);

void report(const benchsupport::BestTimes& times) {
    for (const char* kind : {"host", "fragmented", "library"}) {
        const std::string small = std::string(kind) + "/1000";
        const std::string large = std::string(kind) + "/100000";
        auto a = times.seconds(small), b = times.seconds(large);
        if (!a || !b) continue;
        // Per edit: a delete and a paste.
        benchsupport::printRatio(std::string("edit/") + kind, "100000 frames", *b / kEdits,
                                 "1000 frames", *a / kEdits, benchsupport::Unit::Microseconds,
                                 "target <= 1.5", "per delete and paste");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, report);
}
