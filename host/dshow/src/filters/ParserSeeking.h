// IMediaSeeking of a parser's output pins, in media time only: every pin answers for the whole
// filter, which keeps one position for all its streams (a seek on any pin moves them all).
// The pin that derives from it supplies IUnknown.
//
// Every method may be called from any thread; the filter's methods it calls lock for themselves.
#pragma once

#include <host/strmif.h>

// What the pins ask of the filter behind them.
class SeekingTarget {
  public:
    virtual ~SeekingTarget() = default;
    // Length of the longest stream.
    virtual REFERENCE_TIME duration() = 0;
    virtual void positions(LONGLONG* current, LONGLONG* stop) = 0;
    // The arguments checked for null pointers already.
    virtual HRESULT setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                 DWORD stopFlags) = 0;
    virtual HRESULT setRate(double rate) = 0;
    virtual double rate() = 0;
};

class ParserSeeking : public IMediaSeeking {
  public:
    explicit ParserSeeking(SeekingTarget* target) : target_(target) {}
    virtual ~ParserSeeking() = default;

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
    SeekingTarget* target_;
};

// The new [start, stop) after a SetPositions with these flags, clamped to [0, length].
// E_INVALIDARG when the stop would come before the start.
HRESULT applyPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags,
                       REFERENCE_TIME length, REFERENCE_TIME* start, REFERENCE_TIME* end);
