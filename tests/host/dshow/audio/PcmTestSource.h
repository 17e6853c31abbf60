// A source of the audio renderer tests: pushes 16-bit PCM from a thread of its own, in chunks
// whose times the test chooses, then end of stream. Every frame's samples are a function of the
// frame's place in the stream (toneAt), so the virtual speaker's bytes show which frames played,
// which were left out and where silence came. Its output pin seeks in media time (a seek flushes
// downstream and streams again from there, times starting at 0).
#pragma once

#include "../filters/FilterTestSupport.h"
#include "base/FilterLock.h"
#include "base/OutputPin.h"

#include <dshowbase/ScopedLock.h>
#include <host/dshow.h>
#include <host/mmreg.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// The sample of frame f on channel c: never 0, so that silence stands out.
inline int16_t toneAt(int64_t frame, int channel) {
    const int v = static_cast<int>(frame % 2000) * 16 + 1000;
    return static_cast<int16_t>(channel == 0 ? v : -v);
}

inline WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits = 16) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = bits;
    wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
    return wf;
}

// A chunk of the stream: `frames` frames from frame `first`, stamped with the stream time of
// frame `stamp` (normally first; another value makes a gap or an overlap).
struct PcmChunk {
    int64_t first;
    int64_t frames;
    int64_t stamp;
};

class PcmSource;

class PcmSourcePin final : public OutputPin, public IMediaSeeking {
  public:
    PcmSourcePin(PcmSource* source, CRITICAL_SECTION* lock);

    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IMediaSeeking))
            return handOut(static_cast<IMediaSeeking*>(this), out);
        return OutputPin::innerQueryInterface(iid, out);
    }
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->assign(&type_);
    }
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES request = {4, 1 << 16, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        return allocator->SetProperties(&request, &actual);
    }

    // IMediaSeeking, in media time only.
    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration |
                AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override {
        DWORD mine = 0;
        GetCapabilities(&mine);
        return (*caps & ~mine) ? S_FALSE : S_OK;
    }
    STDMETHODIMP IsFormatSupported(const GUID* format) override {
        return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* format) override {
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* format) override { return QueryPreferredFormat(format); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override {
        return IsFormatSupported(format);
    }
    STDMETHODIMP SetTimeFormat(const GUID* format) override {
        return IsFormatSupported(format) == S_OK ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
    STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID*, LONGLONG source,
                                   const GUID*) override {
        *target = source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) override;
    STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* rate) override {
        *rate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
        *preroll = 0;
        return S_OK;
    }

    MediaTypeRecord type_;

  private:
    PcmSource* source_;
};

class PcmSource final : private FilterLockHolder, public FilterBase {
  public:
    // A stream of `channels` channels at `rate`, in chunks.
    PcmSource(WORD channels, DWORD rate, std::vector<PcmChunk> chunks)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL),
          pin_(this, filterLock.get()),
          format_(pcmFormat(channels, rate)),
          chunks_(std::move(chunks)) {
        setType(format_);
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    ~PcmSource() override { join(); }

    // Offers another format block (for the refused-format tests).
    void setType(const WAVEFORMATEX& format, size_t bytes = sizeof(WAVEFORMATEX)) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        mt.bFixedSizeSamples = TRUE;
        mt.lSampleSize = format.nBlockAlign;
        std::vector<BYTE> block(std::max(bytes, sizeof format));
        std::memcpy(block.data(), &format, sizeof format);
        mt.cbFormat = static_cast<ULONG>(bytes);
        mt.pbFormat = block.data();
        pin_.type_.assign(&mt);
    }

    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }

    STDMETHODIMP Pause() override {
        ScopedLock hold(lock_);
        const bool starting = state_ == State_Stopped;
        HRESULT hr = FilterBase::Pause();
        if (SUCCEEDED(hr) && starting) start();
        return hr;
    }
    STDMETHODIMP Stop() override {
        HRESULT hr = FilterBase::Stop();
        // The decommit above ends a wait for a buffer; the flag ends the loop.
        quit_ = true;
        join();
        return hr;
    }

    // Stream times from `from` (media time) on; samples stamped from 0.
    void seekTo(REFERENCE_TIME from) {
        ScopedLock hold(lock_);
        if (state_ == State_Stopped) {
            from_ = from;
            return;
        }
        quit_ = true;
        pin_.deliverBeginFlush();
        join();
        pin_.deliverEndFlush();
        from_ = from;
        pin_.deliverNewSegment(0, duration() - from, 1.0);
        start();
    }
    REFERENCE_TIME duration() const {
        int64_t end = 0;
        for (const PcmChunk& c : chunks_) end = std::max(end, c.stamp + c.frames);
        return end * 10000000 / format_.nSamplesPerSec;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Every chunk delivered and end of stream sent (since the last start or seek).
    bool finished() const { return finished_.load(); }
    HRESULT lastDelivery() const { return lastDelivery_.load(); }
    int delivered() const { return delivered_.load(); }
    const WAVEFORMATEX& format() const { return format_; }
    // Streams as a source playing at `rate` does: stream times divided by it, and a segment
    // that says so before the first sample.
    void setRate(double rate) { rate_ = rate; }

  private:
    void start() {
        join();
        quit_ = false;
        finished_ = false;
        const REFERENCE_TIME from = from_;
        thread_ = std::thread([this, from] { stream(from); });
    }

    void stream(REFERENCE_TIME from) {
        const DWORD rate = format_.nSamplesPerSec;
        const int64_t skipFrames = from * rate / 10000000;
        if (rate_ != 1.0)
            pin_.deliverNewSegment(0, static_cast<REFERENCE_TIME>((duration() - from) / rate_),
                                   rate_);
        for (const PcmChunk& c : chunks_) {
            if (quit_) return;
            if (c.stamp + c.frames <= skipFrames) continue;
            IMediaSample* sample = nullptr;
            if (FAILED(pin_.getDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            auto* out = reinterpret_cast<int16_t*>(data);
            for (int64_t f = 0; f < c.frames; ++f)
                for (int ch = 0; ch < format_.nChannels; ++ch)
                    out[f * format_.nChannels + ch] = toneAt(c.first + f, ch);
            sample->SetActualDataLength(static_cast<LONG>(c.frames * format_.nBlockAlign));
            REFERENCE_TIME start = static_cast<REFERENCE_TIME>(
                static_cast<double>((c.stamp - skipFrames) * 10000000 / rate) / rate_);
            REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(
                static_cast<double>((c.stamp - skipFrames + c.frames) * 10000000 / rate) / rate_);
            sample->SetTime(&start, &stop);
            HRESULT hr = pin_.deliver(sample);
            sample->Release();
            lastDelivery_ = hr;
            ++delivered_;
            if (hr != S_OK) return;
        }
        if (!quit_) pin_.deliverEndOfStream();
        finished_ = true;
    }

    PcmSourcePin pin_;
    WAVEFORMATEX format_;
    std::vector<PcmChunk> chunks_;
    REFERENCE_TIME from_ = 0;
    double rate_ = 1.0;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> finished_{false};
    std::atomic<HRESULT> lastDelivery_{S_OK};
    std::atomic<int> delivered_{0};
};

inline PcmSourcePin::PcmSourcePin(PcmSource* source, CRITICAL_SECTION* lock)
    : OutputPin(source, lock, u"Out"), source_(source) {}

inline STDMETHODIMP PcmSourcePin::GetDuration(LONGLONG* duration) {
    *duration = source_->duration();
    return S_OK;
}

inline STDMETHODIMP PcmSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*,
                                               DWORD) {
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
        source_->seekTo(*current);
    return S_OK;
}
