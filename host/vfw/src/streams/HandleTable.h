// Handles to objects of the layer (codec instances, DrawDib contexts) that the caller may pass
// back closed or made up: a handle is a number that is never reused, looked up under a lock, so a
// bad one is refused instead of followed. A looked-up object stays alive while the caller uses it,
// even when another thread closes its handle meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace host::vfw {

template <class T>
class HandleTable {
  public:
    uintptr_t add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        uintptr_t handle = next_;
        next_ += kStep;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<T> find(uintptr_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // The object, no longer reachable through its handle; null for a bad handle.
    std::shared_ptr<T> remove(uintptr_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    // Handles look like aligned pointers far from null, so a small integer is never one.
    static constexpr uintptr_t kStep = 16;
    mutable std::mutex mutex_;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
    uintptr_t next_ = 0x10000;
};

}  // namespace host::vfw
