/*
 * Collects samples from any number of input pins and hands them to one MuxSession, which writes
 * the file through the IStream of the writer connected to the output. Pause from the stopped state
 * numbers the connected inputs and builds the session, receive and endOfStream reach it from the
 * streaming threads, and Stop notes how far it wrote and drops it. The session is guarded by
 * sessionLock_, pins and state by the filter's lock; where both are held the filter's lock is
 * taken first, so events are reported only after sessionLock_ is let go. Durations, stop positions
 * and seeks go to the inputs' upstream pins.
 */
#include "filters/AviMux.h"

#include "base/FilterCreate.h"
#include "base/PinList.h"
#include "filters/AviMuxSession.h"

#include <dshowbase/ScopedLock.h>
#include <host/amvideo.h>
#include <host/comclass.h>
#include <host/evcode.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The null subtype stands for any: what an input really takes is decided from the format block, by
// takesVideo and takesAudio.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL},
                                             {&MEDIATYPE_Audio, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
// The input's last flag, bMany, says the filter may have more pins of this kind than the one
// registered here.
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(u"Input 01"), FALSE, FALSE, FALSE, TRUE,
                                  &CLSID_NULL, nullptr, 2, kInputTypes},
                                 {const_cast<LPWSTR>(u"AVI Out"), FALSE, TRUE, FALSE, FALSE,
                                  &CLSID_NULL, nullptr, 1, &kOutputType}};

// The first four bytes of the saved state. Save spells them out again in its record, so the two
// must change together.
constexpr char kMagic[4] = {'K', 'R', 'A', 'M'};
constexpr uint32_t kVersion = 1;
// Chunk identifiers number streams with two digits.
constexpr int kMaxInputs = 99;

// The number takes two digits with a leading zero: 1 gives "Input 01", 12 gives "Input 12". From
// 100 on the tens would no longer be a digit; kMaxInputs stops short of that.
std::u16string inputName(int number) {
    std::u16string name = u"Input ";
    name += static_cast<char16_t>(u'0' + number / 10);
    name += static_cast<char16_t>(u'0' + number % 10);
    return name;
}

// MuxSession reads the format block without checking it again, so the sizes it relies on are
// settled here.
bool takesVideo(const AM_MEDIA_TYPE* type) {
    if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo) || !type->pbFormat ||
        type->cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const BITMAPINFOHEADER& bih = info->bmiHeader;
    // SIZE_PREHEADER is what comes before bmiHeader, 48 bytes, so in a block of 88 bytes biSize
    // may be 40 and no more. The size check above keeps the subtraction from wrapping. A negative
    // height, a top-down picture, is taken; zero is not.
    return bih.biSize >= sizeof(BITMAPINFOHEADER) &&
           bih.biSize <= type->cbFormat - SIZE_PREHEADER && bih.biWidth > 0 && bih.biHeight != 0;
}

bool takesAudio(const AM_MEDIA_TYPE* type) {
    // PCMWAVEFORMAT is WAVEFORMATEX without its last field, cbSize, so a block that ends before
    // cbSize is taken too.
    if (!IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(PCMWAVEFORMAT))
        return false;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    // cbSize is read only when the block is long enough to hold it, and the bytes it counts must
    // lie inside the block: 30 bytes in all leave room for a cbSize of at most 12.
    if (type->cbFormat >= sizeof(WAVEFORMATEX) &&
        wave->cbSize > type->cbFormat - sizeof(WAVEFORMATEX))
        return false;
    // Blocks at a byte rate, or packets of a sample rate (a format without a byte rate).
    return wave->nChannels > 0 && wave->nSamplesPerSec > 0;
}

}  // namespace

// MERIT_DO_NOT_USE keeps automatic graph building from choosing the filter; an application has to
// add it.
const AMOVIESETUP_FILTER AviMux::kSetup = {&CLSID_AviDest, u"AVI Mux", MERIT_DO_NOT_USE, 2, kPins};

// ---- inputs ------------------------------------------------------------------------------

AviMuxInputPin::AviMuxInputPin(AviMux* mux, CRITICAL_SECTION* lock, LPCWSTR name, int number)
    : InputPin(mux, lock, name),
      mux_(mux),
      number_(number),
      seeking_(static_cast<IPin*>(this), this) {}

HRESULT AviMuxInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    if (IsEqualGUID(type->majortype, MEDIATYPE_Video)) return takesVideo(type) ? S_OK : S_FALSE;
    if (IsEqualGUID(type->majortype, MEDIATYPE_Audio)) return takesAudio(type) ? S_OK : S_FALSE;
    return S_FALSE;
}

// The input proposes no types: every position from zero up is already past the end, which leaves
// the choice to the connecting output.
HRESULT AviMuxInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT AviMuxInputPin::finishConnection(IPin* peer) {
    HRESULT hr = InputPin::finishConnection(peer);
    // A free input is looked for only once the base has finished, since inputConnected asks every
    // input whether it is connected, this one included.
    if (SUCCEEDED(hr)) mux_->inputConnected();
    return hr;
}

HRESULT AviMuxInputPin::receiveSample(IMediaSample* sample) {
    HRESULT hr = mux_->receive(this, sample);
    // Every failure code marks the pin, also the one for a sample after the input's end or for a
    // filter with no session.
    if (FAILED(hr)) setRuntimeError();
    return hr;
}

HRESULT AviMuxInputPin::receiveEndOfStream() {
    return mux_->endOfStream(this);
}

// Nothing here touches the session, so chunks already queued in it stay in line to be written.
STDMETHODIMP AviMuxInputPin::BeginFlush() {
    return InputPin::BeginFlush();
}

STDMETHODIMP AviMuxInputPin::EndFlush() {
    return InputPin::EndFlush();
}

// ---- output ------------------------------------------------------------------------------

AviMuxOutputPin::AviMuxOutputPin(AviMux* mux, CRITICAL_SECTION* lock)
    : PinBase(mux, lock, u"AVI Out", PINDIR_OUTPUT) {}

AviMuxOutputPin::~AviMuxOutputPin() {
    // Inside a destructor the call resolves to this class's releasePeer, which gives back the
    // IStream; the base's destructor could no longer reach it.
    releasePeer();
}

HRESULT AviMuxOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->majortype, MEDIATYPE_Stream) &&
                   IsEqualGUID(type->subtype, MEDIASUBTYPE_Avi)
               ? S_OK
               : S_FALSE;
}

HRESULT AviMuxOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    type->reset();
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_Avi;
    type->formattype = FORMAT_None;
    // Fixed samples of one byte describe a plain byte stream.
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
    return S_OK;
}

HRESULT AviMuxOutputPin::checkPeer(IPin* peer) {
    HRESULT hr = PinBase::checkPeer(peer);
    if (FAILED(hr)) return hr;
    IStream* stream = nullptr;
    if (FAILED(peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) || !stream)
        return VFW_E_NO_TRANSPORT;
    // Another check may come before releasePeer has run; without this the earlier reference would
    // leak. The new one, added by QueryInterface, is owned by stream_.
    if (stream_) stream_->Release();
    stream_ = stream;
    return S_OK;
}

// May run more than once: the pointer is cleared, so a second call, such as the destructor's,
// releases nothing twice.
HRESULT AviMuxOutputPin::releasePeer() {
    if (stream_) {
        stream_->Release();
        stream_ = nullptr;
    }
    return PinBase::releasePeer();
}

// A flush travels downstream and so is never sent to an output pin; the call is answered as an
// error.
STDMETHODIMP AviMuxOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP AviMuxOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

// ---- the filter --------------------------------------------------------------------------

AviMux::AviMux(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_AviDest), output_(this, filterLock.get()) {
    // A new filter has one free input. The lock passed to it belongs to FilterLockHolder, the
    // first base, and so exists by now.
    addInput();
}

AviMux::~AviMux() {
    std::lock_guard<std::mutex> hold(sessionLock_);
    session_.reset();
}

HRESULT AviMux::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMediaSeeking)) return handOut(static_cast<IMediaSeeking*>(this), out);
    if (IsEqualIID(iid, IID_IPersistStream))
        return handOut(static_cast<IPersistStream*>(this), out);
    return FilterBase::innerQueryInterface(iid, out);
}

void AviMux::addInput() {
    // Under the filter's lock (or while the filter is being made).
    const int number = static_cast<int>(inputs_.size()) + 1;
    // Inputs are added and never removed, and each is held by pointer, so a pin given out by pinAt
    // or connectedInputs stays where it is when the vector grows.
    inputs_.push_back(std::make_unique<AviMuxInputPin>(this, filterLock.get(),
                                                       inputName(number).c_str(), number));
    // Pin enumerators compare this version to learn that their list is out of date.
    incrementPinVersion();
}

void AviMux::inputConnected() {
    ScopedLock hold(lock_);
    // Only when no input is free is one added: if "Input 01" was disconnected and "Input 02"
    // connects, the free first one is enough.
    for (auto& input : inputs_)
        if (!input->isConnected()) return;
    if (static_cast<int>(inputs_.size()) < kMaxInputs) addInput();
}

// Gives a list of its own, so that callers reach upstream after the lock is released; holding it
// across calls into other filters could deadlock.
std::vector<AviMuxInputPin*> AviMux::connectedInputs() {
    ScopedLock hold(lock_);
    std::vector<AviMuxInputPin*> connected;
    for (auto& input : inputs_)
        if (input->isConnected()) connected.push_back(input.get());
    return connected;
}

int AviMux::pinCount() {
    ScopedLock hold(lock_);
    return static_cast<int>(inputs_.size()) + 1;
}

PinBase* AviMux::pinAt(int index) {
    ScopedLock hold(lock_);
    if (index >= 0 && index < static_cast<int>(inputs_.size()))
        return inputs_[static_cast<size_t>(index)].get();
    // The output comes after the last input, so its index moves up whenever an input is added:
    // with two inputs they are 0 and 1, the output is 2 and anything else is null.
    return index == static_cast<int>(inputs_.size()) ? &output_ : nullptr;
}

const AMOVIESETUP_FILTER* AviMux::setupData() {
    return &kSetup;
}

STDMETHODIMP AviMux::Pause() {
    ScopedLock hold(lock_);
    // Read before the base changes the state: Pause also comes from the running state, and there
    // the file must go on, not start again.
    const bool starting = state_ == State_Stopped;
    HRESULT hr = FilterBase::Pause();
    if (FAILED(hr) || !starting) return hr;
    std::lock_guard<std::mutex> session(sessionLock_);
    session_.reset();
    stoppedAt_ = 0;
    // Without a writer the filter still pauses, but has no session, and samples are answered with
    // VFW_E_NOT_CONNECTED.
    if (!output_.isConnected()) return S_OK;
    // The file's streams are the inputs connected now, in pin order.
    std::vector<const AM_MEDIA_TYPE*> types;
    for (auto& input : inputs_) {
        if (!input->isConnected()) continue;
        // Counts connected inputs only, because the session indexes its streams by it: with "Input
        // 01" and "Input 03" connected they are streams 0 and 1.
        input->setStream(types.size());
        types.push_back(&input->connectionType());
    }
    try {
        session_ = std::make_unique<MuxSession>(output_.stream(), types);
    } catch (const std::bad_alloc&) {
        // The base has already left the stopped state, so a Pause that fails here must take it
        // back.
        FilterBase::Stop();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP AviMux::Stop() {
    ScopedLock hold(lock_);
    // The base stops before sessionLock_ is taken: a state change may wait for streaming threads,
    // and those need that lock to get out of receive.
    HRESULT hr = FilterBase::Stop();
    std::lock_guard<std::mutex> session(sessionLock_);
    // The position stays where writing stopped until the next run.
    if (session_) stoppedAt_ = session_->writtenTime();
    session_.reset();
    return hr;
}

HRESULT AviMux::receive(AviMuxInputPin* pin, IMediaSample* sample) {
    const size_t stream = pin->stream();
    HRESULT hr;
    bool reportFailure = false;
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        if (!session_) return VFW_E_NOT_CONNECTED;
        // A write failure stays in the session and later samples get it again, so noting it
        // beforehand leaves the event to the call that first met it.
        const bool failedBefore = FAILED(session_->failure());
        try {
            hr = session_->receive(stream, sample);
        } catch (const std::bad_alloc&) {
            // No exception may leave through a COM call, so running out of memory becomes a code.
            hr = E_OUTOFMEMORY;
        }
        reportFailure = FAILED(hr) && !failedBefore;
    }
    // Reported outside the block because report takes the filter's lock. Pause and Stop hold that
    // one while they wait for sessionLock_, so taking them the other way round could deadlock.
    if (reportFailure) report(hr);
    return hr;
}

HRESULT AviMux::endOfStream(AviMuxInputPin* pin) {
    const size_t stream = pin->stream();
    bool finished = false;
    HRESULT hr;
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        if (!session_) return VFW_E_NOT_CONNECTED;
        const bool failedBefore = FAILED(session_->failure());
        try {
            hr = session_->endOfStream(stream, &finished);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
            finished = true;
        }
        // This failure was there before the call and has had its event.
        if (FAILED(hr) && failedBefore) return hr;
        // The writer completes the file at end of stream, and only a complete file is kept.
        if (finished && SUCCEEDED(hr)) {
            // Still under sessionLock_, so Stop cannot drop the session before the writer has
            // answered. The writer's own failure becomes the result and is reported as an abort.
            IPin* peer = output_.peer();
            hr = peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
        }
    }
    // An input that ends while others go on reports nothing: of three inputs, only the last to end
    // brings EC_COMPLETE.
    if (finished || FAILED(hr)) report(hr);
    return hr;
}

// The sink is copied with a reference under the lock and called with no lock held, since Notify
// may lead to calls back into the filter.
void AviMux::report(HRESULT result) {
    IMediaEventSink* sink = nullptr;
    {
        ScopedLock hold(lock_);
        sink = eventSink_;
        if (sink) sink->AddRef();
    }
    if (!sink) return;
    if (SUCCEEDED(result))
        sink->Notify(EC_COMPLETE, S_OK,
                     reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    else
        sink->Notify(EC_ERRORABORT, result, 0);
    sink->Release();
}

// ---- IPersistStream ----------------------------------------------------------------------

STDMETHODIMP AviMux::GetClassID(CLSID* classId) {
    return FilterBase::GetClassID(classId);
}

STDMETHODIMP AviMux::IsDirty() {
    ScopedLock hold(lock_);
    return dirty_ ? S_OK : S_FALSE;
}

STDMETHODIMP AviMux::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    // The layout is the mark at 0, the version at 4 and the number of inputs at 8, each four
    // bytes.
    BYTE record[12];
    ULONG got = 0;
    if (FAILED(stream->Read(record, sizeof record, &got)) || got != sizeof record ||
        std::memcmp(record, kMagic, 4) != 0)
        return VFW_E_INVALID_FILE_FORMAT;
    // Low byte first. The top byte is widened before its shift, as shifting it by 24 as an int
    // could run into the sign bit.
    auto u32 = [&](int at) {
        return record[at] | (record[at + 1] << 8) | (record[at + 2] << 16) |
               (static_cast<uint32_t>(record[at + 3]) << 24);
    };
    if (u32(4) != kVersion) return VFW_E_INVALID_FILE_VERSION;
    const uint32_t inputs = u32(8);
    // Checked before any pin is made, so a damaged count cannot ask for millions of them.
    if (inputs < 1 || inputs > kMaxInputs) return VFW_E_INVALID_FILE_FORMAT;
    ScopedLock hold(lock_);
    // Inputs are added up to the count and none is taken away: a filter with one input that loads
    // 3 gets two more, one with four keeps four.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    while (inputs_.size() < inputs) addInput();
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP AviMux::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    ScopedLock hold(lock_);
    const uint32_t inputs = static_cast<uint32_t>(inputs_.size());
    // Two bytes hold any count up to kMaxInputs. Three inputs give the mark, then 1 0 0 0, then 3
    // 0 0 0.
    BYTE record[12] = {'K', 'R', 'A', 'M', BYTE(kVersion), 0, 0, 0, BYTE(inputs), BYTE(inputs >> 8),
                       0,   0};
    ULONG done = 0;
    // A write that succeeds but is short counts as a failure, and the dirty flag then stays as it
    // was.
    if (FAILED(stream->Write(record, sizeof record, &done)) || done != sizeof record)
        return STG_E_MEDIUMFULL;
    if (clearDirty) dirty_ = false;
    return S_OK;
}

STDMETHODIMP AviMux::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // The length of the record in Save; the two must change together.
    size->QuadPart = 12;
    return S_OK;
}

// ---- IMediaSeeking -----------------------------------------------------------------------

STDMETHODIMP AviMux::GetCapabilities(DWORD* capabilities) {
    // The set is fixed, whatever the inputs' sources can do, so a seek may still fail in
    // SetPositions.
    if (!capabilities) return E_POINTER;
    *capabilities = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos |
                    AM_SEEKING_CanGetDuration | AM_SEEKING_CanSeekAbsolute;
    return S_OK;
}

STDMETHODIMP AviMux::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    DWORD have = 0;
    GetCapabilities(&have);
    // Kept before the mask overwrites it. All of it available gives S_OK, a part S_FALSE, none
    // E_FAIL; asking for nothing gives S_OK.
    const DWORD wanted = *capabilities;
    *capabilities &= have;
    return *capabilities == wanted ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
}

STDMETHODIMP AviMux::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP AviMux::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP AviMux::GetTimeFormat(GUID* format) {
    return QueryPreferredFormat(format);
}

STDMETHODIMP AviMux::IsUsingTimeFormat(const GUID* format) {
    return IsFormatSupported(format);
}

STDMETHODIMP AviMux::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP AviMux::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    *duration = 0;
    // Stands until one input answers, so a filter with no connected input, or none that knows,
    // gives E_NOTIMPL and zero. Inputs of 60 and 58 seconds and one that fails give 60.
    HRESULT result = E_NOTIMPL;
    for (AviMuxInputPin* input : connectedInputs()) {
        LONGLONG d = 0;
        if (SUCCEEDED(input->upstreamSeeking()->GetDuration(&d))) {
            *duration = std::max(*duration, d);
            result = S_OK;
        }
    }
    return result;
}

STDMETHODIMP AviMux::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    *stop = 0;
    HRESULT result = E_NOTIMPL;
    for (AviMuxInputPin* input : connectedInputs()) {
        LONGLONG s = 0;
        if (SUCCEEDED(input->upstreamSeeking()->GetStopPosition(&s))) {
            *stop = std::max(*stop, s);
            result = S_OK;
        }
    }
    return result;
}

STDMETHODIMP AviMux::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    // Waits for a write under way. With no session the answer is the time Stop left behind, which
    // the next start sets back to zero.
    std::lock_guard<std::mutex> hold(sessionLock_);
    *current = session_ ? session_->writtenTime() : stoppedAt_;
    return S_OK;
}

STDMETHODIMP AviMux::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    // A null format means the current one, which is media time here, so the one conversion
    // possible is a copy.
    const bool fromMedia = !sourceFormat || IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME);
    const bool toMedia = !targetFormat || IsEqualGUID(*targetFormat, TIME_FORMAT_MEDIA_TIME);
    if (!fromMedia || !toMedia) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP AviMux::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                  DWORD stopFlags) {
    // Means no answer yet: the first input's code replaces it, and after that only a success does.
    // E_FAIL then S_OK gives S_OK, and so does S_OK then E_FAIL.
    HRESULT result = E_NOTIMPL;
    for (AviMuxInputPin* input : connectedInputs()) {
        // Each input gets fresh copies, because upstream may write the position it reached back
        // into them and the next input must still be given the caller's.
        LONGLONG c = current ? *current : 0;
        LONGLONG s = stop ? *stop : 0;
        HRESULT hr = input->upstreamSeeking()->SetPositions(current ? &c : nullptr, currentFlags,
                                                            stop ? &s : nullptr, stopFlags);
        // Streams of one source answer together: one success is the filter's.
        if (SUCCEEDED(hr) || result == E_NOTIMPL) result = hr;
    }
    return result;
}

STDMETHODIMP AviMux::GetPositions(LONGLONG* current, LONGLONG* stop) {
    HRESULT hr = S_OK;
    if (current) hr = GetCurrentPosition(current);
    if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
    return hr;
}

STDMETHODIMP AviMux::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    // The file counts as available from zero to the longest input's duration.
    return latest ? GetDuration(latest) : S_OK;
}

STDMETHODIMP AviMux::SetRate(double rate) {
    // A file is written at its own pace: only the normal rate means anything.
    return rate == 1.0 ? S_OK : E_INVALIDARG;
}

STDMETHODIMP AviMux::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP AviMux::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

HRESULT createAviMux(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AviMux>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_AviDest, createAviMux)
