// IPersistStream for a filter whose whole state is a file name and the stream's media type (a
// file source, a file writer), so that a saved graph opens the same files again with the types
// its connections were made with. The record: "KRFN", the name's length in UTF-16 units, the
// units, then the major type and subtype (GUID_NULL for none). Its IUnknown is its owner's;
// every method may be called from any thread (the owner's accessors take the filter's lock).
#pragma once

#include <host/storage.h>

#include <string>

class FileNamePersist final : public IPersistStream {
  public:
    struct Saved {
        std::u16string name;  // empty when none
        GUID majortype = GUID_NULL;
        GUID subtype = GUID_NULL;
    };
    // What the owner keeps, and the loading of a saved one.
    struct Owner {
        virtual Saved persistedState() = 0;
        virtual HRESULT loadPersistedState(const Saved& saved) = 0;

      protected:
        ~Owner() = default;
    };

    FileNamePersist(IUnknown* identity, REFCLSID classId, Owner* owner)
        : identity_(identity), classId_(classId), owner_(owner) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return identity_->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return identity_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return identity_->Release(); }

    STDMETHODIMP GetClassID(CLSID* classId) override;
    // S_OK until the name has been saved once it was set.
    STDMETHODIMP IsDirty() override;
    // A damaged or foreign record: VFW_E_INVALID_FILE_FORMAT, the name left as it was.
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // The owner's name changed.
    void markDirty() { dirty_ = true; }

  private:
    IUnknown* identity_;
    CLSID classId_;
    Owner* owner_;
    bool dirty_ = false;
};
