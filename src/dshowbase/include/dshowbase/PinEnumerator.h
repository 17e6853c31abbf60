// IEnumPins over a FilterBase's pins. It holds a reference on the filter and its own count,
// which starts at 1 for the caller that asked for it. When the filter's pins change (pinVersion)
// Next starts again from the first pin, skipping the pins it has handed out already, while Skip
// and Clone report VFW_E_ENUM_OUT_OF_SYNC until Reset. One caller at a time: not locked.
#pragma once

#include <dshowbase/PtrList.h>
#include <host/strmif.h>

class FilterBase;

class PinEnumerator final : public IEnumPins {
  public:
    explicit PinEnumerator(FilterBase* filter);
    PinEnumerator(const PinEnumerator&) = delete;
    PinEnumerator& operator=(const PinEnumerator&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** out) override;

  private:
    ~PinEnumerator();
    bool outOfStep() const;
    void takeFilterState();

    LONG volatile references_ = 1;
    int position_ = 0;
    int pinCount_ = 0;
    LONG pinVersion_ = 0;
    FilterBase* filter_;
    PtrList handedOut_{"Pins handed out"};
};
