// A cross-thread SendMessageA round trip (a window on a thread that pumps its queue, the
// benchmark thread sends), against the same round trip through a std::mutex and two
// std::condition_variables between two threads in the same run. The last line gives the ratio
// (SendMessageA time / reference time per round trip).
#include <benchmark/benchmark.h>
#include <host/user.h>
#include <stdio.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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

void sendMessageRoundTrip(benchmark::State& state) {
    PumpingWindow window;
    if (!window.hwnd()) {
        state.SkipWithError("no window");
        return;
    }
    WPARAM i = 0;
    for (auto _ : state) {
        if (SendMessageA(window.hwnd(), WM_USER, i, 0) != static_cast<LRESULT>(i + 1))
            state.SkipWithError("wrong answer");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// The reference: a request and its answer handed over under a mutex, each side woken through
// its own condition variable.
void conditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable requestReady, answerReady;
    bool hasRequest = false, hasAnswer = false, quit = false;
    uintptr_t request = 0, answer = 0;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            requestReady.wait(lock, [&] { return hasRequest || quit; });
            if (quit) return;
            hasRequest = false;
            answer = request + 1;
            hasAnswer = true;
            answerReady.notify_one();
        }
    });
    uintptr_t i = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        request = i;
        hasRequest = true;
        requestReady.notify_one();
        answerReady.wait(lock, [&] { return hasAnswer; });
        hasAnswer = false;
        if (answer != i + 1) state.SkipWithError("wrong answer");
        ++i;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    requestReady.notify_one();
    server.join();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(sendMessageRoundTrip)->Name("SendMessageA")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(conditionVariablePingPong)
    ->Name("condition_variable")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Keeps the fastest time per round trip (over repetitions) to compare at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            std::string name = run.run_name.function_name;
            auto it = best_.find(name);
            if (it == best_.end() || seconds < it->second) best_[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio() const {
        auto send = best_.find("SendMessageA");
        auto reference = best_.find("condition_variable");
        if (send == best_.end() || reference == best_.end()) return;
        printf(
            "ratio SendMessageA/condition_variable: %.2f (SendMessageA %.2f us, "
            "condition_variable %.2f us per round trip)\n",
            send->second / reference->second, send->second * 1e6, reference->second * 1e6);
    }

  private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
