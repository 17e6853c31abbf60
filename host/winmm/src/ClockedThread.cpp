#include "ClockedThread.h"

#include <algorithm>

namespace host::audio {

ClockedThread::ClockedThread(std::recursive_mutex& deviceLock, Step step)
    : deviceLock_(deviceLock), step_(std::move(step)) {
    thread_ = std::thread([this] { run(); });
}

ClockedThread::~ClockedThread() {
    stop();
}

void ClockedThread::wake() {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    signal_.set = true;
    signal_.wakeWaiters();
}

void ClockedThread::stop() {
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        stopping_.store(true);
        signal_.set = true;
        signal_.wakeWaiters();
    }
    if (thread_.joinable()) thread_.join();
}

void ClockedThread::run() {
    for (;;) {
        uint64_t next;
        {
            std::lock_guard<std::recursive_mutex> guard(deviceLock_);
            if (stopping_.load()) return;
            next = step_(host::clockNow());
        }
        std::unique_lock<std::mutex> lock(host::kernelMutex());
        if (stopping_.load()) return;
        DWORD timeout = INFINITE;
        if (next != kNever) {
            // Read the clock under the kernel lock: the clock only moves under it, so the wait's
            // deadline is exactly `next` even when a test advances the clock meanwhile.
            uint64_t now = host::clockNow();
            if (next <= now) continue;
            timeout = static_cast<DWORD>(std::min<uint64_t>(next - now, 0x7FFFFFFF));
        }
        host::Waitable* objects[] = {&signal_};
        host::waitLocked(lock, objects, 1, false, timeout);
    }
}

}  // namespace host::audio
