// Processor time of edit-mode movies: open and stopped, and playing 640 x 480 24-bit video at
// 30 frames per second. Each is a share of one core, measured against a thread that keeps one
// core busy for the same wall time in the same run; the playing movie is also measured against
// the ffmpeg program playing the same file at its real rate into the same 32-bit pixels.
#include <benchmark/benchmark.h>
#include <host/hostctl.h>
#include <krvid10n.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "RatioReport.h"

#include "../tests/support/TestMovie.h"

namespace {

double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU seconds the process uses while `body` runs for `seconds` of wall time.
template <class Body>
double cpuDuring(double seconds, Body body) {
    double before = processCpuSeconds();
    auto end = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    body(end);
    return processCpuSeconds() - before;
}

void idleUntil(std::chrono::steady_clock::time_point end) {
    std::this_thread::sleep_until(end);
}

// Sleeps until `end`, looking at the window's pixel (x, y) every 5 ms, and returns how many
// times it changed: every frame of the bench movie has its own colour, so that counts the
// pictures painted. One pixel a look costs microseconds, next to milliseconds a frame.
int watchPictures(HWND window, int x, int y, std::chrono::steady_clock::time_point end) {
    int changes = 0;
    DWORD shown = HostGetClientPixel(window, x, y);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const DWORD now = HostGetClientPixel(window, x, y);
        if (now != shown) ++changes;
        shown = now;
    }
    return changes;
}

void spinUntil(std::chrono::steady_clock::time_point end) {
    volatile unsigned long sink = 0;
    while (std::chrono::steady_clock::now() < end) sink = sink + 1;
}

void report(benchmark::State& state, double movieCpu, double oneCore, double target) {
    double share = movieCpu / oneCore;
    state.counters["share_of_one_core"] = share;
    char goal[32];
    std::snprintf(goal, sizeof goal, "target < %.2f", target);
    benchsupport::printRatio("movie/one-core", "movie", movieCpu, "one busy core", oneCore,
                             benchsupport::Unit::Seconds, goal);
}

extern "C" char** environ;

// The share of one core `ffmpeg -re -i <file> -pix_fmt bgra -f null -` uses over its wall time
// (its own processor time from wait4); negative when it cannot be run.
double ffmpegShare(const std::string& file) {
    const char* argv[] = {"ffmpeg",   "-v",   "error", "-nostdin", "-re", "-i",   file.c_str(),
                          "-pix_fmt", "bgra", "-f",    "null",     "-",   nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t child;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    return cpu / wall.count();
}

void BM_OpenStoppedMovie(benchmark::State& state) {
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    testmovie::ScratchFile file("bench-stopped.avi");
    testmovie::MovieShape shape;
    shape.frames = 30;
    testmovie::write(file.path, shape);
    for (auto _ : state) {
        MovieHandle handle;
        K_MMInit(&handle);
        K_MMLoad(file.c_str(), &handle, 1);
        double movie = cpuDuring(2.0, idleUntil);
        double core = cpuDuring(2.0, spinUntil);
        K_MMFree(&handle);
        report(state, movie, core, 0.01);
    }
}

void BM_PlayingVga30(benchmark::State& state) {
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    testmovie::ScratchFile file("bench-vga.avi");
    testmovie::MovieShape shape;
    shape.frames = 150;  // 5 s at 30 fps: the measurement ends well before the movie
    shape.width = 640;
    shape.height = 480;
    shape.rate = 30;
    shape.audioRate = 22050;
    testmovie::write(file.path, shape);
    for (auto _ : state) {
        MovieHandle handle;
        K_MMInit(&handle);
        K_MMLoad(file.c_str(), &handle, 1);
        K_MMSetWinVisible(&handle, TRUE);
        if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 5000);
        K_MMPlay(&handle, nullptr);
        int painted = 0;
        double movie = cpuDuring(2.0, [&](std::chrono::steady_clock::time_point end) {
            painted = watchPictures(handle.videoWnd, shape.width / 2, shape.height / 2, end);
        });
        bool stillPlaying = K_MMIsPlaying(&handle) == 1;
        // The reference core spins with the movie stopped, so it holds none of the movie's work.
        K_MMStop(&handle);
        if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 5000);
        double core = cpuDuring(2.0, spinUntil);
        K_MMFree(&handle);
        state.counters["pictures_painted"] = painted;
        if (!stillPlaying) {
            state.SkipWithError("the movie stopped before the measurement ended");
            continue;
        }
        // A player that paints nothing costs little: its share would mean nothing.
        if (painted == 0) {
            state.SkipWithError("no picture was painted while the movie played");
            continue;
        }
        std::printf("pictures painted in 2 s: %d (the movie plays 60)\n", painted);
        report(state, movie, core, 0.10);
        double reference = ffmpegShare(file.path);
        if (reference <= 0) {
            state.SkipWithError("ffmpeg did not play the movie");
            continue;
        }
        double share = movie / core;
        state.counters["ratio_to_ffmpeg"] = share / reference;
        benchsupport::printRatio("movie/ffmpeg", share / reference,
                                 "share of one core: movie " + std::to_string(share) +
                                     ", ffmpeg -re -pix_fmt bgra " + std::to_string(reference) +
                                     "; target <= 1.30");
    }
}

}  // namespace

BENCHMARK(BM_OpenStoppedMovie)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayingVga30)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
