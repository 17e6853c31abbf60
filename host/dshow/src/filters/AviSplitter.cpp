/*
 * Turns the stream list of an AVI file into one output pin per stream and pushes each connected
 * stream's chunks downstream on its own thread. A connection on the input leads to openStreams(),
 * which fills streams_ and builds the pins in the same order, so a pin finds its stream by index.
 * Pause() or a seek hands start_ and stop_ to each connected pin, whose thread reads from the
 * shared reader, stamps the samples and delivers them. Those threads read streams_ and reader_
 * without the lock, so both must stay unchanged until stopReading() has joined them. The rate is
 * atomic because the threads look at it for each sample.
 */
#include "filters/AviSplitter.h"
#include "filters/RateTiming.h"

#include "base/FilterCreate.h"
#include "base/PinList.h"

#include <host/amvideo.h>
#include <host/comclass.h>
#include <host/evcode.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The first character is in the lowest byte, as a little-endian read of the file gives it: 'v' is
// 0x76, 's' is 0x73.
constexpr DWORD kVids = 0x73646976;  // 'vids'
constexpr DWORD kAuds = 0x73647561;  // 'auds'

const AMOVIESETUP_MEDIATYPE kInputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
// The four flags are rendered, output, zero and many. The output entry sets many because the
// number of pins follows the file's streams.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"input pin"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1,
     &kInputType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, &kAnyType}};

// The code becomes the first field of the GUID and the rest is the base that FOURCC and wave
// format subtypes share. Format tag 1 gives 00000001-0000-0010-8000-00AA00389B71, which is
// MEDIASUBTYPE_PCM.
GUID fourccGuid(DWORD code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Expects a type without a format block, since pbFormat is overwritten; streamMediaType() resets
// the type first. The block comes from CoTaskMemAlloc, the allocator media type formats are freed
// with. Without memory the format type goes back to GUID_NULL, so that it does not name a block
// that is not there.
HRESULT setFormat(MediaTypeRecord* type, const GUID& formatType, const BYTE* data, size_t size) {
    type->formattype = formatType;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!type->pbFormat) {
        type->formattype = GUID_NULL;
        return E_OUTOFMEMORY;
    }
    memcpy(type->pbFormat, data, size);
    type->cbFormat = static_cast<ULONG>(size);
    return S_OK;
}

// The media type a stream's header and format describe.
HRESULT streamMediaType(const AviStreamStructure& stream, MediaTypeRecord* type) {
    type->reset();
    if (stream.fccType == kVids) {
        if (stream.format.size() < sizeof(BITMAPINFOHEADER)) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        BITMAPINFOHEADER header;
        memcpy(&header, stream.format.data(), sizeof header);
        type->majortype = MEDIATYPE_Video;
        if (header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS) {
            switch (header.biBitCount) {
                case 1:
                    type->subtype = MEDIASUBTYPE_RGB1;
                    break;
                case 4:
                    type->subtype = MEDIASUBTYPE_RGB4;
                    break;
                case 8:
                    type->subtype = MEDIASUBTYPE_RGB8;
                    break;
                case 16:
                    type->subtype = MEDIASUBTYPE_RGB555;
                    break;
                case 24:
                    type->subtype = MEDIASUBTYPE_RGB24;
                    break;
                case 32:
                    type->subtype = MEDIASUBTYPE_RGB32;
                    break;
                default:
                    return VFW_E_INVALID_FILE_FORMAT;
            }
            type->bFixedSizeSamples = TRUE;
            type->bTemporalCompression = FALSE;
            type->lSampleSize = header.biSizeImage;
        } else {
            type->subtype = fourccGuid(header.biCompression);
            type->bFixedSizeSamples = FALSE;
            type->bTemporalCompression = TRUE;
            type->lSampleSize = 0;
        }
        // The block is a VIDEOINFOHEADER whose bitmap header is followed by the stream's colour
        // table or masks.
        std::vector<BYTE> block(SIZE_PREHEADER + stream.format.size(), 0);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
        // The time of sample 1 is the length of one frame: at 25 frames a second, 400000 units of
        // 100 ns.
        info->AvgTimePerFrame = stream.timeOf(1);
        // SIZE_PREHEADER is the offset of bmiHeader, 48 bytes. A 40-byte header with 256 colours
        // of 4 bytes makes a block of 48 + 1064 = 1112 bytes. The fields before it, apart from the
        // frame time, stay zero.
        memcpy(block.data() + SIZE_PREHEADER, stream.format.data(), stream.format.size());
        return setFormat(type, FORMAT_VideoInfo, block.data(), block.size());
    }
    if (stream.fccType == kAuds) {
        // 16 bytes reach to the end of wBitsPerSample, the last field before cbSize; anything
        // shorter lacks fields that are needed below.
        if (stream.format.size() < 16) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        // A 16-byte PCM format gains the empty extra-size field the wave format has.
        std::vector<BYTE> block(std::max<size_t>(stream.format.size(), sizeof(WAVEFORMATEX)), 0);
        memcpy(block.data(), stream.format.data(), stream.format.size());
        WAVEFORMATEX format;
        memcpy(&format, block.data(), sizeof format);
        type->majortype = MEDIATYPE_Audio;
        type->subtype = fourccGuid(format.wFormatTag);
        type->bFixedSizeSamples = TRUE;
        type->lSampleSize = format.nBlockAlign;
        return setFormat(type, FORMAT_WaveFormatEx, block.data(), block.size());
    }
    // Text, MIDI and the rest: the stream's own codes name the type, its format goes along.
    type->majortype = fourccGuid(stream.fccType);
    type->subtype = fourccGuid(stream.fccHandler);
    if (stream.format.empty()) {
        type->formattype = FORMAT_None;
        return S_OK;
    }
    return setFormat(type, GUID_NULL, stream.format.data(), stream.format.size());
}

// A byte stream, of AVI or of no subtype named.
bool takesAviSubtype(REFGUID subtype) {
    return IsEqualGUID(subtype, MEDIASUBTYPE_Avi) || IsEqualGUID(subtype, GUID_NULL);
}

}  // namespace

const AMOVIESETUP_FILTER AviSplitter::kSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL,
                                                2, kPins};

// ---- outputs -----------------------------------------------------------------------------

AviOutputPin::AviOutputPin(AviSplitter* splitter, CRITICAL_SECTION* lock, LPCWSTR name,
                           size_t stream)
    : OutputPin(splitter, lock, name),
      ParserSeeking(splitter),
      splitter_(splitter),
      stream_(stream) {}

AviOutputPin::~AviOutputPin() {
    // The thread uses this pin and its allocator, and destroying a std::thread that is still
    // joinable ends the process, so it is joined before any member goes.
    stopStreaming();
}

HRESULT AviOutputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IMediaSeeking)) {
        return handOut(static_cast<IMediaSeeking*>(this), out);
    }
    return OutputPin::innerQueryInterface(iid, out);
}

HRESULT AviOutputPin::readyToConnect() {
    // A retired pin still exists for callers that hold it, but its index no longer names a stream
    // of the file it was made for.
    return retired_ ? VFW_E_NOT_CONNECTED : S_OK;
}

HRESULT AviOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    // GUID_NULL as subtype counts as a wildcard; the major type must match exactly. The format
    // block is not compared.
    return IsEqualGUID(type->majortype, type_.majortype) &&
                   (IsEqualGUID(type->subtype, GUID_NULL) ||
                    IsEqualGUID(type->subtype, type_.subtype))
               ? S_OK
               : S_FALSE;
}

HRESULT AviOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    return position == 0 ? type->assign(&type_) : VFW_S_NO_MORE_ITEMS;
}

HRESULT AviOutputPin::decideBufferSize(IMemAllocator* allocator,
                                       ALLOCATOR_PROPERTIES* requirements) {
    // Buffers hold the largest chunk the index lists (the header's suggested size may be
    // anything in a damaged file).
    const AviStreamStructure& stream = splitter_->structure(stream_);
    // At least four buffers, or more if downstream asks for them. A stream without chunks still
    // asks for one byte, so the size is never zero.
    ALLOCATOR_PROPERTIES wanted = {std::max<LONG>(4, requirements->cBuffers),
                                   static_cast<LONG>(std::max<DWORD>(stream.largestChunk, 1)),
                                   std::max<LONG>(1, requirements->cbAlign),
                                   requirements->cbPrefix};
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // stream() reads a whole chunk into one buffer without comparing sizes, so an allocator that
    // grants smaller buffers has to be refused here.
    return actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

// The allocator is committed and quit_ cleared before the thread exists; otherwise its first
// request for a buffer could fail, or its loop end at once. An earlier thread must have been
// joined by stopStreaming(), as thread_ is assigned anew.
void AviOutputPin::startStreaming(REFERENCE_TIME start, REFERENCE_TIME stop) {
    deliverNewSegment(start, stop, splitter_->rate());
    if (allocator_) {
        allocator_->Commit();
    }
    quit_.store(false);
    thread_ = std::thread([this, start, stop] { stream(start, stop); });
}

void AviOutputPin::stopStreaming() {
    if (!thread_.joinable()) {
        return;
    }
    // quit_ is set before the decommit, so a thread woken by it already sees that it is stopping.
    // The join comes last, since a thread waiting for a free buffer would otherwise never end.
    quit_.store(true);
    if (allocator_) {
        allocator_->Decommit();
    }
    thread_.join();
}

// Leaves the loop in two ways: a break, at the stop position or on a read error, goes on to the
// end of stream, while a return, when no buffer is given or downstream refuses, sends nothing
// more.
void AviOutputPin::stream(REFERENCE_TIME start, REFERENCE_TIME stop) {
    const AviStreamStructure& structure = splitter_->structure(stream_);
    IAsyncReader* reader = splitter_->reader();
    RateTiming timing;
    timing.anchorMedia = start;
    timing.rate = splitter_->rate();
    // Video starts at a key frame, so that a decoder has what the frames after it need.
    for (size_t next = structure.chunkAt(start, structure.fccType == kVids);
         next < structure.chunks.size() && !quit_.load(); ++next) {
        const AviChunk& chunk = structure.chunks[next];
        // Only the chunk's start is compared, so a chunk that begins before stop is delivered
        // whole even if it lasts beyond it.
        if (structure.timeOf(chunk.firstSample) >= stop) {
            break;
        }
        IMediaSample* sample = nullptr;
        if (FAILED(getDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
            return;  // decommitted: stopping
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // An empty chunk is not read but still goes out, with length 0 and its own times. SyncRead
        // answers S_FALSE when the file ends early, hence the test against S_OK rather than
        // FAILED.
        HRESULT hr = chunk.size > 0
                         ? reader->SyncRead(chunk.offset, static_cast<LONG>(chunk.size), data)
                         : S_OK;
        if (hr != S_OK) {
            sample->Release();
            if (!quit_.load()) {
                // The file changed under the reader or the reader failed: the stream ends here.
                if (IMediaEventSink* sink = splitter_->eventSink()) {
                    sink->Notify(EC_ERRORABORT, FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT, 0);
                }
            }
            break;
        }
        sample->SetActualDataLength(static_cast<LONG>(chunk.size));
        // Streams with a fixed sample size pack many samples in a chunk: 17640 bytes of 4-byte
        // samples are 4410. With size 0 the chunk is one sample, such as a video frame.
        const LONGLONG samples = structure.sampleSize ? chunk.size / structure.sampleSize : 1;
        const REFERENCE_TIME mediaBegin = structure.timeOf(chunk.firstSample);
        // A rate set while streaming: the times so far stay, the segment says the new rate.
        if (timing.change(splitter_->rate(), std::max(mediaBegin, start)))
            deliverNewSegment(start, stop, timing.rate);
        // Times count from the position sought. At rate 1, with a start of 5 s and a key frame at
        // 4 s lasting 40 ms, begin is -1 s and end -0.96 s, so the frame is preroll. One lasting
        // from 4.98 s to 5.02 s ends after 0 and is shown.
        REFERENCE_TIME begin = timing.streamTime(mediaBegin);
        REFERENCE_TIME end = timing.streamTime(structure.timeOf(chunk.firstSample + samples));
        sample->SetTime(&begin, &end);
        // Media times are in the stream's own samples, not in 100-ns units.
        LONGLONG mediaStart = chunk.firstSample, mediaStop = chunk.firstSample + samples;
        sample->SetMediaTime(&mediaStart, &mediaStop);
        sample->SetSyncPoint(chunk.key);
        // Before the position sought: for decoders to start from, not to be shown.
        sample->SetPreroll(end <= 0);
        hr = deliver(sample);
        sample->Release();
        if (hr != S_OK) {
            return;  // downstream flushing, stopped or refusing: nothing more to send
        }
    }
    // A thread told to quit sends no end of stream, as a seek will start the stream again.
    if (!quit_.load()) {
        deliverEndOfStream();
    }
}

// ---- the filter --------------------------------------------------------------------------

AviSplitter::AviSplitter(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_AviSplitter),
      input_(this, this, filterLock.get(), u"input pin", takesAviSubtype) {}

HRESULT AviSplitter::setRate(double rate) {
    // The negated comparison also turns away NaN, for which rate > 0.0 is false; isfinite() turns
    // away infinity.
    if (!(rate > 0.0) || !std::isfinite(rate)) return E_INVALIDARG;
    rate_.store(rate);
    return S_OK;
}

AviSplitter::~AviSplitter() {
    stopReading();
    // Pins go before the filter's lock and streams they use.
    outputs_.clear();
    retired_.clear();
}

int AviSplitter::pinCount() {
    ScopedLock hold(lock_);
    return 1 + static_cast<int>(outputs_.size());
}

PinBase* AviSplitter::pinAt(int index) {
    ScopedLock hold(lock_);
    return inputThenOutputs(&input_, outputs_, index);
}

const AMOVIESETUP_FILTER* AviSplitter::setupData() {
    return &kSetup;
}

HRESULT AviSplitter::openStreams(IAsyncReader* reader, REFGUID) {
    ScopedLock hold(lock_);
    std::vector<AviStreamStructure> streams;
    // The file is parsed into a local list, so one that cannot be read leaves the filter's streams
    // and pins as they were.
    HRESULT hr = readAviStructure(reader, &streams);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<std::unique_ptr<AviOutputPin>> outputs;
    streams_ = std::move(streams);
    for (size_t i = 0; i < streams_.size(); ++i) {
        std::u16string name = u"Stream ";
        name += static_cast<char16_t>(u'0' + i / 10);
        name += static_cast<char16_t>(u'0' + i % 10);
        auto pin = std::make_unique<AviOutputPin>(this, lock_, name.c_str(), i);
        hr = streamMediaType(streams_[i], &pin->streamType());
        if (FAILED(hr)) {
            streams_.clear();
            return hr;
        }
        outputs.push_back(std::move(pin));
    }
    // The pins are published together, once every stream has a media type; one stream that cannot
    // be described refuses the whole file.
    outputs_ = std::move(outputs);
    // A borrowed pointer: no reference is taken here, and closeStreams() clears it.
    reader_ = reader;
    start_ = 0;
    stop_ = 0;
    for (auto& stream : streams_) {
        stop_ = std::max(stop_, stream.duration());
    }
    incrementPinVersion();
    return S_OK;
}

void AviSplitter::closeStreams() {
    ScopedLock hold(lock_);
    // The outputs go with the file; their peers let go of them first.
    retireOutputs(outputs_, retired_);
    // Cleared only after the pins are retired, because they look up their streams by index.
    streams_.clear();
    reader_ = nullptr;
    incrementPinVersion();
}

REFERENCE_TIME AviSplitter::duration() {
    ScopedLock hold(lock_);
    REFERENCE_TIME longest = 0;
    for (auto& stream : streams_) {
        longest = std::max(longest, stream.duration());
    }
    return longest;
}

// The rate is a fraction, such as 30000 over 1001 for 29.97 frames a second. Without a video
// stream both values are left untouched.
bool AviSplitter::frameRate(LONGLONG* num, LONGLONG* den) {
    ScopedLock hold(lock_);
    for (auto& stream : streams_) {
        if (stream.fccType == kVids) {
            *num = stream.rate;
            *den = stream.scale;
            return true;
        }
    }
    return false;
}

// The current position is the start last set, not how far the threads have read.
void AviSplitter::positions(LONGLONG* current, LONGLONG* stop) {
    ScopedLock hold(lock_);
    *current = start_;
    *stop = stop_;
}

HRESULT AviSplitter::setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                  DWORD stopFlags) {
    ScopedLock hold(lock_);
    // Worked out on copies, so a refused request changes nothing. duration() enters the lock
    // again, which a critical section allows its owner.
    REFERENCE_TIME newStart = start_, newStop = stop_;
    HRESULT hr =
        applyPositions(current, currentFlags, stop, stopFlags, duration(), &newStart, &newStop);
    if (FAILED(hr)) {
        return hr;
    }
    const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    // Only a new current position restarts the threads. If the stop alone changes, running threads
    // keep the stop they were started with.
    const bool streaming = state_ != State_Stopped && currentMode != AM_SEEKING_NoPositioning;
    if (streaming) {
        // Downstream lets go of what it holds, then reading starts again at the new place.
        for (auto& output : outputs_) {
            if (output->isConnected()) output->deliverBeginFlush();
        }
        // The flush has to begin before this join, since a thread may be blocked in a delivery
        // downstream. It ends only after the join, so no sample from the old position can follow
        // it.
        stopReading();
        for (auto& output : outputs_) {
            if (output->isConnected()) output->deliverEndFlush();
        }
    }
    start_ = newStart;
    stop_ = newStop;
    if (currentFlags & AM_SEEKING_ReturnTime) *current = start_;
    if (stopFlags & AM_SEEKING_ReturnTime) *stop = stop_;
    if (streaming) {
        startReading();
    }
    return S_OK;
}

STDMETHODIMP AviSplitter::Pause() {
    ScopedLock hold(lock_);
    const FILTER_STATE previous = state_;
    HRESULT hr = FilterBase::Pause();
    // Only the step from stopped starts threads; a pause from running finds them at work already.
    if (SUCCEEDED(hr) && previous == State_Stopped) {
        startReading();
    }
    return hr;
}

STDMETHODIMP AviSplitter::Stop() {
    ScopedLock hold(lock_);
    // The threads are joined with the filter's lock held, so nothing they do may wait for that
    // lock.
    stopReading();
    return FilterBase::Stop();
}

void AviSplitter::startReading() {
    for (auto& output : outputs_) {
        if (output->isConnected()) {
            output->startStreaming(start_, stop_);
        }
    }
    reading_ = true;
}

void AviSplitter::stopReading() {
    if (!reading_) {
        return;
    }
    // Goes over all the pins, connected or not, since stopStreaming() returns at once where no
    // thread was started.
    for (auto& output : outputs_) {
        output->stopStreaming();
    }
    reading_ = false;
}

HRESULT createAviSplitter(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AviSplitter>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_AviSplitter, createAviSplitter)
