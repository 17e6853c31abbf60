// IEnumMediaTypes over the types a PinBase offers. It holds a reference on the pin (so on its
// filter) and its own count, starting at 1. When the pin's offered types change (typeVersion)
// every call but Reset reports VFW_E_ENUM_OUT_OF_SYNC. Each type handed out is a task-memory
// record the caller frees with destroyMediaType. One caller at a time: not locked.
#pragma once

#include <host/strmif.h>

class PinBase;

class MediaTypeEnumerator final : public IEnumMediaTypes {
  public:
    explicit MediaTypeEnumerator(PinBase* pin);
    MediaTypeEnumerator(const MediaTypeEnumerator&) = delete;
    MediaTypeEnumerator& operator=(const MediaTypeEnumerator&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** out) override;

  private:
    ~MediaTypeEnumerator();
    bool outOfStep() const;

    LONG volatile references_ = 1;
    int position_ = 0;
    PinBase* pin_;
    LONG typeVersion_;
};
