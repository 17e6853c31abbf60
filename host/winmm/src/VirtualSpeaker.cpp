// The virtual speaker: plays queued blocks at the real rate of their format on the host clock.
//
// Nothing is played ahead of the clock: the frames due are worked out from the clock whenever
// the speaker is asked (position, queue, pause, reset) and whenever its thread wakes at the time
// the block in front ends, so in manual mode a block is done exactly when the clock has moved
// past its last frame. When the queue runs dry while frames are due, the speaker waits for the
// next block; that gap is an underrun.
#include <host/kobject.h>

#include <algorithm>
#include <deque>

#include "ClockedThread.h"
#include "RateClock.h"
#include "VirtualDevices.h"

namespace host::audio {

// ---- the record
// -----------------------------------------------------------------------------------
bool SpeakerRecord::tryOpen(const PcmFormat& format) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (open_) return false;
    open_ = true;
    haveFormat_ = true;
    format_ = format;
    bytes_.clear();
    underruns_ = 0;
    return true;
}

void SpeakerRecord::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
}

bool SpeakerRecord::isOpen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_;
}

void SpeakerRecord::append(const BYTE* bytes, size_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t room = kMaxKept - std::min(kMaxKept, bytes_.size());
    bytes_.insert(bytes_.end(), bytes, bytes + std::min(room, count));
}

void SpeakerRecord::countUnderrun() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++underruns_;
}

size_t SpeakerRecord::size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_.size();
}

size_t SpeakerRecord::copy(void* out, size_t offset, size_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (offset >= bytes_.size()) return 0;
    size_t n = std::min(count, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), n, static_cast<BYTE*>(out));
    return n;
}

bool SpeakerRecord::format(PcmFormat& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (haveFormat_) out = format_;
    return haveFormat_;
}

DWORD SpeakerRecord::underruns() {
    std::lock_guard<std::mutex> guard(mutex_);
    return underruns_;
}

void SpeakerRecord::setPositionLead(DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    positionLeadMs_ = milliseconds;
}

DWORD SpeakerRecord::positionLead() {
    std::lock_guard<std::mutex> guard(mutex_);
    return positionLeadMs_;
}

// ---- the stream
// -----------------------------------------------------------------------------------
namespace {

class VirtualSpeakerStream final : public PlaybackStream, public VirtualStream {
  public:
    VirtualSpeakerStream(std::shared_ptr<SpeakerRecord> record, const PcmFormat& format,
                         BlockListener* listener)
        : record_(std::move(record)), format_(format), listener_(listener) {
        clock_.rate = format.samplesPerSec;
        clock_.anchor(host::clockNow(), 0);
        thread_ =
            std::make_unique<ClockedThread>(mutex_, [this](uint64_t now) { return service(now); });
    }

    ~VirtualSpeakerStream() override { close(); }

    void queue(const BYTE* data, DWORD bytes, void* tag) override {
        const uint64_t now = host::clockNow();
        catchUp(now);
        blocks_.push_back(Block{data, bytes, 0, tag});
        if (servicing_) return;  // queued from a done report: the running pass plays it on
        if (run_ == Run::Starved) record_->countUnderrun();
        if (run_ == Run::Idle || run_ == Run::Starved) {
            clock_.anchor(now, played_);
            run_ = Run::Playing;
        }
        thread_->wake();
    }

    void pause() override {
        catchUp(host::clockNow());
        run_ = Run::Paused;
    }

    void restart() override {
        if (run_ != Run::Paused) return;
        clock_.anchor(host::clockNow(), played_);
        run_ = blocks_.empty() ? Run::Idle : Run::Playing;
        thread_->wake();
    }

    void reset() override {
        const uint64_t now = host::clockNow();
        catchUp(now);
        std::deque<Block> returned;
        returned.swap(blocks_);
        played_ = 0;
        clock_.anchor(now, 0);
        // A paused device stays paused; otherwise it waits for the next block.
        if (run_ != Run::Paused) run_ = Run::Idle;
        for (const Block& block : returned) listener_->blockDone(block.tag, block.bytes);
        thread_->wake();
    }

    uint64_t position() override {
        catchUp(host::clockNow());
        uint64_t lead = uint64_t{record_->positionLead()} * format_.samplesPerSec / 1000;
        return played_ + lead;
    }

    void close() override {
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        thread_->stop();
        record_->close();
    }

    void update() override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (!closed_) catchUp(host::clockNow());
    }

  private:
    enum class Run { Idle, Playing, Starved, Paused };

    struct Block {
        const BYTE* data;
        DWORD bytes;
        DWORD offset;
        void* tag;
    };

    uint64_t service(uint64_t now) {
        catchUp(now);
        return nextDeadline();
    }

    // Plays what is due by `now`. A listener that queues, pauses or resets from inside a done
    // report changes the state this loop reads afresh on every turn.
    void catchUp(uint64_t now) {
        if (servicing_ || closed_) return;
        servicing_ = true;
        while (run_ == Run::Playing) {
            if (blocks_.empty()) {
                if (clock_.framesAt(now) > played_) run_ = Run::Starved;
                break;
            }
            Block& block = blocks_.front();
            const uint64_t left = (block.bytes - block.offset) / format_.blockAlign;
            if (left > 0) {
                const uint64_t due = clock_.framesAt(now);
                if (due <= played_) break;
                const uint64_t take = std::min(left, due - played_);
                const DWORD takeBytes = static_cast<DWORD>(take * format_.blockAlign);
                record_->append(block.data + block.offset, takeBytes);
                block.offset += takeBytes;
                played_ += take;
                if (take < left) break;
            }
            // Less than a frame left: the block is done (a trailing part frame is not played).
            void* tag = block.tag;
            DWORD bytes = block.bytes;
            blocks_.pop_front();
            listener_->blockDone(tag, bytes);
        }
        servicing_ = false;
    }

    uint64_t nextDeadline() const {
        if (closed_ || run_ != Run::Playing || blocks_.empty()) return ClockedThread::kNever;
        const Block& block = blocks_.front();
        const uint64_t left = (block.bytes - block.offset) / format_.blockAlign;
        return clock_.timeOf(played_ + left);
    }

    std::shared_ptr<SpeakerRecord> record_;
    const PcmFormat format_;
    BlockListener* const listener_;
    std::deque<Block> blocks_;
    RateClock clock_;
    uint64_t played_ = 0;
    Run run_ = Run::Idle;
    bool servicing_ = false;
    bool closed_ = false;
    std::unique_ptr<ClockedThread> thread_;
};

}  // namespace

std::shared_ptr<PlaybackStream> openVirtualSpeaker(std::shared_ptr<SpeakerRecord> record,
                                                   const PcmFormat& format, BlockListener* listener,
                                                   VirtualStreamRegistry& registry) {
    auto stream = std::make_shared<VirtualSpeakerStream>(std::move(record), format, listener);
    registry.add(stream);
    return stream;
}

}  // namespace host::audio
