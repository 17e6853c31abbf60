// The base of the framework's COM objects: a reference count and an owner.
//
// An object that is aggregated hands its IUnknown calls to the outer object (its owner); one that
// is not owns itself, so the same forwarding reaches its own inner methods. Every public IUnknown
// method of a derived class forwards to owner() (KRDSHOW_DELEGATING_IUNKNOWN writes them); the
// inner methods answer for the object itself. Reference counts change by interlocked operations,
// so AddRef and Release may be called from any thread.
#pragma once

#include <host/com.h>
#include <host/kernel.h>

class ComObjectBase {
  public:
    // outer is the aggregating object, or null for an object of its own. The count starts at 0:
    // the creator adds the first reference.
    explicit ComObjectBase(IUnknown* outer);
    ComObjectBase(const ComObjectBase&) = delete;
    ComObjectBase& operator=(const ComObjectBase&) = delete;

    // IUnknown: the object itself through handOut; anything else E_NOINTERFACE.
    virtual HRESULT innerQueryInterface(REFIID iid, void** out);
    virtual ULONG innerAddRef();
    // At 0 the object is destroyed once, even when its destructor takes and drops references.
    virtual ULONG innerRelease();
    virtual ~ComObjectBase();

    IUnknown* owner() const { return owner_; }
    // The object's own IUnknown, the one an aggregating object holds.
    IUnknown* innerUnknown() { return &inner_; }
    LONG referenceCount() const;

    // Stores the interface in out with a reference added through it.
    static HRESULT handOut(IUnknown* iface, void** out);

  private:
    // The inner IUnknown as a COM interface: its three slots are the inner methods.
    struct InnerUnknown final : IUnknown {
        explicit InnerUnknown(ComObjectBase* self) : self(self) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            return self->innerQueryInterface(iid, out);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return self->innerAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return self->innerRelease(); }
        ComObjectBase* self;
    };

    IUnknown* owner_;
    LONG volatile count_ = 0;
    InnerUnknown inner_;
};

// The public IUnknown methods of a framework object, all reaching its owner. A class that adds
// interfaces of its own writes this once more, so one definition serves every interface base.
#define KRDSHOW_DELEGATING_IUNKNOWN                                \
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { \
        return owner()->QueryInterface(iid, out);                  \
    }                                                              \
    STDMETHODIMP_(ULONG) AddRef() override {                       \
        return owner()->AddRef();                                  \
    }                                                              \
    STDMETHODIMP_(ULONG) Release() override {                      \
        return owner()->Release();                                 \
    }
