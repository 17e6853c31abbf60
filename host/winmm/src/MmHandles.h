// Handles of the multimedia objects (wave devices, mixers, RIFF files).
//
// Every handle value is used once in the process, whatever its kind, so a closed handle or a
// handle of another kind is never mistaken for a live one. Values start above 0xFFFF so that
// they never look like device numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace host::audio {

inline uintptr_t nextHandleValue() {
    static std::atomic<uintptr_t> next{0x10000};
    return next.fetch_add(4);
}

template <class T>
class HandleTable {
  public:
    template <class H>
    H insert(std::shared_ptr<T> object) {
        uintptr_t value = nextHandleValue();
        std::lock_guard<std::mutex> guard(mutex_);
        objects_.emplace(value, std::move(object));
        return reinterpret_cast<H>(value);
    }

    template <class H>
    std::shared_ptr<T> find(H handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }

    template <class H>
    std::shared_ptr<T> remove(H handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    std::vector<std::shared_ptr<T>> all() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::shared_ptr<T>> out;
        out.reserve(objects_.size());
        for (auto& entry : objects_) out.push_back(entry.second);
        return out;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace host::audio
