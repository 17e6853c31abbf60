// The virtual microphone: fills queued blocks at the real rate of their format on the host clock,
// with the bytes a test fed it and then with its tone or silence.
//
// As with the speaker, the frames due are worked out from the clock whenever the microphone is
// asked and whenever its thread wakes at the time the block in front is full. Frames that come
// due while no block is queued are lost, as a real device loses them.
#include <host/kobject.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>

#include "ClockedThread.h"
#include "RateClock.h"
#include "VirtualDevices.h"
#include "WaveFormat.h"

namespace host::audio {

// ---- the source
// -----------------------------------------------------------------------------------
bool MicrophoneSource::tryOpen() {
    // The flag lets one stream at a time hold the source. Opening clears neither the fed bytes nor
    // the tone, so bytes fed before the open are the first ones the new stream hears.
    std::lock_guard<std::mutex> guard(mutex_);
    if (open_) return false;
    open_ = true;
    return true;
}

void MicrophoneSource::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
}

bool MicrophoneSource::isOpen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_;
}

void MicrophoneSource::feed(const BYTE* bytes, size_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The bytes are kept raw, with no format beside them; produce() and skip() count them in
    // frames of whatever format their caller passes.
    fed_.insert(fed_.end(), bytes, bytes + count);
}

// The phase is left alone, so a change of frequency carries on from the same point of the wave.
// The clamp bounds what writeSample() gets: 32767 * 65536 is 2147418112, which still fits an
// int32_t.
void MicrophoneSource::setTone(DWORD frequency, DWORD amplitude) {
    std::lock_guard<std::mutex> guard(mutex_);
    frequency_ = frequency;
    amplitude_ = std::min<DWORD>(amplitude, 32767);
}

namespace {

// Copies go through memcpy because a sample's place in the caller's buffer need not be aligned for
// its type.
void writeSample(BYTE* out, double value, const PcmFormat& format) {
    // `value` in 16-bit units; wider formats scale it up, 8-bit PCM is unsigned, float is -1..1.
    if (format.isFloat) {
        if (format.bitsPerSample == 64) {
            const double v = value / 32768.0;
            std::memcpy(out, &v, 8);
        } else {
            const float v = static_cast<float>(value / 32768.0);
            std::memcpy(out, &v, 4);
        }
        return;
    }
    switch (format.bitsPerSample) {
        case 8:
            out[0] = static_cast<BYTE>(128 + std::lround(value / 256.0));
            break;
        case 16: {
            auto v = static_cast<int16_t>(std::lround(value));
            std::memcpy(out, &v, 2);
            break;
        }
        case 24: {
            // The three low bytes are stored lowest first: 1000 becomes 256000, or 0x03E800,
            // written as 00 E8 03.
            auto v = static_cast<int32_t>(std::lround(value * 256.0));
            out[0] = static_cast<BYTE>(v);
            out[1] = static_cast<BYTE>(v >> 8);
            out[2] = static_cast<BYTE>(v >> 16);
            break;
        }
        default: {
            auto v = static_cast<int32_t>(std::lround(value * 65536.0));
            std::memcpy(out, &v, 4);
            break;
        }
    }
}

}  // namespace

void MicrophoneSource::produce(BYTE* out, size_t frames, const PcmFormat& format) {
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t bytes = frames * format.blockAlign;
    const WORD sampleBytes = format.bitsPerSample / 8;
    // The tone runs on underneath fed bytes, so it keeps its phase across them.
    const bool tone = frequency_ != 0 && amplitude_ != 0;
    // Turns of the sine per frame: 1000 Hz at 8000 frames a second gives 0.125, so a cycle takes
    // eight frames.
    const double step = static_cast<double>(frequency_) / format.samplesPerSec;
    for (size_t f = 0; f < frames; ++f) {
        BYTE* frame = out + f * format.blockAlign;
        if (tone) {
            double value = amplitude_ * std::sin(2 * std::numbers::pi * phase_);
            for (WORD c = 0; c < format.channels; ++c)
                writeSample(frame + c * sampleBytes, value, format);
            phase_ += step;
            // Only the fraction of a turn matters to the sine; dropping whole turns keeps the
            // phase precise however long the tone runs.
            phase_ -= std::floor(phase_);
        } else {
            std::memset(frame, silenceByte(format), format.blockAlign);
        }
    }
    // Fed bytes overwrite the start of what was just generated. With 400 bytes asked for and 250
    // fed, the first 250 come from the feed, the other 150 stay tone or silence, and the feed is
    // left empty.
    const size_t fed = std::min(bytes, fed_.size());
    std::copy_n(fed_.begin(), fed, out);
    fed_.erase(fed_.begin(), fed_.begin() + static_cast<ptrdiff_t>(fed));
}

// Drops the fed bytes these frames would have used and turns the phase as far as produce() would
// have. At 1000 Hz and 8000 frames a second, 12 frames are 1.5 turns, so the phase moves by 0.5.
void MicrophoneSource::skip(uint64_t frames, const PcmFormat& format) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t bytes = frames * format.blockAlign;
    const size_t fed = static_cast<size_t>(std::min<uint64_t>(bytes, fed_.size()));
    fed_.erase(fed_.begin(), fed_.begin() + static_cast<ptrdiff_t>(fed));
    if (frequency_ != 0) {
        const double turns = static_cast<double>(frequency_) / format.samplesPerSec;
        phase_ += std::fmod(turns * static_cast<double>(frames), 1.0);
        phase_ -= std::floor(phase_);
    }
}

// ---- the stream
// -----------------------------------------------------------------------------------
namespace {

// The stream's state is guarded by the recursive mutex_ shared with the thread. update() and
// close() take it themselves; queue(), start(), stop(), reset() and position() do not, so their
// caller must hold it.
class VirtualMicrophoneStream final : public CaptureStream, public VirtualStream {
  public:
    VirtualMicrophoneStream(std::shared_ptr<MicrophoneSource> source, const PcmFormat& format,
                            BlockListener* listener)
        : source_(std::move(source)), format_(format), listener_(listener) {
        clock_.rate = format.samplesPerSec;
        // The rate is set before the thread exists, since service() reads the clock.
        thread_ =
            std::make_unique<ClockedThread>(mutex_, [this](uint64_t now) { return service(now); });
    }

    ~VirtualMicrophoneStream() override { close(); }

    void queue(BYTE* data, DWORD bytes, void* tag) override {
        // Time up to now is settled before the block joins the queue; otherwise frames that came
        // due while the queue was empty would land in this block instead of being lost.
        catchUp(host::clockNow());
        blocks_.push_back(Block{data, bytes, 0, tag});
        thread_->wake();
    }

    void start() override {
        if (running_) return;
        // Ties the present moment to heard_, so time spent stopped makes no frames due. A second
        // start() returns above, as anchoring again would drop frames already due.
        clock_.anchor(host::clockNow(), heard_);
        running_ = true;
        thread_->wake();
    }

    void stop() override {
        catchUp(host::clockNow());
        running_ = false;
        // Only a partly filled block goes back early; untouched ones stay queued for the next
        // start(). It is copied and popped before the report, so the listener may queue from
        // inside it.
        if (!blocks_.empty() && blocks_.front().filled > 0) {
            Block block = blocks_.front();
            blocks_.pop_front();
            listener_->blockDone(block.tag, block.filled);
        }
    }

    void reset() override {
        catchUp(host::clockNow());
        running_ = false;
        std::deque<Block> returned;
        // The queue is emptied before any report, so a block queued by the listener joins the new
        // queue and not the one being walked. Untouched blocks are reported with 0 bytes. heard_
        // is kept, because start() anchors to it.
        returned.swap(blocks_);
        delivered_ = 0;
        for (const Block& block : returned) listener_->blockDone(block.tag, block.filled);
    }

    uint64_t position() override {
        catchUp(host::clockNow());
        // Lost frames do not count: after a second at 8000 Hz with no block queued, heard_ is 8000
        // higher and this is unchanged.
        return delivered_;
    }

    void close() override {
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        // Called with the lock released, since the thread may need it to finish its pass. closed_
        // is already set, so such a pass hears nothing more.
        thread_->stop();
        source_->close();
    }

    void update() override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (!closed_) catchUp(host::clockNow());
    }

  private:
    // The buffer belongs to whoever queued it and must stay valid until blockDone() reports its
    // tag.
    struct Block {
        BYTE* data;
        DWORD bytes;
        DWORD filled;
        void* tag;
    };

    uint64_t service(uint64_t now) {
        catchUp(now);
        if (closed_ || !running_ || blocks_.empty()) return ClockedThread::kNever;
        const Block& block = blocks_.front();
        // The thread sleeps until the front block is full: with 1000 bytes, 400 filled and 4 bytes
        // a frame, that is 150 frames after heard_. With nothing to fill it sleeps until queue()
        // or start() wakes it.
        return clock_.timeOf(heard_ + (block.bytes - block.filled) / format_.blockAlign);
    }

    // Hears what is due by `now` into the blocks, in order.
    void catchUp(uint64_t now) {
        // A listener may call queue(), stop() or reset() from blockDone(), and each comes back
        // here. The nested call returns at once, and the outer loop sees the change on its next
        // turn.
        if (servicing_ || closed_) return;
        servicing_ = true;
        while (running_) {
            const uint64_t due = clock_.framesAt(now);
            if (blocks_.empty()) {
                if (due > heard_) loseFrames(due - heard_);
                break;
            }
            Block& block = blocks_.front();
            const uint64_t room = (block.bytes - block.filled) / format_.blockAlign;
            // A block with less than a frame of room is finished without waiting: 10 bytes at 4 a
            // frame take two frames and are reported with 8 filled.
            if (room > 0) {
                if (due <= heard_) break;
                const uint64_t take = std::min(room, due - heard_);
                source_->produce(block.data + block.filled, take, format_);
                block.filled += static_cast<DWORD>(take * format_.blockAlign);
                heard_ += take;
                delivered_ += take;
                if (take < room) break;
            }
            // Copied out because pop_front() ends the reference; popping before the report keeps a
            // reset() inside it from returning the block twice.
            void* tag = block.tag;
            DWORD filled = block.filled;
            blocks_.pop_front();
            listener_->blockDone(tag, filled);
        }
        servicing_ = false;
    }

    void loseFrames(uint64_t frames) {
        source_->skip(frames, format_);
        heard_ += frames;
    }

    std::shared_ptr<MicrophoneSource> source_;
    const PcmFormat format_;
    BlockListener* const listener_;
    std::deque<Block> blocks_;
    RateClock clock_;
    uint64_t heard_ = 0;      // frames the microphone heard since the open
    uint64_t delivered_ = 0;  // of them, frames that went into blocks since the open or reset
    bool running_ = false;
    bool servicing_ = false;
    bool closed_ = false;
    std::unique_ptr<ClockedThread> thread_;
};

}  // namespace

std::shared_ptr<CaptureStream> openVirtualMicrophone(std::shared_ptr<MicrophoneSource> source,
                                                     const PcmFormat& format,
                                                     BlockListener* listener,
                                                     VirtualStreamRegistry& registry) {
    auto stream = std::make_shared<VirtualMicrophoneStream>(std::move(source), format, listener);
    // The registry holds the stream weakly, so it does not keep it alive. Nothing here calls
    // tryOpen(), yet the stream's close() frees the source, so the source must be claimed
    // beforehand.
    registry.add(stream);
    return stream;
}

}  // namespace host::audio
