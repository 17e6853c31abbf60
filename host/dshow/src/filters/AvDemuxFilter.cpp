#include "filters/AvDemuxFilter.h"

#include "base/FilterCreate.h"
#include "base/PinList.h"
#include "demux/ContainerSubtypes.h"
#include "demux/MediaTypeMapping.h"

#include <host/comclass.h>
#include <host/evcode.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using host::demux::DemuxPacket;
using host::demux::StreamDescription;
using host::demux::StreamKind;

namespace {

constexpr REFERENCE_TIME kNoLimit = std::numeric_limits<REFERENCE_TIME>::max();

// The input takes every byte stream; the connection decides by the bytes (and the subtype).
const AMOVIESETUP_MEDIATYPE kInputType = {&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1,
     &kInputType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, &kAnyType}};

// Buffers of a stream: a compressed picture is seldom larger than the raw 4:2:0 picture, nor an
// audio packet than a second of 32-bit samples; a packet larger than the buffers agreed is
// dropped rather than cut. Video has enough buffers for half a second or so and audio for about
// a second, to ride out the container's interleaving.
ALLOCATOR_PROPERTIES buffersFor(const StreamDescription& s) {
    constexpr int64_t kMinimum = 64 * 1024;
    constexpr int64_t kMaximum = 64 * 1024 * 1024;
    int64_t size = kMinimum;
    LONG count = 16;
    if (s.kind == StreamKind::Video) {
        const int64_t pixels = static_cast<int64_t>(std::max(s.width, 0)) * std::max(s.height, 0);
        if (pixels <= 0)
            size = 4 * 1024 * 1024;
        else if (s.codec == AV_CODEC_ID_RAWVIDEO)
            size = pixels * 4 + 4096;  // every uncompressed layout a container stores
        else
            size = pixels * 3 / 2 + 64 * 1024;
    } else {
        const bool pcm = s.codec >= AV_CODEC_ID_PCM_S16LE && s.codec < AV_CODEC_ID_ADPCM_IMA_QT;
        const int64_t second = static_cast<int64_t>(std::clamp(s.sampleRate, 8000, 192000)) *
                               std::clamp(s.channels, 1, 8) * 4;
        size = pcm ? std::max<int64_t>(256 * 1024, second) : 256 * 1024;
        count = 48;
    }
    return {count, static_cast<LONG>(std::clamp(size, kMinimum, kMaximum)), 1, 0};
}

// Samples a pin's queue lets wait before its thread is woken, and packets read between the
// reading thread's wake-ups of every queue: the thread hands samples over in small batches
// instead of one wake-up each, and a sample waits at most that many packets' reading.
constexpr size_t kQueueBatch = 16;
constexpr unsigned kPacketsBetweenWakes = 64;

// The bytes decide (and the subtype, when it names a container).
bool takesAnySubtype(REFGUID) {
    return true;
}

std::u16string pinName(StreamKind kind, int number) {
    std::u16string name = kind == StreamKind::Video ? u"Video" : u"Audio";
    if (number > 1) {
        name += u' ';
        for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
    }
    return name;
}

}  // namespace

const AMOVIESETUP_FILTER AvDemuxFilter::kSetup = {&CLSID_KrAvDemux, u"Media Demultiplexer",
                                                  MERIT_NORMAL - 1, 2, kPins};

REFERENCE_TIME SampleTiming::streamTime(REFERENCE_TIME media) const {
    const double offset = static_cast<double>(media - anchorMedia) / rate;
    return anchorStream + static_cast<REFERENCE_TIME>(std::floor(offset));
}

// ---- outputs -----------------------------------------------------------------------------

AvDemuxOutputPin::AvDemuxOutputPin(AvDemuxFilter* filter, CRITICAL_SECTION* lock, LPCWSTR name,
                                   int stream, const StreamDescription& description)
    : OutputPin(filter, lock, name),
      ParserSeeking(filter),
      stream_(stream),
      description_(description),
      queue_(this, kQueueBatch) {}

AvDemuxOutputPin::~AvDemuxOutputPin() {
    queue_.stop();
}

HRESULT AvDemuxOutputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMediaSeeking)) return handOut(static_cast<IMediaSeeking*>(this), out);
    return OutputPin::innerQueryInterface(iid, out);
}

HRESULT AvDemuxOutputPin::readyToConnect() {
    return retired_ ? VFW_E_NOT_CONNECTED : S_OK;
}

HRESULT AvDemuxOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->majortype, type_.majortype) &&
                   (IsEqualGUID(type->subtype, GUID_NULL) ||
                    IsEqualGUID(type->subtype, type_.subtype))
               ? S_OK
               : S_FALSE;
}

HRESULT AvDemuxOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    return position == 0 ? type->assign(&type_) : VFW_S_NO_MORE_ITEMS;
}

HRESULT AvDemuxOutputPin::decideBufferSize(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES* requirements) {
    ALLOCATOR_PROPERTIES wanted = buffersFor(description_);
    wanted.cBuffers = std::max(wanted.cBuffers, requirements->cBuffers);
    wanted.cbBuffer = std::max(wanted.cbBuffer, requirements->cbBuffer);
    wanted.cbAlign = std::max<LONG>(1, requirements->cbAlign);
    wanted.cbPrefix = requirements->cbPrefix;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < wanted.cbBuffer || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT AvDemuxOutputPin::send(const DemuxPacket& packet, const SampleTiming& timing,
                               const std::function<void()>& beforeWaiting) {
    IMediaSample* sample = nullptr;
    HRESULT got = getDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (got == VFW_E_TIMEOUT) {
        // Every buffer is out: what is queued must be on its way before this thread waits, or
        // the samples that would come back could sit in a queue whose thread sleeps.
        beforeWaiting();
        got = getDeliveryBuffer(&sample, nullptr, nullptr, 0);
    }
    if (FAILED(got)) return S_FALSE;  // decommitted
    if (packet.size() > sample->GetSize()) {
        // Larger than any buffer agreed: the stream goes on after a gap rather than with a
        // packet cut short.
        sample->Release();
        lostPacket_ = true;
        return S_OK;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (packet.size() > 0) memcpy(data, packet.data(), static_cast<size_t>(packet.size()));
    sample->SetActualDataLength(packet.size());
    if (packet.hasStart) {
        REFERENCE_TIME start = timing.streamTime(packet.start);
        REFERENCE_TIME stop = packet.hasStop ? timing.streamTime(packet.stop) : 0;
        sample->SetTime(&start, packet.hasStop ? &stop : nullptr);
        // Before the position sought: for decoders to start from, not to be shown.
        const bool before = packet.hasStop ? packet.stop <= timing.segmentStart
                                           : packet.start < timing.segmentStart;
        sample->SetPreroll(before);
    } else {
        sample->SetTime(nullptr, nullptr);
        sample->SetPreroll(FALSE);
    }
    sample->SetSyncPoint(packet.keyFrame);
    sample->SetDiscontinuity(packet.discontinuity || lostPacket_);
    lostPacket_ = false;
    HRESULT hr = queue_.receive(sample);
    sample->Release();
    return hr;
}

// ---- the filter --------------------------------------------------------------------------

AvDemuxFilter::AvDemuxFilter(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_KrAvDemux),
      input_(this, this, filterLock.get(), u"Input", takesAnySubtype) {}

AvDemuxFilter::~AvDemuxFilter() {
    stopReading();
    // Pins go before the demuxer, the source and the lock they use.
    outputs_.clear();
    retired_.clear();
    demuxer_.close();
    source_.reset();
}

int AvDemuxFilter::pinCount() {
    ScopedLock hold(lock_);
    return 1 + static_cast<int>(outputs_.size());
}

PinBase* AvDemuxFilter::pinAt(int index) {
    ScopedLock hold(lock_);
    return inputThenOutputs(&input_, outputs_, index);
}

const AMOVIESETUP_FILTER* AvDemuxFilter::setupData() {
    return &kSetup;
}

HRESULT AvDemuxFilter::openStreams(IAsyncReader* reader, REFGUID subtype) {
    ScopedLock hold(lock_);
    if (!reader) return E_POINTER;
    auto source = std::make_unique<host::demux::AsyncReaderSource>(reader);
    HRESULT hr = demuxer_.open(source.get());
    if (FAILED(hr)) return hr;
    if (!host::demux::subtypeAdmits(subtype, demuxer_.formatName())) {
        demuxer_.close();
        return VFW_E_INVALID_FILE_FORMAT;
    }
    std::vector<std::unique_ptr<AvDemuxOutputPin>> outputs;
    int videos = 0, audios = 0;
    const auto& streams = demuxer_.streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        const int number = streams[i].kind == StreamKind::Video ? ++videos : ++audios;
        const std::u16string name = pinName(streams[i].kind, number);
        auto pin = std::make_unique<AvDemuxOutputPin>(this, lock_, name.c_str(),
                                                      static_cast<int>(i), streams[i]);
        AM_MEDIA_TYPE type{};
        hr = host::demux::mediaTypeFor(streams[i], &type);
        if (SUCCEEDED(hr)) hr = pin->streamType().assign(&type);
        host::demux::freeMediaType(&type);
        if (FAILED(hr)) {
            demuxer_.close();
            return hr;
        }
        outputs.push_back(std::move(pin));
    }
    source_ = std::move(source);
    outputs_ = std::move(outputs);
    duration_ = demuxer_.duration();
    frameRateNum_ = 0;
    for (const StreamDescription& s : streams) {
        if (s.kind == StreamKind::Video && s.frameRateNum > 0 && s.frameRateDen > 0) {
            frameRateNum_ = s.frameRateNum;
            frameRateDen_ = s.frameRateDen;
            break;
        }
    }
    start_ = 0;
    stop_ = kNoLimit;
    positioned_ = true;
    incrementPinVersion();
    return S_OK;
}

void AvDemuxFilter::closeStreams() {
    ScopedLock hold(lock_);
    stopReading();
    // The outputs go with the file; their peers let go of them first.
    retireOutputs(outputs_, retired_);
    demuxer_.close();
    source_.reset();
    positioned_ = false;
    duration_ = 0;
    frameRateNum_ = 0;
    incrementPinVersion();
}

HRESULT AvDemuxFilter::moveTo(REFERENCE_TIME start) {
    if (start > 0) return demuxer_.seek(start);
    // From the start, the file is read as when it was opened: a container's seek to 0 may land
    // on the first key frame's cluster, past packets of other streams that come before it.
    const size_t streams = demuxer_.streams().size();
    demuxer_.close();
    HRESULT hr = demuxer_.open(source_.get());
    if (SUCCEEDED(hr) && demuxer_.streams().size() != streams) hr = VFW_E_INVALID_FILE_FORMAT;
    return hr;
}

REFERENCE_TIME AvDemuxFilter::seekLimit() const {
    return duration_ > 0 ? duration_ : kNoLimit;
}

REFERENCE_TIME AvDemuxFilter::duration() {
    ScopedLock hold(lock_);
    return duration_;
}

void AvDemuxFilter::positions(LONGLONG* current, LONGLONG* stop) {
    ScopedLock hold(lock_);
    *current = start_;
    *stop = stop_ == kNoLimit ? duration_ : stop_;
}

HRESULT AvDemuxFilter::setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                    DWORD stopFlags) {
    ScopedLock hold(lock_);
    REFERENCE_TIME newStart = start_, newStop = stop_;
    HRESULT hr =
        applyPositions(current, currentFlags, stop, stopFlags, seekLimit(), &newStart, &newStop);
    if (FAILED(hr)) return hr;
    // A stop at the end (or none given) reads to the last packet, whatever the container says
    // its duration is: packets may start at or after it.
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning)
        newStop = stop_;
    else if (duration_ > 0 && newStop >= duration_)
        newStop = kNoLimit;
    const bool moves = (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
    const bool streaming = reading_ && moves;
    // Downstream lets go of what it holds, then reading starts again at the new place.
    if (streaming) stopReading();
    // Standing at the position already (opened, nothing read), the demuxer need not move.
    if (moves && newStart != start_) positioned_ = false;
    start_ = newStart;
    stop_ = newStop;
    if (currentFlags & AM_SEEKING_ReturnTime) *current = start_;
    if (stopFlags & AM_SEEKING_ReturnTime) *stop = stop_ == kNoLimit ? duration_ : stop_;
    if (streaming) startReading();
    return S_OK;
}

HRESULT AvDemuxFilter::setRate(double rate) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return E_INVALIDARG;
    rate_.store(rate);
    return S_OK;
}

double AvDemuxFilter::rate() {
    return rate_.load();
}

bool AvDemuxFilter::frameRate(LONGLONG* num, LONGLONG* den) {
    ScopedLock hold(lock_);
    *num = frameRateNum_;
    *den = frameRateDen_;
    return frameRateNum_ > 0;
}

STDMETHODIMP AvDemuxFilter::Pause() {
    ScopedLock hold(lock_);
    const FILTER_STATE previous = state_;
    HRESULT hr = FilterBase::Pause();
    if (SUCCEEDED(hr) && previous == State_Stopped) startReading();
    return hr;
}

STDMETHODIMP AvDemuxFilter::Stop() {
    ScopedLock hold(lock_);
    stopReading();
    for (auto& output : outputs_) output->queue().stop();
    return FilterBase::Stop();
}

void AvDemuxFilter::startReading() {
    if (!source_) return;
    for (auto& output : outputs_) {
        if (!output->isConnected()) continue;
        if (output->allocator()) output->allocator()->Commit();
        output->queue().start();
    }
    quit_.store(false);
    reading_ = true;
    const REFERENCE_TIME start = start_, stop = stop_;
    const double rate = rate_.load();
    reader_ = std::thread([this, start, stop, rate] { read(start, stop, rate); });
}

void AvDemuxFilter::stopReading() {
    if (!reading_) return;
    quit_.store(true);
    // The flush frees a delivery held downstream and the buffers queued; the decommit ends a
    // wait for a buffer.
    for (auto& output : outputs_) {
        if (!output->isConnected()) continue;
        output->queue().beginFlush();
        if (output->allocator()) output->allocator()->Decommit();
    }
    if (reader_.joinable()) reader_.join();
    for (auto& output : outputs_)
        if (output->isConnected()) output->queue().endFlush();
    reading_ = false;
    positioned_ = false;
}

void AvDemuxFilter::read(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // On this thread only, while reading_: the demuxer and the pins' queues. No lock is taken,
    // so that Stop and seeks (which hold the filter's lock) can end this thread.
    std::vector<AvDemuxOutputPin*> open;
    for (auto& output : outputs_) open.push_back(output->isConnected() ? output.get() : nullptr);
    HRESULT failure = S_OK;
    if (!positioned_) failure = moveTo(start);
    SampleTiming timing;
    timing.segmentStart = start;
    timing.anchorMedia = start;
    timing.rate = rate;
    for (AvDemuxOutputPin* pin : open)
        if (pin) pin->queue().newSegment(start, stop == kNoLimit ? duration_ : stop, rate);
    size_t remaining = std::count_if(open.begin(), open.end(), [](auto* p) { return p; });
    auto finish = [&](size_t stream) {
        open[stream]->queue().endOfStream();
        open[stream] = nullptr;
        --remaining;
    };
    auto sendAllPending = [&open] {
        for (AvDemuxOutputPin* pin : open)
            if (pin) pin->queue().sendPending();
    };
    const std::function<void()> beforeWaiting = sendAllPending;
    unsigned sinceWake = 0;
    // One packet for the whole read: each read gives back the previous packet's data.
    DemuxPacket packet;
    while (SUCCEEDED(failure) && remaining > 0 && !quit_.load()) {
        HRESULT hr = demuxer_.readPacket(packet);
        if (hr == S_FALSE) break;
        if (FAILED(hr)) {
            failure = hr;
            break;
        }
        const auto stream = static_cast<size_t>(packet.stream);
        AvDemuxOutputPin* pin = stream < open.size() ? open[stream] : nullptr;
        if (!pin) continue;
        // A stream ends at the first packet from the stop position on.
        if (packet.hasStart && packet.start >= stop) {
            finish(stream);
            continue;
        }
        // A rate set while reading applies from here on, the times so far kept.
        if (const double now = rate_.load(); now != timing.rate && packet.hasStart) {
            timing.anchorStream = timing.streamTime(packet.start);
            timing.anchorMedia = packet.start;
            timing.rate = now;
            // Renderers learn the rate from the segment (the sound is resampled to it).
            for (AvDemuxOutputPin* p : open)
                if (p) p->queue().newSegment(start, stop == kNoLimit ? duration_ : stop, now);
        }
        hr = pin->send(packet, timing, beforeWaiting);
        if (quit_.load()) return;
        if (++sinceWake == kPacketsBetweenWakes) {
            sinceWake = 0;
            sendAllPending();
        }
        // A stream downstream refused ends there; the others go on.
        if (hr != S_OK) finish(stream);
    }
    if (quit_.load()) return;
    // Damage libavformat cannot read past ends the streams where it is; a source that fails
    // to read is reported as well.
    if (FAILED(failure) && failure != VFW_E_INVALID_FILE_FORMAT) {
        if (IMediaEventSink* sink = eventSink()) sink->Notify(EC_ERRORABORT, failure, 0);
    }
    for (size_t i = 0; i < open.size(); ++i)
        if (open[i]) finish(i);
}

HRESULT createAvDemuxFilter(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AvDemuxFilter>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_KrAvDemux, createAvDemuxFilter)
