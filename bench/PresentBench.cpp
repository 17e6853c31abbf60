// Processor time of showing a playing 640 x 480 movie at 30 frames per second on an X server
// (Xvfb, started here): the presenter thread's own time as a share of one core, with shared
// memory images and, in the same run, with plain PutImage of the same frames.
#include <benchmark/benchmark.h>
#include <host/hostctl.h>
#include <krvid10n.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "RatioReport.h"

#include "../tests/host/present/XServer.h"
#include "../tests/support/TestMovie.h"

namespace {

constexpr double kSeconds = 3.0;

xtest::XServer* server = nullptr;
std::string serverProblem;

double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

enum class Way { None, Shared, Plain };

struct Presented {
    double presenterCpu = 0;  // seconds of the presenter thread
    double processCpu = 0;    // seconds of the whole process: playback and presenting
    double wall = 0;
    uint64_t images = 0;
    uint64_t pixels = 0;
    bool playing = false;
};

// Plays the movie for kSeconds of wall time with the presenter sending images one way, or
// without the presenter.
Presented playPresented(const std::string& path, Way way) {
    Presented out;
    if (way != Way::None) {
        if (HostSetPresenter(HOST_PRESENT_X11) != HOST_PRESENT_OK) return out;
        HostPresenterUseSharedMemory(way == Way::Shared ? TRUE : FALSE);
    }
    MovieHandle handle;
    K_MMInit(&handle);
    K_MMLoad(path.c_str(), &handle, 1);
    K_MMSetWinVisible(&handle, TRUE);
    if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 5000);
    HostPresenterSync(5000);
    HostPresenterStats before{}, after{};
    HostGetPresenterStats(&before);
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    K_MMPlay(&handle, nullptr);
    std::this_thread::sleep_until(start + std::chrono::duration<double>(kSeconds));
    out.playing = K_MMIsPlaying(&handle) == 1;
    HostGetPresenterStats(&after);
    out.processCpu = processCpuSeconds() - cpuBefore;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    K_MMStop(&handle);
    K_MMFree(&handle);
    HostSetPresenter(HOST_PRESENT_NONE);
    out.presenterCpu = (after.threadCpuNs - before.threadCpuNs) / 1e9;
    out.images = after.images - before.images;
    out.pixels = after.pixels - before.pixels;
    return out;
}

void BM_PresentVga30(benchmark::State& state) {
    if (!serverProblem.empty()) {
        state.SkipWithError(("skipped: " + serverProblem).c_str());
        return;
    }
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    testmovie::ScratchFile file("bench-present.avi");
    testmovie::MovieShape shape;
    shape.frames = 300;  // 10 s: each measurement ends well before the movie
    shape.width = 640;
    shape.height = 480;
    shape.rate = 30;
    testmovie::write(file.path, shape);
    for (auto _ : state) {
        const Presented shm = playPresented(file.path, Way::Shared);
        const Presented plain = playPresented(file.path, Way::Plain);
        const Presented alone = playPresented(file.path, Way::None);
        if (!shm.playing || !plain.playing || !alone.playing) {
            state.SkipWithError("the movie stopped before the measurement ended");
            continue;
        }
        if (shm.images == 0 || plain.images == 0) {
            state.SkipWithError("the presenter sent no image while the movie played");
            continue;
        }
        std::printf(
            "images sent in %.1f s: shared memory %llu (%.1f megapixels), PutImage %llu "
            "(%.1f megapixels); the movie plays %d frames\n",
            kSeconds, static_cast<unsigned long long>(shm.images), shm.pixels / 1e6,
            static_cast<unsigned long long>(plain.images), plain.pixels / 1e6,
            static_cast<int>(kSeconds * shape.rate));
        state.counters["shm_share_of_one_core"] = shm.presenterCpu / shm.wall;
        state.counters["putimage_share_of_one_core"] = plain.presenterCpu / plain.wall;
        benchsupport::printRatio("presenter(shm)/one-core", "presenter thread", shm.presenterCpu,
                                 "one core", shm.wall, benchsupport::Unit::Seconds,
                                 "target < 0.05");
        benchsupport::printRatio("presenter(putimage)/one-core", "presenter thread",
                                 plain.presenterCpu, "one core", plain.wall,
                                 benchsupport::Unit::Seconds, "");
        // The whole process with the presenter against playback alone: what presenting adds,
        // the painting thread's damage notes included (noisier: two separate plays).
        benchsupport::printRatio("process with presenter(shm)/playback alone", "with presenter",
                                 shm.processCpu, "playback alone", alone.processCpu,
                                 benchsupport::Unit::Seconds, "");
        std::printf("presenting adds %.4f of one core to playback (%.4f alone)\n",
                    (shm.processCpu - alone.processCpu) / shm.wall, alone.processCpu / alone.wall);
        benchsupport::printRatio("shm/putimage", "shared memory", shm.presenterCpu, "PutImage",
                                 plain.presenterCpu, benchsupport::Unit::Seconds, "target < 1");
    }
}

}  // namespace

BENCHMARK(BM_PresentVga30)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    server = new xtest::XServer;
    serverProblem = server->start();
    if (serverProblem.empty()) {
        setenv("DISPLAY", server->display().c_str(), 1);
    } else {
        std::printf("PresentBench skipped: no X server can be started (%s)\n",
                    serverProblem.c_str());
    }
    const int status = benchsupport::runBenchmarks(argc, argv, [](const auto&) {});
    delete server;  // stops Xvfb
    return status;
}
