// The graph extension: the object behind the library's interface on every filter graph. It
// exists only aggregated, with a filter graph as its outer object.
#pragma once

#include <host/com.h>

#include <atomic>

namespace kmm::graph {

class GraphExtension {
  public:
    // The template's creation function: a new object aggregated in `outer`, returned as its
    // non-delegating IUnknown with no reference counted yet. Null with E_OUTOFMEMORY when it
    // cannot be allocated; with a failure in *hr the object is still returned, for the caller to
    // delete through its IUnknown.
    static IUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    GraphExtension(const WCHAR* name, IUnknown* outer, HRESULT* hr);
    ~GraphExtension();
    GraphExtension(const GraphExtension&) = delete;
    GraphExtension& operator=(const GraphExtension&) = delete;

    IUnknown* innerUnknown() { return &inner_; }
    // The controlling unknown: the outer object, or the object itself when not aggregated.
    IUnknown* owner() const { return owner_; }

    HRESULT innerQueryInterface(REFIID riid, void** ppv);
    ULONG innerAddRef();
    ULONG innerRelease();

  private:
    // The non-delegating IUnknown the outer object holds; QueryInterface on the object's other
    // interfaces goes to the owner instead.
    struct Inner final : IUnknown {
        GraphExtension* self;
        explicit Inner(GraphExtension* s) : self(s) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return self->innerQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return self->innerAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return self->innerRelease(); }
    };

    Inner inner_{this};
    IUnknown* owner_;  // the outer object: never a counted reference
    std::atomic<ULONG> refs_{0};

    // The outer filter graph's interfaces, uncounted: the object lives only as long as the
    // graph that aggregates it, and a counted reference would keep that graph alive forever.
    void* graph_ = nullptr;
    void* control_ = nullptr;
    void* events_ = nullptr;
    void* position_ = nullptr;
};

}  // namespace kmm::graph
