#include "filters/AudioRenderer.h"

#include "base/FilterCreate.h"

#include <dshowbase/ScopedLock.h>
#include <host/comclass.h>
#include <host/evcode.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                        {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(u"Audio Input pin (rendered)"), TRUE, FALSE,
                                  FALSE, FALSE, &CLSID_NULL, nullptr, 2, kTypes}};

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// Sound queued ahead of the device before Receive waits: enough to ride over a busy moment of
// the streaming thread, little enough that a pause, seek or volume change is heard soon.
constexpr DWORD kAheadMs = 400;
// The longest silence a gap between two samples is filled with.
constexpr DWORD kMaxGapMs = 10000;
// The largest block written at once (a long sample or a long gap goes in several).
constexpr DWORD kBlockMs = 100;

DWORD framesIn(DWORD ms, const PcmLayout& layout) {
    return std::max<DWORD>(1, static_cast<DWORD>(uint64_t{layout.samplesPerSec} * ms / 1000));
}

// A stream time as a frame position, to the nearest frame, so that times rounded down to
// 100 ns units still meet end to end.
int64_t frameAt(REFERENCE_TIME time, DWORD rate) {
    const __int128 scaled = static_cast<__int128>(time) * rate;
    const __int128 half = kUnitsPerSecond / 2;
    return static_cast<int64_t>(scaled >= 0 ? (scaled + half) / kUnitsPerSecond
                                            : -((-scaled + half) / kUnitsPerSecond));
}

}  // namespace

// The default renderer of sound: intelligent connection prefers it for every linear audio stream.
const AMOVIESETUP_FILTER AudioRenderer::kSetup = {&CLSID_DSoundRender, u"Audio Renderer",
                                                  MERIT_PREFERRED, 1, kPins};

// ---- the input pin ------------------------------------------------------------------------------

AudioInputPin::AudioInputPin(AudioRenderer* renderer, CRITICAL_SECTION* lock)
    : InputPin(renderer, lock, u"Audio Input pin (rendered)"), renderer_(renderer) {}

HRESULT AudioInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    PcmLayout layout;
    if (!pcmLayoutOf(type, &layout)) return S_FALSE;
    // The type is taken only when the wave mapper would open a device for it now.
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return waveOutOpen(nullptr, WAVE_MAPPER, format, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR
               ? S_OK
               : S_FALSE;
}

HRESULT AudioInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    // A renderer proposes nothing: the upstream pin's types decide.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT AudioInputPin::adoptMediaType(const AM_MEDIA_TYPE* type) {
    if (!renderer_->takesFormatChange(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    return InputPin::adoptMediaType(type);
}

HRESULT AudioInputPin::receiveSample(IMediaSample* sample) {
    return renderer_->receive(sample);
}

HRESULT AudioInputPin::receiveEndOfStream() {
    return renderer_->endOfStream();
}

STDMETHODIMP AudioInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    InputPin::NewSegment(start, stop, rate);
    // A rate of 0 or less (or not a number) is no rate: the sound plays as it is.
    renderer_->segmentRate_.store(rate > 0.0 && std::isfinite(rate) ? rate : 1.0);
    return S_OK;
}

STDMETHODIMP AudioInputPin::BeginFlush() {
    InputPin::BeginFlush();
    renderer_->beginFlush();
    return S_OK;
}

STDMETHODIMP AudioInputPin::EndFlush() {
    renderer_->endFlush();
    return InputPin::EndFlush();
}

// ---- the clock ----------------------------------------------------------------------------------

STDMETHODIMP AudioRenderer::Clock::QueryInterface(REFIID iid, void** out) {
    return renderer_->owner()->QueryInterface(iid, out);
}
STDMETHODIMP_(ULONG) AudioRenderer::Clock::AddRef() {
    return renderer_->owner()->AddRef();
}
STDMETHODIMP_(ULONG) AudioRenderer::Clock::Release() {
    return renderer_->owner()->Release();
}
STDMETHODIMP AudioRenderer::Clock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    *time = renderer_->clockTime();
    return S_OK;
}
STDMETHODIMP AudioRenderer::Clock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                              HEVENT event, DWORD_PTR* cookie) {
    return renderer_->advises_.adviseTime(baseTime, streamTime, event, cookie);
}
STDMETHODIMP AudioRenderer::Clock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                                  HSEMAPHORE semaphore, DWORD_PTR* cookie) {
    return renderer_->advises_.advisePeriodic(start, period, semaphore, cookie);
}
STDMETHODIMP AudioRenderer::Clock::Unadvise(DWORD_PTR cookie) {
    return renderer_->advises_.unadvise(cookie);
}

// ---- the filter ---------------------------------------------------------------------------------

AudioRenderer::AudioRenderer(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_DSoundRender),
      pin_(this, filterLock.get()),
      seeking_(static_cast<IBaseFilter*>(this), &pin_),
      referenceClock_(this),
      advises_([this] { return clockTime(); }) {
    ready_.set();
    room_.set();
}

AudioRenderer::~AudioRenderer() {
    {
        std::lock_guard<std::mutex> device(device_);
        closeDevice();
    }
    if (clock_ == &referenceClock_) clock_ = nullptr;
}

HRESULT AudioRenderer::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IReferenceClock)) return handOut(&referenceClock_, out);
    if (IsEqualIID(iid, IID_IBasicAudio) || IsEqualIID(iid, IID_IDispatch))
        return handOut(static_cast<IBasicAudio*>(this), out);
    if (IsEqualIID(iid, IID_IMediaSeeking)) return handOut(&seeking_, out);
    return FilterBase::innerQueryInterface(iid, out);
}

const AMOVIESETUP_FILTER* AudioRenderer::setupData() {
    return &kSetup;
}

REFERENCE_TIME AudioRenderer::systemTime() const {
    return static_cast<REFERENCE_TIME>(GetTickCount64()) * (kUnitsPerSecond / 1000);
}

uint64_t AudioRenderer::devicePosition() {
    if (!wave_) return 0;
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(wave_, &time, sizeof time) != MMSYSERR_NOERROR ||
        time.wType != TIME_SAMPLES)
        return (positionHigh_ << 32) | lastRawPosition_;
    // The device counts in 32 bits: a count far below the last one has wrapped (one a little
    // below is a device that corrected itself; the clock does not follow it back).
    if (time.u.sample < lastRawPosition_ && lastRawPosition_ - time.u.sample > 0x80000000u)
        ++positionHigh_;
    lastRawPosition_ = time.u.sample;
    return (positionHigh_ << 32) | lastRawPosition_;
}

REFERENCE_TIME AudioRenderer::clockTime() {
    std::lock_guard<std::mutex> device(device_);
    const uint64_t position = clockTime_.following() ? devicePosition() : 0;
    return clockTime_.now(systemTime(), position, written_);
}

HRESULT AudioRenderer::openDevice() {
    HRESULT hr = deviceType_.assign(&pin_.connectionType());
    if (FAILED(hr)) return hr;
    if (!pcmLayoutOf(&deviceType_, &layout_)) return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(deviceType_.pbFormat);
    MMRESULT result = waveOutOpen(&wave_, WAVE_MAPPER, format,
                                  reinterpret_cast<DWORD_PTR>(&AudioRenderer::deviceCallback),
                                  reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        wave_ = nullptr;
        return result == WAVERR_BADFORMAT ? VFW_E_TYPE_NOT_ACCEPTED : VFW_E_NO_AUDIO_HARDWARE;
    }
    // Paused until the filter runs, so that what comes meanwhile waits in the device.
    waveOutPause(wave_);
    devicePaused_ = true;
    written_ = 0;
    nextFrame_ = 0;
    lastRawPosition_ = 0;
    positionHigh_ = 0;
    stretch_.reset();
    const REFERENCE_TIME reached = clockTime_.now(systemTime(), 0, 0);
    clockTime_.setRate(layout_.samplesPerSec);
    clockTime_.positionReset(reached, 0, 0);
    return S_OK;
}

void AudioRenderer::closeDevice() {
    if (!wave_) return;
    if (clockTime_.following()) clockTime_.unfollow(systemTime(), devicePosition(), written_);
    // Every block comes back done before the reset returns.
    waveOutReset(wave_);
    for (auto& block : blocks_)
        if (block->header.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(wave_, &block->header, sizeof block->header);
    waveOutClose(wave_);
    wave_ = nullptr;
    blocks_.clear();
    written_ = 0;
}

bool AudioRenderer::takesFormatChange(const AM_MEDIA_TYPE* type) {
    // An open device plays one format: a stream that changes it mid-way is refused rather than
    // played as noise.
    std::lock_guard<std::mutex> device(device_);
    if (!wave_) return true;
    return type->cbFormat == deviceType_.cbFormat &&
           std::memcmp(type->pbFormat, deviceType_.pbFormat, type->cbFormat) == 0;
}

bool AudioRenderer::waitingForData() const {
    return streamState_ == State_Paused && connected_ && !haveSample_ && !endOfStream_;
}

void AudioRenderer::changed() {
    room_.set();
    if (waitingForData()) {
        ready_.reset();
    } else {
        ready_.set();
    }
}

bool AudioRenderer::completionDue() {
    if (streamState_ != State_Running || flushing_ || !endOfStream_ || completeSent_ ||
        queuedBlocks_ > 0)
        return false;
    completeSent_ = true;
    return true;
}

void AudioRenderer::sendComplete() {
    IMediaEventSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> stream(stream_);
        sink = sink_;
    }
    if (sink)
        sink->Notify(EC_COMPLETE, S_OK,
                     reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

STDMETHODIMP AudioRenderer::Stop() {
    ScopedLock hold(lock_);
    // The next run's segment gives its rate again.
    segmentRate_.store(1.0);
    {
        std::lock_guard<std::mutex> stream(stream_);
        streamState_ = State_Stopped;
        haveSample_ = false;
        endOfStream_ = false;
        completeSent_ = false;
        changed();
    }
    {
        std::lock_guard<std::mutex> device(device_);
        closeDevice();
    }
    return FilterBase::Stop();
}

STDMETHODIMP AudioRenderer::Pause() {
    ScopedLock hold(lock_);
    const FILTER_STATE previous = state_;
    if (previous == State_Paused) return S_OK;
    HRESULT hr = FilterBase::Pause();
    if (FAILED(hr)) return hr;
    DWORD ahead = 0;
    {
        std::lock_guard<std::mutex> device(device_);
        if (previous == State_Stopped && pin_.isConnected()) {
            hr = openDevice();
            if (SUCCEEDED(hr)) ahead = framesIn(kAheadMs, layout_);
        } else if (previous == State_Running && wave_) {
            waveOutPause(wave_);
            devicePaused_ = true;
            if (clockTime_.following())
                clockTime_.unfollow(systemTime(), devicePosition(), written_);
        }
    }
    if (FAILED(hr)) {
        FilterBase::Stop();
        return hr;
    }
    std::lock_guard<std::mutex> stream(stream_);
    if (previous == State_Stopped) {
        haveSample_ = false;
        endOfStream_ = false;
        completeSent_ = false;
        flushing_ = false;
        queuedBlocks_ = 0;
        queuedFrames_ = 0;
        connected_ = pin_.isConnected();
        sink_ = eventSink();
        aheadFrames_ = ahead;
    } else {
        // Pausing a flowing stream completes at once: the device holds what it was given.
        haveSample_ = true;
    }
    streamState_ = State_Paused;
    changed();
    return S_OK;
}

STDMETHODIMP AudioRenderer::Run(REFERENCE_TIME start) {
    ScopedLock hold(lock_);
    if (state_ == State_Running) return S_OK;
    // From stopped FilterBase::Run pauses first (this filter's Pause, which opens the device).
    HRESULT hr = FilterBase::Run(start);
    if (FAILED(hr)) return hr;
    {
        // The device plays from now: the graph's start is now less the stream time already
        // played, which is where the paused device stands.
        std::lock_guard<std::mutex> device(device_);
        if (wave_) {
            const uint64_t position = devicePosition();
            clockTime_.follow(systemTime(), position, written_);
            waveOutRestart(wave_);
            devicePaused_ = false;
        }
    }
    bool complete = false;
    {
        std::lock_guard<std::mutex> stream(stream_);
        streamState_ = State_Running;
        changed();
        // End of stream that came while paused, with everything already played.
        complete = completionDue();
    }
    advises_.wake();
    if (complete) sendComplete();
    return S_OK;
}

STDMETHODIMP AudioRenderer::GetState(DWORD timeout, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    {
        std::lock_guard<std::mutex> stream(stream_);
        *state = streamState_;
        if (!waitingForData()) return S_OK;
    }
    ready_.wait(timeout);
    std::lock_guard<std::mutex> stream(stream_);
    *state = streamState_;
    return waitingForData() ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

STDMETHODIMP AudioRenderer::SetSyncSource(IReferenceClock* clock) {
    ScopedLock hold(lock_);
    IReferenceClock* own = &referenceClock_;
    if (clock && clock != own) clock->AddRef();
    if (clock_ && clock_ != own) clock_->Release();
    clock_ = clock;
    return S_OK;
}

// ---- streaming ----------------------------------------------------------------------------------

HRESULT AudioRenderer::streamingCheck() const {
    if (flushing_) return S_FALSE;
    if (streamState_ == State_Stopped) return VFW_E_WRONG_STATE;
    return S_OK;
}

HRESULT AudioRenderer::waitForRoom() {
    std::unique_lock<std::mutex> stream(stream_);
    for (;;) {
        HRESULT hr = streamingCheck();
        if (hr != S_OK) return hr;
        if (streamState_ == State_Paused && !haveSample_) {
            // The first sample completes the pause; it is prerolled into the paused device.
            haveSample_ = true;
            changed();
        }
        if (queuedFrames_ < aheadFrames_) return S_OK;
        room_.reset();
        stream.unlock();
        room_.wait(INFINITE);
        stream.lock();
    }
}

HRESULT AudioRenderer::writeBlock(const BYTE* data, DWORD frames) {
    Block* block = nullptr;
    {
        std::lock_guard<std::mutex> stream(stream_);
        for (auto& b : blocks_)
            if (!b->inDevice) {
                block = b.get();
                break;
            }
    }
    try {
        if (!block) {
            blocks_.push_back(std::make_unique<Block>());
            block = blocks_.back().get();
        }
        if (block->header.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(wave_, &block->header, sizeof block->header);
        block->bytes.resize(size_t{frames} * layout_.blockAlign);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (data) {
        std::memcpy(block->bytes.data(), data, block->bytes.size());
        applyGains(block->bytes.data(), frames, layout_,
                   channelGains(volume_.load(), balance_.load(), layout_.channels));
    } else {
        writeSilence(block->bytes.data(), frames, layout_);
    }
    block->frames = frames;
    block->header = WAVEHDR{};
    block->header.lpData = reinterpret_cast<LPSTR>(block->bytes.data());
    block->header.dwBufferLength = static_cast<DWORD>(block->bytes.size());
    block->header.dwUser = reinterpret_cast<DWORD_PTR>(block);
    if (waveOutPrepareHeader(wave_, &block->header, sizeof block->header) != MMSYSERR_NOERROR)
        return E_FAIL;
    {
        std::lock_guard<std::mutex> stream(stream_);
        block->inDevice = true;
        ++queuedBlocks_;
        queuedFrames_ += frames;
    }
    // A device that ran dry plays again from here: the clock follows it again.
    if (!devicePaused_) {
        const REFERENCE_TIME system = systemTime();
        const uint64_t position = devicePosition();
        clockTime_.now(system, position, written_);
        if (!clockTime_.following()) clockTime_.follow(system, position, written_ + frames);
    }
    written_ += frames;
    if (waveOutWrite(wave_, &block->header, sizeof block->header) != MMSYSERR_NOERROR) {
        written_ -= frames;
        std::lock_guard<std::mutex> stream(stream_);
        if (block->inDevice) {
            block->inDevice = false;
            --queuedBlocks_;
            queuedFrames_ -= frames;
        }
        return E_FAIL;
    }
    nextFrame_ += frames;
    return S_OK;
}

HRESULT AudioRenderer::receive(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    bool placed = false;
    int64_t silence = 0;  // frames of silence before the sample's first frame
    int64_t skip = 0;     // frames of the sample already written (or trimmed)
    int64_t total = 0;
    for (;;) {
        HRESULT hr = waitForRoom();
        if (hr != S_OK) return hr;
        std::lock_guard<std::mutex> device(device_);
        {
            std::lock_guard<std::mutex> stream(stream_);
            hr = streamingCheck();
        }
        if (hr != S_OK) return hr;
        if (!wave_) return VFW_E_WRONG_STATE;
        if (!placed) {
            placed = true;
            total = length > 0 ? length / layout_.blockAlign : 0;
            if (sample->IsDiscontinuity() == S_OK) stretch_.reset();
            // Rates within a hundredth of a percent of 1 are 1, rounded.
            if (const double rate = segmentRate_.load();
                std::fabs(rate - 1.0) > 1e-4 && total > 0) {
                try {
                    total = static_cast<int64_t>(stretch_.stretch(data, static_cast<size_t>(total),
                                                                  rate, layout_, stretched_));
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                }
                data = stretched_.data();
            }
            if (timed) {
                const int64_t first = frameAt(start, layout_.samplesPerSec);
                // Differences within a millisecond are the rounding of the stream's time stamps:
                // the sound plays on without a click.
                const int64_t tolerance = layout_.samplesPerSec / 1000;
                const int64_t delta = first - nextFrame_;
                // A gap of more than kMaxGapMs is taken for a damaged time stamp rather than a
                // pause in the sound: it is heard as that much silence, and the stream goes on
                // from the sample's time (the samples after it keep their places).
                if (delta > tolerance) {
                    silence = std::min<int64_t>(delta, framesIn(kMaxGapMs, layout_));
                    nextFrame_ = first - silence;
                }
                if (delta < -tolerance) skip = std::min(-delta, total);
            }
        }
        const DWORD most = framesIn(kBlockMs, layout_);
        if (silence > 0) {
            const DWORD n = static_cast<DWORD>(std::min<int64_t>(silence, most));
            hr = writeBlock(nullptr, n);
            if (FAILED(hr)) return hr;
            silence -= n;
            continue;
        }
        if (skip >= total) return S_OK;
        const DWORD n = static_cast<DWORD>(std::min<int64_t>(total - skip, most));
        hr = writeBlock(data + skip * layout_.blockAlign, n);
        if (FAILED(hr)) return hr;
        skip += n;
        if (skip >= total) return S_OK;
    }
}

HRESULT AudioRenderer::endOfStream() {
    bool complete = false;
    {
        std::lock_guard<std::mutex> stream(stream_);
        if (flushing_ || streamState_ == State_Stopped) return S_OK;
        endOfStream_ = true;
        changed();
        complete = completionDue();
    }
    if (complete) sendComplete();
    return S_OK;
}

void AudioRenderer::beginFlush() {
    {
        std::lock_guard<std::mutex> stream(stream_);
        flushing_ = true;
        changed();
    }
    std::lock_guard<std::mutex> device(device_);
    if (!wave_) return;
    const REFERENCE_TIME system = systemTime();
    const uint64_t position = clockTime_.following() ? devicePosition() : 0;
    clockTime_.positionReset(system, position, written_);
    // What was queued is dropped; the device starts again at position 0.
    waveOutReset(wave_);
    written_ = 0;
    lastRawPosition_ = 0;
    positionHigh_ = 0;
}

void AudioRenderer::endFlush() {
    {
        std::lock_guard<std::mutex> device(device_);
        nextFrame_ = 0;
        stretch_.reset();
    }
    std::lock_guard<std::mutex> stream(stream_);
    flushing_ = false;
    // The stream starts again: a pause waits for a new sample, completion may come again.
    haveSample_ = false;
    endOfStream_ = false;
    completeSent_ = false;
    changed();
}

void CALLBACK AudioRenderer::deviceCallback(HANDLE, UINT message, DWORD_PTR instance,
                                            DWORD_PTR param1, DWORD_PTR) {
    if (message != WOM_DONE || !instance || !param1) return;
    reinterpret_cast<AudioRenderer*>(instance)->blockDone(reinterpret_cast<WAVEHDR*>(param1));
}

void AudioRenderer::blockDone(WAVEHDR* header) {
    auto* block = reinterpret_cast<Block*>(header->dwUser);
    bool complete = false;
    {
        std::lock_guard<std::mutex> stream(stream_);
        if (block && block->inDevice) {
            block->inDevice = false;
            --queuedBlocks_;
            queuedFrames_ -= block->frames;
        }
        room_.set();
        complete = completionDue();
    }
    if (complete) sendComplete();
}

// ---- IBasicAudio --------------------------------------------------------------------------------

STDMETHODIMP AudioRenderer::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
STDMETHODIMP AudioRenderer::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP AudioRenderer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP AudioRenderer::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) {
    return E_NOTIMPL;
}

STDMETHODIMP AudioRenderer::put_Volume(LONG volume) {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_.store(volume);
    return S_OK;
}

STDMETHODIMP AudioRenderer::get_Volume(LONG* volume) {
    if (!volume) return E_POINTER;
    *volume = volume_.load();
    return S_OK;
}

STDMETHODIMP AudioRenderer::put_Balance(LONG balance) {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    balance_.store(balance);
    return S_OK;
}

STDMETHODIMP AudioRenderer::get_Balance(LONG* balance) {
    if (!balance) return E_POINTER;
    *balance = balance_.load();
    return S_OK;
}

HRESULT createAudioRenderer(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AudioRenderer>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_DSoundRender, createAudioRenderer)
