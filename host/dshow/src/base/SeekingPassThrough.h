// IMediaSeeking of a renderer or of a pin downstream of the stream's source, passed on to the
// upstream pin its input is connected to, so that the graph reaches the filter that can seek
// through whichever filter it asks. Not connected, or upstream without IMediaSeeking: E_NOTIMPL.
//
// Its IUnknown is its owner's. Every method may be called from any thread.
#pragma once

#include <dshowbase/PinBase.h>

class SeekingPassThrough final : public IMediaSeeking {
  public:
    // input is the pin whose peer is asked; owner answers IUnknown.
    SeekingPassThrough(IUnknown* owner, PinBase* input) : owner_(owner), input_(input) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return owner_->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }

    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  private:
    // Calls call(seeking) on the upstream pin's IMediaSeeking.
    template <typename Call>
    HRESULT forward(Call call);

    IUnknown* owner_;
    PinBase* input_;
};
