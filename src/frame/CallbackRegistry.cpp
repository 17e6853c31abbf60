// Callback registrations and notifyEvent.
#include "frame/CallbackRegistry.h"

#include <krkrn10n.h>

#include <mutex>

#include "frame/ThreadState.h"

namespace kmm {
namespace {

// Registrations are appended from any thread while others report through them. A reader could
// otherwise see the array while a reallocation moves it, so one lock covers the array and its
// count; callbacks are called after it is released, so a callback may register or report.
std::mutex registryMutex;
CallbackRegistration** callbackRegistry = nullptr;
int32_t registryCount = 0;

}  // namespace

void clearCallbackRegistry() {
    std::lock_guard<std::mutex> guard(registryMutex);
    callbackRegistry = nullptr;
    registryCount = 0;
}

bool addCallbackRegistration(HWND keyWindow, MovieEventCallback callback, uintptr_t userData) {
    auto* entry = static_cast<CallbackRegistration*>(KrMemAlloc(sizeof(CallbackRegistration)));
    if (!entry) return false;
    entry->keyWindow = keyWindow;
    entry->callback = callback;
    entry->userData = userData;

    std::lock_guard<std::mutex> guard(registryMutex);
    size_t newSize = sizeof(CallbackRegistration*) * static_cast<size_t>(registryCount + 1);
    auto** grown = static_cast<CallbackRegistration**>(
        registryCount == 0 ? KrMemAlloc(newSize) : KrMemRealloc(callbackRegistry, newSize));
    if (!grown) {
        KrMemFree(entry);
        return false;
    }
    grown[registryCount] = entry;
    callbackRegistry = grown;
    ++registryCount;
    return true;
}

void notifyEventWith(MovieHandle* handle, int32_t code, MovieEventCallback fallback,
                     uintptr_t fallbackUserData) {
    HWND key = handle ? handle->videoWnd : nullptr;
    CallbackRegistration match{};
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        for (int32_t i = 0; i < registryCount; ++i) {
            if (callbackRegistry[i]->keyWindow == key) {
                match = *callbackRegistry[i];
                found = true;
                break;
            }
        }
    }
    if (found) {
        if (match.callback) match.callback(handle, code, match.userData);
        return;
    }
    if (fallback) fallback(handle, code, fallbackUserData);
}

void notifyEvent(MovieHandle* handle, int32_t code) {
    ThreadState* state = currentThreadState();
    notifyEventWith(handle, code, state ? state->eventCallback : nullptr,
                    state ? state->eventUserData : 0);
}

}  // namespace kmm
