/*
 * Turns the samples of several streams into the interleaved chunks of one AVI file. receive times
 * each chunk by the stream's own count and queues it, drain picks the earliest queued chunk that
 * need not wait, and write appends it to the file and to the stream's entry in model_. After the
 * last endOfStream, finish writes the header from that model. The first write failure stays in
 * failure_ and stops the writing. Nothing here takes a lock, so calls must come one at a time.
 */
#include "filters/AviMuxSession.h"

#include <host/amvideo.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "avi/AviFourcc.h"
#include "avi/AviHeaderWriter.h"

using namespace host::vfw;

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// Frames of a video type that names no rate and whose first sample has no times.
constexpr REFERENCE_TIME kDefaultFrameDuration = kUnitsPerSecond / 30;
// Packets of an audio type without a byte rate whose first sample has no times: an MPEG frame.
constexpr REFERENCE_TIME kDefaultPacketDuration = kUnitsPerSecond * 1152 / 44100;

}  // namespace

// The writer downstream, as the AVI writers see a file: positioned writes through its IStream.
class MuxSession::Sink final : public ByteSink {
  public:
    // A reference of its own keeps the writer's stream alive even if the output pin lets go of it.
    explicit Sink(IStream* stream) : stream_(stream) { stream_->AddRef(); }
    ~Sink() override { stream_->Release(); }

    bool writeAt(uint64_t offset, const void* buffer, size_t size) override {
        // Once a write has failed none follows. The code is kept because the bool returned cannot
        // carry it; write and finish pick it up from here.
        if (FAILED(failure)) return false;
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        HRESULT hr = stream_->Seek(to, STREAM_SEEK_SET, nullptr);
        const auto* p = static_cast<const uint8_t*>(buffer);
        while (SUCCEEDED(hr) && size) {
            // IStream takes a 32-bit count, so a large buffer goes in parts of at most 1 GB: 2.5
            // GB would be three writes.
            const ULONG part = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
            ULONG done = 0;
            hr = stream_->Write(p, part, &done);
            // A short write that reports success would otherwise lose bytes unnoticed.
            if (SUCCEEDED(hr) && done != part) hr = STG_E_MEDIUMFULL;
            p += part;
            size -= part;
        }
        if (FAILED(hr)) failure = hr;
        return SUCCEEDED(hr);
    }
    // The writer leaves zeros past its end as holes itself.
    bool writeSparseAt(uint64_t offset, const void* buffer, size_t size) override {
        return writeAt(offset, buffer, size);
    }

    HRESULT failure = S_OK;

  private:
    IStream* stream_;
};

// The formats must have been checked by the input pins. They are copied, so the types need not
// outlive the call.
MuxSession::MuxSession(IStream* out, const std::vector<const AM_MEDIA_TYPE*>& types,
                       uint64_t formLimit)
    : sink_(std::make_unique<Sink>(out)), streams_(types.size()) {
    for (size_t i = 0; i < types.size(); ++i) {
        const AM_MEDIA_TYPE* type = types[i];
        StreamModel s;
        Stream& state = streams_[i];
        if (IsEqualGUID(type->majortype, MEDIATYPE_Video)) {
            const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
            const BITMAPINFOHEADER& bih = info->bmiHeader;
            s.header.fccType = kVids;
            // Uncompressed pictures need no codec, so their handler is zero.
            const bool plain = bih.biCompression == BI_RGB || bih.biCompression == BI_BITFIELDS;
            s.header.fccHandler = plain ? 0 : bih.biCompression;
            // The frame rectangle takes the height without its sign, 480 for -480; the format
            // copied below keeps it.
            s.header.frame = {0, 0, bih.biWidth, bih.biHeight < 0 ? -bih.biHeight : bih.biHeight};
            // Everything from the bitmap header on is kept, including a palette or codec data
            // behind it.
            const uint8_t* from = type->pbFormat + SIZE_PREHEADER;
            s.format.assign(from, static_cast<const uint8_t*>(type->pbFormat + type->cbFormat));
            model_.streams.push_back(std::move(s));
            // Must follow the push_back, as it writes into model_.streams. Without a duration the
            // first sample settles it in receive.
            if (info->AvgTimePerFrame > 0) setFrameDuration(i, info->AvgTimePerFrame);
        } else {
            const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
            state.audio = true;
            s.header.fccType = kAuds;
            if (wave->nAvgBytesPerSec && wave->nBlockAlign) {
                state.bytesPerSecond = wave->nAvgBytesPerSec;
                state.blockAlign = wave->nBlockAlign;
                // Rate over scale is blocks per second: 16-bit stereo at 44100 Hz has 176400 / 4 =
                // 44100.
                s.header.scale = wave->nBlockAlign;
                s.header.rate = wave->nAvgBytesPerSec;
                s.header.sampleSize = wave->nBlockAlign;
            } else {
                // No byte rate (FLAC, Vorbis and the like): one packet a chunk, the header
                // counting packets of the first packet's length at the sample rate.
                state.packets = true;
                s.header.scale = 1;
                s.header.rate = wave->nSamplesPerSec;
                s.header.sampleSize = 0;
            }
            // Bytes beyond cbSize are left out: a 40-byte block with a cbSize of 12 gives 18 + 12
            // = 30. A block too short to hold cbSize is copied whole.
            size_t size = type->cbFormat;
            if (size >= sizeof(WAVEFORMATEX))
                size = std::min<size_t>(size, sizeof(WAVEFORMATEX) + wave->cbSize);
            s.format.assign(type->pbFormat, type->pbFormat + size);
            model_.streams.push_back(std::move(s));
        }
        state.chunkId = dataChunkId(model_.streams[i], i);
    }
    // The room for the header is measured once every stream is in the model; finish must use the
    // same index capacity to fit into it.
    writer_ = std::make_unique<AviSegmentWriter>(
        *sink_, headerReserve(model_, kLaidOutSuperIndexCapacity), types.size(), formLimit);
}

// Defined here because Sink must be a complete type where its owner is destroyed.
MuxSession::~MuxSession() = default;

void MuxSession::setFrameDuration(size_t index, REFERENCE_TIME duration) {
    streams_[index].frameDuration = duration;
    // The header's rate in lowest terms of 100-ns units.
    uint64_t scale = static_cast<uint64_t>(duration);
    // A duration of 400000 shares the divisor 400000 with this and gives 1 / 25, that is 25 frames
    // a second.
    uint64_t rate = kUnitsPerSecond;
    const uint64_t divisor = std::gcd(scale, rate);
    scale /= divisor;
    rate /= divisor;
    // The header fields have 32 bits. Halving both keeps the ratio nearly the same, and a rate
    // that reaches zero is raised to 1 below.
    while (scale > UINT32_MAX) {
        scale >>= 1;
        rate >>= 1;
    }
    model_.streams[index].header.scale = static_cast<uint32_t>(scale);
    model_.streams[index].header.rate = static_cast<uint32_t>(std::max<uint64_t>(rate, 1));
}

void MuxSession::setPacketDuration(size_t index, REFERENCE_TIME duration) {
    // The header's scale: the packet's length in samples at the stream's rate.
    StreamHeader& header = model_.streams[index].header;
    // Half a unit is added to round to the nearest sample: 261224 at 44100 Hz gives 1152.
    const int64_t samples = (duration * header.rate + kUnitsPerSecond / 2) / kUnitsPerSecond;
    header.scale = static_cast<uint32_t>(std::clamp<int64_t>(samples, 1, UINT32_MAX));
    // Worked out again from the whole number of samples, so that chunk times agree with the
    // header.
    streams_[index].frameDuration =
        static_cast<REFERENCE_TIME>(header.scale) * kUnitsPerSecond / header.rate;
}

REFERENCE_TIME MuxSession::timeAt(const Stream& s, int64_t position) const {
    // The position is in bytes for audio with a byte rate, in chunks for all else: 88200 bytes at
    // 176400 a second are 5000000, half a second.
    if (s.audio && !s.packets) {
        return s.bytesPerSecond ? position * kUnitsPerSecond / s.bytesPerSecond : 0;
    }
    return position * s.frameDuration;
}

HRESULT MuxSession::receive(size_t index, IMediaSample* sample) {
    if (FAILED(failure_)) return failure_;
    if (index >= streams_.size()) return E_INVALIDARG;
    Stream& s = streams_[index];
    if (s.ended || finished_) return VFW_E_SAMPLE_REJECTED_EOS;
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || length < 0 || (length && !data)) return E_POINTER;
    const uint32_t size = static_cast<uint32_t>(length);
    // Empty audio adds no time and is dropped, while an empty video sample goes on as an empty
    // chunk that takes up one frame.
    if (s.audio && size == 0) return S_OK;
    if (s.frameDuration == 0 && (!s.audio || s.packets)) {
        // A type without a frame rate takes the first sample's duration.
        REFERENCE_TIME start = 0, stop = 0;
        // Only S_OK will do: GetTime also succeeds when the sample has a start but no stop.
        const bool timed = sample->GetTime(&start, &stop) == S_OK && stop > start;
        if (s.audio)
            setPacketDuration(index, timed ? stop - start : kDefaultPacketDuration);
        else
            setFrameDuration(index, timed ? stop - start : kDefaultFrameDuration);
    }
    Pending chunk{{}, data, size, true, 1, 0, 0};
    chunk.key = s.audio || sample->IsSyncPoint() == S_OK;
    const bool blocks = s.audio && !s.packets;
    const int64_t advance = blocks ? size : 1;
    // Whole blocks only: 4096 bytes in blocks of 4 count as 1024.
    chunk.samples = blocks ? size / std::max<uint32_t>(s.blockAlign, 1) : 1;
    // Times come from what was queued before, not from the sample, so a gap between samples leaves
    // none in the file.
    chunk.start = timeAt(s, s.queued);
    chunk.stop = timeAt(s, s.queued + advance);
    s.queued += advance;
    s.pending.push_back(std::move(chunk));
    // A chunk that need not wait is written straight from the upstream buffer, without a copy.
    drain(false);
    // What still waits outlives the upstream buffer: it is copied.
    if (!s.pending.empty() && s.pending.back().owned.empty() && s.pending.back().size) {
        // Only the last chunk can still point upstream, since each call queues one and copies it
        // before returning.
        Pending& last = s.pending.back();
        last.owned.assign(last.data, last.data + last.size);
        last.data = last.owned.data();
        waitingBytes_ += last.size;
    }
    return failure_;
}

void MuxSession::drain(bool force) {
    while (SUCCEEDED(failure_)) {
        // The number of streams means none found. On equal starts the lower stream goes first.
        size_t best = streams_.size();
        for (size_t i = 0; i < streams_.size(); ++i) {
            if (streams_[i].pending.empty()) continue;
            if (best == streams_.size() ||
                streams_[i].pending.front().start < streams_[best].pending.front().start)
                best = i;
        }
        if (best == streams_.size()) return;
        const Pending& head = streams_[best].pending.front();
        if (!force && waitingBytes_ <= kMaxWaiting) {
            // An input that may still deliver and has nothing waiting holds back what is
            // more than the interleave ahead of its next chunk.
            bool held = false;
            for (const Stream& s : streams_) {
                // With a second of interleave, a chunk at 3.2 s waits while an open, empty input
                // stands at 2.0 s, and goes once that input has reached 2.2 s.
                if (!s.ended && s.pending.empty() &&
                    head.start > timeAt(s, s.queued) + kInterleave) {
                    held = true;
                    break;
                }
            }
            if (held) return;
        }
        write(best, head);
        // Only copied chunks were counted. This comes before the pop, which destroys what head
        // refers to.
        if (!head.owned.empty()) waitingBytes_ -= head.size;
        streams_[best].pending.pop_front();
    }
}

void MuxSession::write(size_t index, const Pending& chunk) {
    uint64_t offset = 0;
    if (!writer_->append(index, streams_[index].chunkId, chunk.data, chunk.size, chunk.key,
                         chunk.samples, offset)) {
        // The writer can fail without the sink having failed, and then a general write fault
        // stands in.
        failure_ = FAILED(sink_->failure) ? sink_->failure : STG_E_WRITEFAULT;
        return;
    }
    if (!model_.streams[index].append(
            SampleChunk{offset, chunk.size, chunk.key ? kChunkKey : 0u})) {
        // Past what the stream header's 32-bit counts hold.
        failure_ = VFW_E_BUFFER_OVERFLOW;
        return;
    }
    // Set only after both steps have succeeded, so writtenTime leaves out a chunk that failed.
    streams_[index].written = chunk.stop;
}

HRESULT MuxSession::endOfStream(size_t index, bool* finished) {
    *finished = false;
    if (index >= streams_.size()) return E_INVALIDARG;
    // A repeated end gives the same result again with finished left false, so the caller does not
    // end the writer twice.
    if (finished_) return failure_;
    streams_[index].ended = true;
    // An ended input holds nobody back any more, so chunks that waited for it may go now.
    drain(false);
    if (std::all_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.ended; })) {
        *finished = true;
        finished_ = true;
        return finish();
    }
    return failure_;
}

HRESULT MuxSession::finish() {
    drain(true);
    if (FAILED(failure_)) return failure_;
    // The data and its indexes are closed first, because the header is made from the writer's
    // final state.
    if (!writer_->finish() ||
        !writeFinalHeader(*sink_, *writer_, model_, kLaidOutSuperIndexCapacity)) {
        failure_ = FAILED(sink_->failure) ? sink_->failure : STG_E_WRITEFAULT;
    }
    return failure_;
}

REFERENCE_TIME MuxSession::writtenTime() const {
    // The slowest input still open sets the time, and -1 means none is open. Video at 5 s and
    // audio at 4.8 s give 4.8; once the audio has ended, 5.
    REFERENCE_TIME low = -1, high = 0;
    for (const Stream& s : streams_) {
        high = std::max(high, s.written);
        if (!s.ended && (low < 0 || s.written < low)) low = s.written;
    }
    return low < 0 ? high : low;
}
