// Owning references to COM objects, and the reference count the layer's objects share.
#pragma once

#include <host/com.h>

#include <atomic>
#include <utility>

namespace host::vfw {

// Holds one reference; releases it when it goes.
template <class T>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller already owns.
    static ComRef adopt(T* p) {
        ComRef r;
        r.p_ = p;
        return r;
    }
    // Takes a new reference of its own.
    static ComRef share(T* p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    ComRef(const ComRef& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For functions that return a new reference through an out pointer.
    T** put() {
        reset();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

// The reference count of an object that starts with one reference for its creator.
class RefCount {
  public:
    ULONG add() { return ++count_; }
    ULONG release() { return --count_; }

  private:
    std::atomic<ULONG> count_{1};
};

}  // namespace host::vfw
