// IMediaSeeking of a parser's output pins, in media time, or in frames of the filter's video
// stream when it has one: every pin answers for the whole filter, which keeps one position for
// all its streams (a seek on any pin moves them all). Each pin keeps the time format it was set
// to. The pin that derives from it supplies IUnknown.
//
// Every method may be called from any thread; the filter's methods it calls lock for themselves.
#pragma once

#include <host/strmif.h>

#include <atomic>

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
    // Frames a second of the video stream, as num / den; false without video.
    virtual bool frameRate(LONGLONG* num, LONGLONG* den) = 0;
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
    // Between the pin's format and media time; a frame is the one it starts in.
    LONGLONG toFormat(LONGLONG media, bool frames);
    LONGLONG toMedia(LONGLONG value, bool frames);
    bool formatIsFrames(const GUID* format, bool* frames);

    SeekingTarget* target_;
    std::atomic<bool> frames_{false};
};

// The new [start, stop) after a SetPositions with these flags, clamped to [0, length].
// E_INVALIDARG when the stop would come before the start.
HRESULT applyPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags,
                       REFERENCE_TIME length, REFERENCE_TIME* start, REFERENCE_TIME* end);
