// Positions of the whole graph. The filters that seek are the renderers that offer IMediaSeeking
// (they pass it upstream to the source), or, in a graph without such renderers, any filter that
// offers it. The graph keeps its own clock of the position: the media time of the last seek plus
// the stream time since, times the rate, so that the position moves on the reference clock
// whatever the filters report.
#include <host/amvideo.h>
#include <host/dvdmedia.h>
#include <host/kernel.h>

#include <algorithm>

#include "graph/FilterGraph.h"
#include "graph/GraphPins.h"

namespace {

// True for at least one input pin and no output pin. A filter without pins is therefore no
// renderer, and a pin that cannot tell its direction is ignored.
bool isRenderer(IBaseFilter* f) {
    bool input = false, output = false;
    for (IPin* pin : pinsOf(f)) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir))) (dir == PINDIR_OUTPUT ? output : input) = true;
        pin->Release();
    }
    return input && !output;
}

// Doubles as "nothing found yet" and "no limit" when the least of several times is sought.
constexpr LONGLONG kMaxTime = 0x7FFFFFFFFFFFFFFFLL;

}  // namespace

// Returns either the renderers or the other filters, not a mixture. Each pointer carries a
// reference for the caller to release, and the group that is not returned is released here.
// *fromRenderers is also false when the list is empty.
std::vector<IMediaSeeking*> FilterGraph::seekers(bool* fromRenderers) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<IMediaSeeking*> renderers, others;
    for (Entry& e : filters_) {
        IMediaSeeking* s = nullptr;
        if (FAILED(e.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) || !s)
            continue;
        (isRenderer(e.filter) ? renderers : others).push_back(s);
    }
    if (fromRenderers) *fromRenderers = !renderers.empty();
    if (!renderers.empty()) {
        for (IMediaSeeking* s : others) s->Release();
        return renderers;
    }
    return others;
}

namespace {

// Owns the references returned by seekers() and releases them on every way out of a function. It
// must not be copied, as both copies would release the same pointers.
struct Seekers {
    explicit Seekers(std::vector<IMediaSeeking*> list) : list(std::move(list)) {}
    ~Seekers() {
        for (IMediaSeeking* s : list) s->Release();
    }
    std::vector<IMediaSeeking*> list;
};

}  // namespace

LONGLONG FilterGraph::videoFrameTime() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Only a positive result is kept, so a graph without video is searched again on each call.
    // SetTimeFormat sets the value to 0 to force a new search.
    if (frameTime_ > 0) return frameTime_;
    // The rendered video's frame time wins over that of a video pin further up.
    LONGLONG rendered = 0, other = 0;
    for (Entry& e : filters_) {
        const bool renderer = isRenderer(e.filter);
        for (IPin* pin : pinsOf(e.filter)) {
            PIN_DIRECTION dir;
            AM_MEDIA_TYPE type{};
            if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT &&
                SUCCEEDED(pin->ConnectionMediaType(&type))) {
                // Stays 0 for other major types, other formats and blocks too short for the header
                // that would be read; such pins are passed over.
                LONGLONG t = 0;
                if (IsEqualGUID(type.majortype, MEDIATYPE_Video) && type.pbFormat) {
                    // The MPEG format blocks start with the VIDEOINFOHEADER(2) they extend.
                    if ((IsEqualGUID(type.formattype, FORMAT_VideoInfo) ||
                         IsEqualGUID(type.formattype, FORMAT_MPEGVideo)) &&
                        type.cbFormat >= sizeof(VIDEOINFOHEADER))
                        t = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
                    else if ((IsEqualGUID(type.formattype, FORMAT_VideoInfo2) ||
                              IsEqualGUID(type.formattype, FORMAT_MPEG2Video)) &&
                             type.cbFormat >= sizeof(VIDEOINFOHEADER2))
                        t = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat)->AvgTimePerFrame;
                }
                freeMediaTypeFields(&type);
                if (t > 0 && renderer && !rendered) rendered = t;
                if (t > 0 && !other) other = t;
            }
            pin->Release();
        }
    }
    // 0 when no connected video pin gives a frame time; callers test for a positive value before
    // they multiply or divide.
    frameTime_ = rendered ? rendered : other;
    return frameTime_;
}

namespace {

// A frame's time is rounded to 100 ns in the media type, so a count of frames converted to media
// time and back may fall short by a little: a 64th of a frame counts as the whole frame.
LONGLONG framesFromMedia(LONGLONG media, LONGLONG frameTime) {
    // frameTime must be positive. With 333333 per frame the tolerance is 5208: a media time of
    // 999995 becomes 1005203, which gives 3 frames, where plain division would give 2. Negative
    // times are converted by their size, so -999995 gives -3.
    if (media >= 0) return (media + frameTime / 64) / frameTime;
    return -((-media + frameTime / 64) / frameTime);
}

}  // namespace

// Media time needs no work. Otherwise the first filter that can convert decides, and for frames
// the graph's own frame time is the fallback. At 400000 per frame, frame 10 becomes 4000000.
HRESULT FilterGraph::toMediaTime(LONGLONG value, const GUID& format, LONGLONG* out) {
    if (IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME)) {
        *out = value;
        return S_OK;
    }
    // Once the graph counts frames itself the filters are not asked, so that frames are converted
    // in both directions with the same frame time.
    if (!framesByGraph_ || !IsEqualGUID(format, TIME_FORMAT_FRAME)) {
        Seekers s(seekers());
        for (IMediaSeeking* f : s.list)
            if (SUCCEEDED(f->ConvertTimeFormat(out, &TIME_FORMAT_MEDIA_TIME, value, &format)))
                return S_OK;
    }
    if (IsEqualGUID(format, TIME_FORMAT_FRAME)) {
        LONGLONG frameTime = videoFrameTime();
        if (frameTime > 0) {
            *out = value * frameTime;
            return S_OK;
        }
    }
    return VFW_E_NO_TIME_FORMAT;
}

// Inverse of toMediaTime with the same order of attempts; the fallback for frames uses the
// tolerance of framesFromMedia.
HRESULT FilterGraph::fromMediaTime(LONGLONG value, const GUID& format, LONGLONG* out) {
    if (IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME)) {
        *out = value;
        return S_OK;
    }
    if (!framesByGraph_ || !IsEqualGUID(format, TIME_FORMAT_FRAME)) {
        Seekers s(seekers());
        for (IMediaSeeking* f : s.list)
            if (SUCCEEDED(f->ConvertTimeFormat(out, &format, value, &TIME_FORMAT_MEDIA_TIME)))
                return S_OK;
    }
    if (IsEqualGUID(format, TIME_FORMAT_FRAME)) {
        LONGLONG frameTime = videoFrameTime();
        if (frameTime > 0) {
            *out = framesFromMedia(value, frameTime);
            return S_OK;
        }
    }
    return VFW_E_NO_TIME_FORMAT;
}

// While framesByGraph_ is set the filters work in media time and the caller in frames, so frame 25
// at 400000 per frame goes to them as 10000000. Otherwise both sides use the same format and the
// value passes unchanged.
HRESULT FilterGraph::toFilterFormat(LONGLONG value, LONGLONG* out) {
    if (!framesByGraph_) {
        *out = value;
        return S_OK;
    }
    return toMediaTime(value, timeFormat_, out);
}

HRESULT FilterGraph::fromFilterFormat(LONGLONG value, LONGLONG* out) {
    if (!framesByGraph_) {
        *out = value;
        return S_OK;
    }
    return fromMediaTime(value, timeFormat_, out);
}

// Sends each seeking filter back to seekStart_ and leaves its stop position alone. Nothing happens
// when no filter seeks or the start cannot be expressed in the filters' format.
void FilterGraph::restartSourcesLocked() {
    Seekers s(seekers());
    LONGLONG inFormat = 0;
    if (s.list.empty() || FAILED(fromMediaTime(seekStart_, filterFormat(), &inFormat))) return;
    for (IMediaSeeking* f : s.list)
        f->SetPositions(&inFormat, AM_SEEKING_AbsolutePositioning, nullptr,
                        AM_SEEKING_NoPositioning);
}

LONGLONG FilterGraph::currentMediaTimeLocked() {
    // With a seek to 50000000, a stream time of 20000000 and a rate of 1.5 the position is
    // 80000000, that is 8 seconds.
    LONGLONG position =
        seekStart_ + static_cast<LONGLONG>(static_cast<double>(streamTimeLocked()) * rate_);
    bool fromRenderers = true;
    Seekers s(seekers(&fromRenderers));
    // A graph whose streams end in no renderer that seeks (a file being written) is as far as
    // its filters have got, not as far as its clock has run: the least of their positions.
    if (!fromRenderers && !s.list.empty()) {
        // If no filter answers, the value stays at kMaxTime and the position from the clock
        // stands.
        LONGLONG least = kMaxTime;
        for (IMediaSeeking* f : s.list) {
            LONGLONG current = 0, media = 0;
            if (SUCCEEDED(f->GetCurrentPosition(&current)) &&
                SUCCEEDED(toMediaTime(current, timeFormat_, &media)))
                least = std::min(least, media);
        }
        if (least != kMaxTime) position = least;
    }
    // Never past the stop position (or the end): a graph that played to its end stays there.
    LONGLONG limit = kMaxTime;
    // The earliest stop among the filters is the limit; a filter that cannot tell its stop sets
    // none.
    for (IMediaSeeking* f : s.list) {
        LONGLONG stop = 0, stopMedia = 0;
        if (SUCCEEDED(f->GetStopPosition(&stop)) &&
            SUCCEEDED(toMediaTime(stop, filterFormat(), &stopMedia)))
            limit = std::min(limit, stopMedia);
    }
    if (s.list.empty()) limit = kMaxTime;
    if (position > limit) position = limit;
    // The sum can drop below zero, for instance with a negative rate, which SetRate accepts; 0 is
    // reported then.
    return position < 0 ? 0 : position;
}

STDMETHODIMP FilterGraph::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    Seekers s(seekers());
    if (s.list.empty()) {
        *capabilities = 0;
        return E_NOTIMPL;
    }
    // Starts with all bits set and keeps those that every filter has. A filter that fails counts
    // as having none. The current position bit is added afterwards because the graph works out the
    // position itself.
    DWORD all = ~0u;
    for (IMediaSeeking* f : s.list) {
        DWORD c = 0;
        if (FAILED(f->GetCapabilities(&c))) c = 0;
        all &= c;
    }
    *capabilities = all | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

STDMETHODIMP FilterGraph::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    DWORD have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    // Remembered before the mask is applied. Asking for A and B when only A is there leaves A in
    // *capabilities and returns S_FALSE; with neither there, the result is E_FAIL.
    DWORD wanted = *capabilities;
    *capabilities &= have;
    if (*capabilities == wanted) return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP FilterGraph::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    Seekers s(seekers());
    if (s.list.empty()) return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
    // Compared with S_OK because a filter says no with S_FALSE, which is a success code too.
    bool all = true;
    for (IMediaSeeking* f : s.list)
        if (f->IsFormatSupported(format) != S_OK) all = false;
    if (all) return S_OK;
    // Frames the graph counts itself, given a video frame time.
    return IsEqualGUID(*format, TIME_FORMAT_FRAME) && videoFrameTime() > 0 ? S_OK : S_FALSE;
}

STDMETHODIMP FilterGraph::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *format = timeFormat_;
    return S_OK;
}

STDMETHODIMP FilterGraph::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return IsEqualGUID(*format, timeFormat_) ? S_OK : S_FALSE;
}

// A format is taken in one of two ways: every seeking filter accepts it, or, for frames only, the
// filters go to media time and the graph converts. timeFormat_ and framesByGraph_ change together
// and only on success, since the conversions rely on both.
STDMETHODIMP FilterGraph::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State_Running) return VFW_E_WRONG_STATE;
    Seekers s(seekers());
    if (s.list.empty() && !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return E_NOTIMPL;
    // Read before any filter is changed; this is what the filters go back to if one of them
    // refuses.
    const GUID before = filterFormat();
    frameTime_ = 0;  // the video may have changed since it was last asked for
    // If the third of three filters refuses, the first two get the old format back. Only then is
    // it decided whether the graph can count frames instead, for which it needs a frame time.
    for (size_t i = 0; i < s.list.size(); ++i) {
        HRESULT hr = s.list[i]->SetTimeFormat(format);
        if (FAILED(hr)) {
            // All or none: the filters already changed go back.
            for (size_t j = 0; j < i; ++j) s.list[j]->SetTimeFormat(&before);
            if (!IsEqualGUID(*format, TIME_FORMAT_FRAME) || videoFrameTime() <= 0) return hr;
            // Frames counted by the graph: every filter keeps media time.
            for (IMediaSeeking* f : s.list) f->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
            framesByGraph_ = true;
            timeFormat_ = *format;
            return S_OK;
        }
    }
    framesByGraph_ = false;
    timeFormat_ = *format;
    return S_OK;
}

// Calls the given getter on each filter and keeps the largest value, in the graph's format: 90 and
// 100 give 100. Filters that fail are skipped; if all fail, *out is 0 and the result E_NOTIMPL.
HRESULT FilterGraph::latestOfSeekers(HRESULT (IMediaSeeking::*read)(LONGLONG*), LONGLONG* out) {
    if (!out) return E_POINTER;
    *out = 0;
    Seekers s(seekers());
    if (s.list.empty()) return E_NOTIMPL;
    HRESULT result = E_NOTIMPL;
    for (IMediaSeeking* f : s.list) {
        LONGLONG v = 0;
        // v may serve as input and output at once, since the value is passed by copy.
        if (SUCCEEDED((f->*read)(&v)) && SUCCEEDED(fromFilterFormat(v, &v))) {
            // FAILED(result) holds until the first value arrives, so that one is taken even if it
            // is not above the initial 0.
            if (FAILED(result) || v > *out) *out = v;
            result = S_OK;
        }
    }
    return result;
}

STDMETHODIMP FilterGraph::GetDuration(LONGLONG* duration) {
    // The longest stream is the graph's duration.
    return latestOfSeekers(&IMediaSeeking::GetDuration, duration);
}

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG* stop) {
    return latestOfSeekers(&IMediaSeeking::GetStopPosition, stop);
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return fromMediaTime(currentMediaTimeLocked(), timeFormat_, current);
}

STDMETHODIMP FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                            LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    GUID to, from;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        to = targetFormat ? *targetFormat : timeFormat_;
        from = sourceFormat ? *sourceFormat : timeFormat_;
    }
    // Equal formats need no conversion, so this succeeds even for a format that no filter knows.
    if (IsEqualGUID(to, from)) {
        *target = source;
        return S_OK;
    }
    // Media time is the middle step: from the source format to it, then on to the target, so no
    // filter has to know both formats.
    LONGLONG media = 0;
    HRESULT hr = toMediaTime(source, from, &media);
    if (FAILED(hr)) return hr;
    return fromMediaTime(media, to, target);
}

// The caller holds lock_, and values are in timeFormat_. The steps are: check the pointers, make
// positions absolute, convert them for the filters, pause if needed, pass them on, reset the
// graph's clock, and run again.
HRESULT FilterGraph::seekLocked(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                DWORD stopFlags) {
    DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow && !current) || (stopHow && !stop)) return E_POINTER;
    if ((currentFlags & AM_SEEKING_ReturnTime && !current) ||
        (stopFlags & AM_SEEKING_ReturnTime && !stop))
        return E_POINTER;
    Seekers s(seekers());
    if (s.list.empty()) return E_NOTIMPL;
    // Relative positions are made absolute here, against the graph's own position.
    LONGLONG newCurrent = 0;
    if (currentHow) {
        LONGLONG now = 0;
        HRESULT hr = fromMediaTime(currentMediaTimeLocked(), timeFormat_, &now);
        if (FAILED(hr)) return hr;
        // With the graph at 30000000, a relative move of -50000000 gives -20000000, which becomes
        // 0 below.
        newCurrent = currentHow == AM_SEEKING_AbsolutePositioning ? *current : now + *current;
        if (newCurrent < 0) newCurrent = 0;
    }
    LONGLONG newStop = 0;
    if (stopHow) {
        LONGLONG oldStop = 0;
        GetStopPosition(&oldStop);
        // A relative stop counts from the old one: 1000 and -200 give 800. An incremental stop
        // counts from the new current position of the same call: 200 and 50 give 250.
        newStop = stopHow == AM_SEEKING_AbsolutePositioning   ? *stop
                  : stopHow == AM_SEEKING_RelativePositioning ? oldStop + *stop
                                                              : newCurrent + *stop;
    }
    // Converted before the state or any filter is touched, so a format that cannot be converted
    // leaves the graph as it was.
    LONGLONG filterCurrent = newCurrent, filterStop = newStop;
    if (currentHow && FAILED(toFilterFormat(newCurrent, &filterCurrent)))
        return VFW_E_NO_TIME_FORMAT;
    if (stopHow && FAILED(toFilterFormat(newStop, &filterStop))) return VFW_E_NO_TIME_FORMAT;
    FILTER_STATE was = state_;
    // Only a new current position interrupts a running graph; a change of the stop alone is passed
    // on while it runs.
    if (was == State_Running && currentHow) changeState(State_Paused, false, 0);
    HRESULT result = S_OK;
    // The positions are absolute by now, so the caller's positioning bits are replaced. ReturnTime
    // is taken out because the graph fills in the times itself at the end; other flags go through
    // unchanged.
    DWORD passCurrent =
        currentHow ? AM_SEEKING_AbsolutePositioning |
                         (currentFlags & ~AM_SEEKING_PositioningBitsMask & ~AM_SEEKING_ReturnTime)
                   : 0;
    DWORD passStop =
        stopHow ? AM_SEEKING_AbsolutePositioning |
                      (stopFlags & ~AM_SEEKING_PositioningBitsMask & ~AM_SEEKING_ReturnTime)
                : 0;
    for (IMediaSeeking* f : s.list) {
        // Fresh copies for each filter, since SetPositions takes pointers and one filter could
        // change what the next would get.
        LONGLONG c = filterCurrent, e = filterStop;
        HRESULT hr = f->SetPositions(currentHow ? &c : nullptr, passCurrent, stopHow ? &e : nullptr,
                                     passStop);
        // The remaining filters are still asked after a failure, and the last error is the one
        // reported.
        if (FAILED(hr)) result = hr;
    }
    // The clock moves only if all filters accepted the seek. The position is then the new
    // seekStart_ plus a stream time that starts again from zero, hence the reset of
    // pausedStreamTime_.
    if (SUCCEEDED(result) && currentHow) {
        LONGLONG media = 0;
        if (SUCCEEDED(toMediaTime(newCurrent, timeFormat_, &media))) seekStart_ = media;
        pausedStreamTime_ = 0;
        // A new position plays to its end again.
        {
            // Taken while lock_ is held, so code that needs both has to lock in this order. The
            // block ends before changeState is called.
            std::lock_guard<std::mutex> events(eventLock_);
            completed_ = 0;
            completionCode_ = 0;
            ResetEvent(completionHandle_);
        }
    }
    // Runs again even after a failed seek, so a graph that was running does not stay paused. An
    // error from the seek takes precedence over one from the restart.
    if (was == State_Running && currentHow) {
        HRESULT hr = changeState(State_Running, false, 0);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    // Read back after the restart, so the caller gets the graph's resulting position and not
    // simply its own request.
    if (currentFlags & AM_SEEKING_ReturnTime)
        fromMediaTime(currentMediaTimeLocked(), timeFormat_, current);
    if (stopFlags & AM_SEEKING_ReturnTime) GetStopPosition(stop);
    return result;
}

STDMETHODIMP FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                       DWORD stopFlags) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return seekLocked(current, currentFlags, stop, stopFlags);
}

STDMETHODIMP FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
    HRESULT hr = S_OK;
    // Either pointer may be null. If the current position fails, the stop is not read.
    if (current) hr = GetCurrentPosition(current);
    if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
    return hr;
}

STDMETHODIMP FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) return GetDuration(latest);
    return S_OK;
}

STDMETHODIMP FilterGraph::SetRate(double rate) {
    if (rate == 0.0) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Seekers s(seekers());
    for (IMediaSeeking* f : s.list) {
        HRESULT hr = f->SetRate(rate);
        if (FAILED(hr)) {
            // All filters are set to the old rate, including those not reached yet, so that none
            // stays at the new one.
            for (IMediaSeeking* g : s.list) g->SetRate(rate_);
            return hr;
        }
    }
    // The position so far stays; only what follows moves at the new rate.
    LONGLONG here = currentMediaTimeLocked();
    // The position has to be taken while rate_ still holds the old rate. After 10 seconds at rate
    // 1 the start becomes 10 seconds; 5 more at rate 2 then give 20, where scaling the whole time
    // would give 30.
    seekStart_ = here;
    // The stream time must count from now, because the time run so far is already in seekStart_
    // and would be added twice.
    if (state_ == State_Running) runStart_ = clockTime();
    pausedStreamTime_ = 0;
    rate_ = rate;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *rate = rate_;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// ---- IMediaPosition ---------------------------------------------------------------------------

namespace {
// Media time counts in 100 ns units while REFTIME is seconds as a double: 2.5 seconds are 25000000
// units.
constexpr double kUnitsPerSecond = 10000000.0;
}

STDMETHODIMP FilterGraph::get_Duration(REFTIME* length) {
    if (!length) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    LONGLONG d = 0, media = 0;
    HRESULT hr = GetDuration(&d);
    // GetDuration answers in the graph's format, so it is converted first: 250 frames at 400000
    // each are 100000000 units, or 10.0 seconds. On failure the length is 0.0 and the error is
    // returned.
    if (SUCCEEDED(hr)) hr = toMediaTime(d, timeFormat_, &media);
    *length = SUCCEEDED(hr) ? static_cast<double>(media) / kUnitsPerSecond : 0.0;
    return hr;
}

STDMETHODIMP FilterGraph::put_CurrentPosition(REFTIME time) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    LONGLONG inFormat = 0;
    // seekLocked expects timeFormat_, so seconds go through media time. When the graph counts
    // frames itself this lands on a whole frame: at 400000 per frame, 1.01 seconds becomes frame
    // 25, which starts at 1.0.
    HRESULT hr =
        fromMediaTime(static_cast<LONGLONG>(time * kUnitsPerSecond), timeFormat_, &inFormat);
    if (FAILED(hr)) return hr;
    return seekLocked(&inFormat, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP FilterGraph::get_CurrentPosition(REFTIME* time) {
    if (!time) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *time = static_cast<double>(currentMediaTimeLocked()) / kUnitsPerSecond;
    return S_OK;
}

STDMETHODIMP FilterGraph::get_StopTime(REFTIME* time) {
    if (!time) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    LONGLONG s = 0, media = 0;
    HRESULT hr = GetStopPosition(&s);
    // Converted for the same reason as the duration: the stop comes back in timeFormat_, not in
    // media time.
    if (SUCCEEDED(hr)) hr = toMediaTime(s, timeFormat_, &media);
    *time = SUCCEEDED(hr) ? static_cast<double>(media) / kUnitsPerSecond : 0.0;
    return hr;
}

STDMETHODIMP FilterGraph::put_StopTime(REFTIME time) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    LONGLONG inFormat = 0;
    HRESULT hr =
        fromMediaTime(static_cast<LONGLONG>(time * kUnitsPerSecond), timeFormat_, &inFormat);
    if (FAILED(hr)) return hr;
    // Only the stop moves, so seekLocked neither pauses a running graph nor resets its clock.
    return seekLocked(nullptr, AM_SEEKING_NoPositioning, &inFormat, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP FilterGraph::get_PrerollTime(REFTIME* time) {
    if (!time) return E_POINTER;
    *time = 0.0;
    return S_OK;
}

// Accepts the value without keeping it; get_PrerollTime goes on returning 0.0.
STDMETHODIMP FilterGraph::put_PrerollTime(REFTIME) {
    return S_OK;
}

STDMETHODIMP FilterGraph::put_Rate(double rate) {
    return SetRate(rate);
}

STDMETHODIMP FilterGraph::get_Rate(double* rate) {
    return GetRate(rate);
}

STDMETHODIMP FilterGraph::CanSeekForward(LONG* can) {
    if (!can) return E_POINTER;
    // Stays 0 when no filter seeks, so the failure of GetCapabilities turns into the answer "no"
    // with S_OK. Yes is -1, the automation value for true.
    DWORD caps = 0;
    GetCapabilities(&caps);
    *can = (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;
    return S_OK;
}

STDMETHODIMP FilterGraph::CanSeekBackward(LONG* can) {
    if (!can) return E_POINTER;
    DWORD caps = 0;
    GetCapabilities(&caps);
    *can = (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
    return S_OK;
}
