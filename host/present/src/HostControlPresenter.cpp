// The presenter part of the control extension, and the request through the environment.
#include <host/hostctl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "X11Presenter.h"

using host::present::presenter;

namespace {

std::mutex& controlMutex() {
    static std::mutex m;
    return m;
}

// KRHOST_PRESENT=x11 starts the presenter when the first window changes: that happens after
// the host is fully loaded, unlike the library's own load.
class EnvironmentRequest final : public host::WindowObserver {
  public:
    void windowChanged(HWND, Change) override { startOnce(); }
    void surfaceDamaged(HWND, const RECT&) override {}

  private:
    void startOnce();
};

EnvironmentRequest& environmentRequest() {
    static EnvironmentRequest* r = new EnvironmentRequest;
    return *r;
}

[[maybe_unused]] const bool environmentChecked = [] {
    const char* v = std::getenv("KRHOST_PRESENT");
    if (v && std::strcmp(v, "x11") == 0) host::setWindowObserver(&environmentRequest());
    return true;
}();

}  // namespace

void EnvironmentRequest::startOnce() {
    // Called with the window system's lock held, so the start (which reads the windows) runs on
    // a thread of its own; the change that called us is picked up by its first pass.
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            std::lock_guard<std::mutex> guard(controlMutex());
            if (!presenter().running()) presenter().start();
        }).detach();
    });
}

extern "C" int HostSetPresenter(int kind) {
    if (kind != HOST_PRESENT_NONE && kind != HOST_PRESENT_X11) return HOST_PRESENT_BAD_KIND;
    std::lock_guard<std::mutex> guard(controlMutex());
    if (kind == HOST_PRESENT_NONE) {
        presenter().stop();
        return HOST_PRESENT_OK;
    }
    if (presenter().running()) return HOST_PRESENT_OK;
    presenter().stop();  // one that ended by itself (its server went away) is joined first
    return presenter().start();
}

extern "C" int HostGetPresenter(void) {
    return presenter().running() ? HOST_PRESENT_X11 : HOST_PRESENT_NONE;
}

extern "C" BOOL HostPresenterSync(DWORD realTimeoutMs) {
    return presenter().sync(realTimeoutMs) ? TRUE : FALSE;
}

extern "C" DWORD HostPresenterWindow(HWND window) {
    return presenter().xWindowOf(window);
}

extern "C" BOOL HostPresenterUseSharedMemory(BOOL use) {
    return presenter().useSharedMemory(use != FALSE) ? TRUE : FALSE;
}

extern "C" BOOL HostGetPresenterStats(HostPresenterStats* stats) {
    if (!stats) return FALSE;
    uint64_t images, pixels, cpu;
    presenter().stats(images, pixels, cpu);
    stats->images = images;
    stats->pixels = pixels;
    stats->threadCpuNs = cpu;
    return presenter().running() ? TRUE : FALSE;
}
