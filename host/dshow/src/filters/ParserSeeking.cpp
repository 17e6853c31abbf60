#include "filters/ParserSeeking.h"

#include <host/uuids.h>

#include <algorithm>

STDMETHODIMP ParserSeeking::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                    AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

STDMETHODIMP ParserSeeking::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    DWORD ours = 0;
    GetCapabilities(&ours);
    const DWORD asked = *capabilities;
    *capabilities &= ours;
    if (*capabilities == asked) return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP ParserSeeking::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP ParserSeeking::QueryPreferredFormat(GUID* format) {
    return GetTimeFormat(format);
}

STDMETHODIMP ParserSeeking::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP ParserSeeking::IsUsingTimeFormat(const GUID* format) {
    return IsFormatSupported(format);
}

STDMETHODIMP ParserSeeking::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP ParserSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    *duration = target_->duration();
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    LONGLONG current = 0;
    target_->positions(&current, stop);
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    LONGLONG stop = 0;
    target_->positions(current, &stop);
    return S_OK;
}

STDMETHODIMP ParserSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    // Only media time is kept, so the one conversion is to itself.
    const bool targetOk = !targetFormat || IsEqualGUID(*targetFormat, TIME_FORMAT_MEDIA_TIME);
    const bool sourceOk = !sourceFormat || IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME);
    if (!targetOk || !sourceOk) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP ParserSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) {
    const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentMode != AM_SEEKING_NoPositioning && !current) ||
        (stopMode != AM_SEEKING_NoPositioning && !stop))
        return E_POINTER;
    return target_->setPositions(current, currentFlags, stop, stopFlags);
}

STDMETHODIMP ParserSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (!current || !stop) return E_POINTER;
    target_->positions(current, stop);
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (!earliest || !latest) return E_POINTER;
    *earliest = 0;
    *latest = target_->duration();
    return S_OK;
}

STDMETHODIMP ParserSeeking::SetRate(double rate) {
    return target_->setRate(rate);
}

STDMETHODIMP ParserSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = target_->rate();
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

HRESULT applyPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags,
                       REFERENCE_TIME length, REFERENCE_TIME* start, REFERENCE_TIME* end) {
    auto apply = [](DWORD flags, const LONGLONG* value, REFERENCE_TIME* position) {
        const DWORD mode = flags & AM_SEEKING_PositioningBitsMask;
        if (mode == AM_SEEKING_AbsolutePositioning) {
            *position = *value;
        } else if (mode == AM_SEEKING_RelativePositioning ||
                   mode == AM_SEEKING_IncrementalPositioning) {
            *position += *value;
        }
    };
    REFERENCE_TIME newStart = *start, newEnd = *end;
    apply(currentFlags, current, &newStart);
    apply(stopFlags, stop, &newEnd);
    newStart = std::clamp<REFERENCE_TIME>(newStart, 0, length);
    newEnd = std::clamp<REFERENCE_TIME>(newEnd, 0, length);
    if (newEnd < newStart) return E_INVALIDARG;
    *start = newStart;
    *end = newEnd;
    return S_OK;
}
