// One counted COM reference, released when it goes out of scope, so that every early return of
// the graph code gives back what it took.
#pragma once

#include <host/com.h>

#include <utility>

namespace kmm {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already counted.
    explicit ComPtr(T* adopted) : p_(adopted) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset(T* adopted = nullptr) {
        if (p_) p_->Release();
        p_ = adopted;
    }
    // The place an out parameter fills; whatever was held before is released first.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// `from` asked for interface `iid`; empty when it has none (or `from` is null).
template <class T, class From>
ComPtr<T> queryAs(From* from, REFIID iid) {
    ComPtr<T> out;
    if (from) from->QueryInterface(iid, out.putVoid());
    return out;
}

}  // namespace kmm
