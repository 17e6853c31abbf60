/*
 * Answers a downstream pin's or renderer's seeking calls by handing them one filter further
 * upstream. A method first rejects null pointers it needs, then gives forward a lambda making the
 * same call on the interface found there. Nothing is cached: the connected pin is looked up anew
 * on each call, so a reconnection takes effect at once. If the upstream pin forwards in the same
 * way, the call climbs on until a filter answers it itself.
 */
#include "base/SeekingPassThrough.h"

// Runs call on the peer's IMediaSeeking and gives back its result unchanged, so success codes such
// as S_FALSE from IsFormatSupported reach the caller. A failed lookup becomes E_NOTIMPL whatever
// its own code was.
template <typename Call>
HRESULT SeekingPassThrough::forward(Call call) {
    IPin* peer = nullptr;
    if (FAILED(input_->ConnectedTo(&peer)) || !peer) {
        return E_NOTIMPL;
    }
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    // The seeking interface holds a reference of its own, so the pin's can go before the result is
    // examined, on success and failure alike.
    peer->Release();
    if (FAILED(hr) || !seeking) {
        return E_NOTIMPL;
    }
    hr = call(seeking);
    seeking->Release();
    return hr;
}

STDMETHODIMP SeekingPassThrough::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetCapabilities(capabilities); });
}
// The DWORD is both input and output: the caller's wanted bits go upstream and the answer comes
// back in the same place.
STDMETHODIMP SeekingPassThrough::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->CheckCapabilities(capabilities); });
}
STDMETHODIMP SeekingPassThrough::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->IsFormatSupported(format); });
}
STDMETHODIMP SeekingPassThrough::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
}
STDMETHODIMP SeekingPassThrough::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetTimeFormat(format); });
}
STDMETHODIMP SeekingPassThrough::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
}
// No format is kept here; the setting lives upstream, where GetTimeFormat and the position calls
// then find it.
STDMETHODIMP SeekingPassThrough::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->SetTimeFormat(format); });
}
STDMETHODIMP SeekingPassThrough::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetDuration(duration); });
}
STDMETHODIMP SeekingPassThrough::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}
STDMETHODIMP SeekingPassThrough::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
}
STDMETHODIMP SeekingPassThrough::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                   LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    return forward([&](IMediaSeeking* s) {
        return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    });
}
// Null pointers are let through, unlike in GetPositions, because a position whose flags say no
// positioning needs no value.
STDMETHODIMP SeekingPassThrough::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                              DWORD stopFlags) {
    return forward(
        [&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}
STDMETHODIMP SeekingPassThrough::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (!current || !stop) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}
STDMETHODIMP SeekingPassThrough::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (!earliest || !latest) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}
STDMETHODIMP SeekingPassThrough::SetRate(double rate) {
    return forward([&](IMediaSeeking* s) { return s->SetRate(rate); });
}
STDMETHODIMP SeekingPassThrough::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetRate(rate); });
}
STDMETHODIMP SeekingPassThrough::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    return forward([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}
