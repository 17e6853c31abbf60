// A cross-thread SendMessageA round trip (a window on a thread that pumps its queue, the
// benchmark thread sends), against the same round trip through a std::mutex and two
// std::condition_variables between two threads, measured in alternating rounds in the same run.
// The last line gives the median ratio (SendMessageA time / reference time per round trip).
#include <benchmark/benchmark.h>
#include <host/user.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReport.h"

namespace {

LRESULT CALLBACK answerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) return static_cast<LRESULT>(wParam + 1);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A thread with one window, taking its messages until told to quit.
class PumpingWindow {
  public:
    PumpingWindow() {
        std::promise<HWND> made;
        auto window = made.get_future();
        thread_ = std::thread([&made, this] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = answerProc;
            wc.lpszClassName = "KrBenchAnswer";
            RegisterClassA(&wc);  // fails harmlessly when a previous run registered it
            threadId_ = GetCurrentThreadId();
            made.set_value(CreateWindowExA(0, "KrBenchAnswer", "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                           nullptr, nullptr, nullptr));
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
        });
        hwnd_ = window.get();
    }
    ~PumpingWindow() {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

  private:
    std::thread thread_;
    DWORD threadId_ = 0;
    HWND hwnd_ = nullptr;
};

// The reference: a request and its answer handed over under a mutex, each side woken through
// its own condition variable, with a server thread that lives as long as the object.
class PingPong {
  public:
    PingPong() : server_([this] { serve(); }) {}
    ~PingPong() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        requestReady_.notify_one();
        server_.join();
    }
    uintptr_t roundTrip(uintptr_t value) {
        std::unique_lock<std::mutex> lock(mutex_);
        request_ = value;
        hasRequest_ = true;
        requestReady_.notify_one();
        answerReady_.wait(lock, [&] { return hasAnswer_; });
        hasAnswer_ = false;
        return answer_;
    }

  private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            requestReady_.wait(lock, [&] { return hasRequest_ || quit_; });
            if (quit_) return;
            hasRequest_ = false;
            answer_ = request_ + 1;
            hasAnswer_ = true;
            answerReady_.notify_one();
        }
    }
    std::mutex mutex_;
    std::condition_variable requestReady_, answerReady_;
    bool hasRequest_ = false, hasAnswer_ = false, quit_ = false;
    uintptr_t request_ = 0, answer_ = 0;
    std::thread server_;
};

// Seconds per round trip over `count` of them; negative when an answer was wrong.
template <class RoundTrip>
double timePerRoundTrip(int count, RoundTrip roundTrip) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (roundTrip(static_cast<uintptr_t>(i)) != static_cast<uintptr_t>(i) + 1) return -1;
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / count;
}

// Both cases measured in alternating batches (one order, then the other), so a change in the
// machine's load falls on both; the figure is the median of the rounds' ratios.
void interleavedRoundTrips(benchmark::State& state) {
    const int rounds = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    PumpingWindow window;
    PingPong reference;
    if (!window.hwnd()) {
        state.SkipWithError("no window");
        return;
    }
    auto send = [&](uintptr_t i) {
        return static_cast<uintptr_t>(SendMessageA(window.hwnd(), WM_USER, i, 0));
    };
    auto ping = [&](uintptr_t i) { return reference.roundTrip(i); };
    // Warm both paths (thread start-up, first allocations) before anything counts.
    timePerRoundTrip(batch / 10 + 1, send);
    timePerRoundTrip(batch / 10 + 1, ping);
    std::vector<double> sendTimes, referenceTimes, ratios;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            double s, r;
            if (round % 2 == 0) {
                s = timePerRoundTrip(batch, send);
                r = timePerRoundTrip(batch, ping);
            } else {
                r = timePerRoundTrip(batch, ping);
                s = timePerRoundTrip(batch, send);
            }
            if (s < 0 || r < 0) {
                state.SkipWithError("wrong answer");
                return;
            }
            sendTimes.push_back(s);
            referenceTimes.push_back(r);
            ratios.push_back(s / r);
        }
    }
    const double ratio = benchsupport::median(ratios);
    state.counters["median_ratio"] = ratio;
    char detail[256];
    snprintf(detail, sizeof detail,
             "median of %d interleaved rounds of %d; SendMessageA %.2f us, condition_variable "
             "%.2f us per round trip (medians); rounds ranged %.2f-%.2f",
             rounds, batch, benchsupport::median(sendTimes) * 1e6,
             benchsupport::median(referenceTimes) * 1e6,
             *std::min_element(ratios.begin(), ratios.end()),
             *std::max_element(ratios.begin(), ratios.end()));
    benchsupport::printRatio("SendMessageA/condition_variable", ratio, detail);
}

BENCHMARK(interleavedRoundTrips)
    ->Name("interleaved")
    ->Args({15, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
