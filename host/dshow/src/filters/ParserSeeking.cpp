/*
 * Answers IMediaSeeking for a parser's pins by translating between the pin's time format and media
 * time. Positions, duration and rate live in the target; the one thing kept here is whether the
 * pin counts in frames. Values going out pass through toFormat and values coming in through
 * toMedia, so the target only ever sees media time. The free function applyPositions works out a
 * new range from seeking flags, in media time as well.
 */
#include "filters/ParserSeeking.h"

#include <host/uuids.h>

#include <algorithm>
#include <cmath>

namespace {

// Media time counts units of 100 ns, ten million to the second.
constexpr long double kUnits = 10'000'000.0L;

// The limit lies just under the largest LONGLONG, about 9.22e18, because converting a floating
// value out of range is undefined. The negated comparison also catches NaN, which gives the upper
// limit.
LONGLONG clamped(long double value) {
    constexpr long double kLargest = 9.0e18L;
    if (!(value < kLargest)) return static_cast<LONGLONG>(kLargest);
    return value > -kLargest ? static_cast<LONGLONG>(value) : -static_cast<LONGLONG>(kLargest);
}

}  // namespace

// Rounds down to the frame that is showing: at 25 frames a second 399,999 is still frame 0 and
// 400,000 is frame 1. Without a frame rate the value passes through unchanged.
LONGLONG ParserSeeking::toFormat(LONGLONG media, bool frames) {
    LONGLONG num = 0, den = 0;
    if (!frames || !target_->frameRate(&num, &den)) return media;
    return clamped(std::floor(static_cast<long double>(media) * num / (kUnits * den)));
}

// Rounds up so that a frame survives the way there and back. At 30000/1001 frame 1 starts at
// 333,666.67 and becomes 333,667, which toFormat turns back into 1; rounded down to 333,666 it
// would come back as 0.
LONGLONG ParserSeeking::toMedia(LONGLONG value, bool frames) {
    LONGLONG num = 0, den = 0;
    if (!frames || !target_->frameRate(&num, &den)) return value;
    return clamped(std::ceil(static_cast<long double>(value) * kUnits * den / num));
}

// Whether format (null: the pin's) is frames; false for a format the filter cannot give.
bool ParserSeeking::formatIsFrames(const GUID* format, bool* frames) {
    if (!format) {
        *frames = frames_.load();
        return true;
    }
    LONGLONG num = 0, den = 0;
    *frames = IsEqualGUID(*format, TIME_FORMAT_FRAME);
    // Frames count as a format only while the target has a frame rate; the rate itself is not
    // needed here.
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ||
           (*frames && target_->frameRate(&num, &den));
}

STDMETHODIMP ParserSeeking::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                    AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

// Leaves in the caller's mask only what is supported: S_OK if nothing was removed, S_FALSE if some
// of it remains, E_FAIL if none does. An empty request gives S_OK.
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
    bool frames = false;
    return formatIsFrames(format, &frames) ? S_OK : S_FALSE;
}

// Stays media time even when the pin has been set to frames.
STDMETHODIMP ParserSeeking::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = frames_.load() ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP ParserSeeking::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    GUID current{};
    GetTimeFormat(&current);
    return IsEqualGUID(*format, current) ? S_OK : S_FALSE;
}

STDMETHODIMP ParserSeeking::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    bool frames = false;
    // Refused before the store, so an unsupported format leaves the current one in force.
    if (!formatIsFrames(format, &frames)) return E_INVALIDARG;
    frames_.store(frames);
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    *duration = toFormat(target_->duration(), frames_.load());
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    LONGLONG current = 0;
    // The target reports both positions together; the current one is dropped here.
    target_->positions(&current, stop);
    *stop = toFormat(*stop, frames_.load());
    return S_OK;
}

STDMETHODIMP ParserSeeking::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    LONGLONG stop = 0;
    target_->positions(current, &stop);
    *current = toFormat(*current, frames_.load());
    return S_OK;
}

// Goes through media time whatever the two formats are; a null format means the pin's current one.
// At 25 frames a second frame 10 becomes 4,000,000.
STDMETHODIMP ParserSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    bool toFrames = false, fromFrames = false;
    if (!formatIsFrames(targetFormat, &toFrames) || !formatIsFrames(sourceFormat, &fromFrames))
        return E_INVALIDARG;
    *target = toFormat(toMedia(source, fromFrames), toFrames);
    return S_OK;
}

STDMETHODIMP ParserSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) {
    const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
    // A null pointer is allowed only for a position that its flags leave alone.
    if ((currentMode != AM_SEEKING_NoPositioning && !current) ||
        (stopMode != AM_SEEKING_NoPositioning && !stop))
        return E_POINTER;
    // Read once, so both positions are converted in the same format even if another thread calls
    // SetTimeFormat meanwhile.
    const bool frames = frames_.load();
    // Works on a copy, so the caller's value changes only if it asked for the time back. Offsets
    // convert the same way: -5 frames at 25 a second become -2,000,000.
    LONGLONG start = current ? toMedia(*current, frames) : 0;
    LONGLONG end = stop ? toMedia(*stop, frames) : 0;
    HRESULT hr = target_->setPositions(current ? &start : nullptr, currentFlags,
                                       stop ? &end : nullptr, stopFlags);
    // Hands back whatever the target left in start, converted to the pin's format.
    if (SUCCEEDED(hr) && current && (currentFlags & AM_SEEKING_ReturnTime))
        *current = toFormat(start, frames);
    if (SUCCEEDED(hr) && stop && (stopFlags & AM_SEEKING_ReturnTime)) *stop = toFormat(end, frames);
    return hr;
}

STDMETHODIMP ParserSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (!current || !stop) return E_POINTER;
    target_->positions(current, stop);
    *current = toFormat(*current, frames_.load());
    *stop = toFormat(*stop, frames_.load());
    return S_OK;
}

// The whole length counts as available, from 0 to the duration.
STDMETHODIMP ParserSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (!earliest || !latest) return E_POINTER;
    *earliest = 0;
    *latest = toFormat(target_->duration(), frames_.load());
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
    // The value is read only in a positioning mode, so a null pointer does no harm with
    // AM_SEEKING_NoPositioning.
    auto apply = [](DWORD flags, const LONGLONG* value, REFERENCE_TIME* position) {
        const DWORD mode = flags & AM_SEEKING_PositioningBitsMask;
        if (mode == AM_SEEKING_AbsolutePositioning) {
            *position = *value;
        } else if (mode == AM_SEEKING_RelativePositioning ||
                   mode == AM_SEEKING_IncrementalPositioning) {
            *position += *value;
        }
    };
    // Worked out in copies, so a refused seek leaves the caller's range as it was.
    REFERENCE_TIME newStart = *start, newEnd = *end;
    apply(currentFlags, current, &newStart);
    apply(stopFlags, stop, &newEnd);
    // Clamping needs a length that is not negative, and comes before the comparison. With length
    // 100, a start of 150 and a stop of 200 both become 100 and pass as an empty range; a start of
    // 80 with a stop of 50 is refused.
    newStart = std::clamp<REFERENCE_TIME>(newStart, 0, length);
    newEnd = std::clamp<REFERENCE_TIME>(newEnd, 0, length);
    if (newEnd < newStart) return E_INVALIDARG;
    *start = newStart;
    *end = newEnd;
    return S_OK;
}
