// The filter-graph interfaces a graph-mode handle holds, and a scoped reference for the ones
// its functions ask for on the way.
#pragma once

#include <host/control.h>
#include <host/dshow.h>
#include <krvid10n.h>

#ifndef OATRUE
#define OATRUE (-1)
#define OAFALSE 0
#endif

namespace kmm {

// Holds one reference and gives it back when the scope ends.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller already counted.
    explicit ComRef(T* adopted) : p_(adopted) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(other.detach()) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) reset(other.detach());
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The place an out parameter fills; whatever was held before is released first.
    void** out() { return reinterpret_cast<void**>(put()); }
    T** put() {
        reset();
        return &p_;
    }
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T* adopted = nullptr) {
        if (p_) p_->Release();
        p_ = adopted;
    }

  private:
    T* p_ = nullptr;
};

// `from` asked for interface `iid`; empty when it has none (or `from` is null).
template <class T, class From>
ComRef<T> queryAs(From* from, REFIID iid) {
    ComRef<T> out;
    if (from) from->QueryInterface(iid, out.out());
    return out;
}

inline IGraphBuilder* graphOf(const MovieHandle* handle) {
    return static_cast<IGraphBuilder*>(handle->graphBuilder);
}
inline IMediaControl* controlOf(const MovieHandle* handle) {
    return static_cast<IMediaControl*>(handle->mediaControl);
}
inline IVideoWindow* videoWindowOf(const MovieHandle* handle) {
    return static_cast<IVideoWindow*>(handle->videoWindow);
}

// Asks the handle's graph for an interface; false (and `out` empty) when there is no graph or
// it does not answer.
template <typename T>
bool queryGraph(const MovieHandle* handle, REFIID iid, ComRef<T>& out) {
    IGraphBuilder* graph = graphOf(handle);
    if (!graph) return false;
    return SUCCEEDED(graph->QueryInterface(iid, out.out())) && out;
}

}  // namespace kmm
