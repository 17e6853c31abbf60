// The process-wide progress callback that the kernel's callers report long operations to.
#include <krkrn10n.h>

#include <atomic>

namespace {

std::atomic<KrProgressCallback> progressCallback{nullptr};

}  // namespace

extern "C" KrProgressCallback KrGetProgressCallback(void) {
    return progressCallback.load(std::memory_order_acquire);
}

extern "C" void KrSetProgressCallback(KrProgressCallback callback) {
    progressCallback.store(callback, std::memory_order_release);
}
