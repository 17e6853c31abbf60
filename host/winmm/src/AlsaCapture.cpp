// ALSA capture: while started, the PCM's frames are read into the queued blocks in order; a full
// block is reported.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>
#include <vector>

#include "AlsaDevices.h"

namespace host::audio {
namespace {

// The stream's own thread and its callers meet in readAvailable, which moves waiting frames into
// the front block and hands finished blocks to the listener. The thread runs it on each pass of
// its loop; stop, reset and position run it first, so that they take in what the PCM already
// holds. The thread sleeps without limit unless capture is running with blocks queued, so queue,
// start and close wake it after changing that state.
constexpr int kMaxSleepMs = 50;

class AlsaCaptureStream final : public CaptureStream {
  public:
    AlsaCaptureStream(snd_pcm_t* pcm, const PcmFormat& format, BlockListener* listener,
                      std::function<void()> onClose)
        : pcm_(pcm), format_(format), listener_(listener), onClose_(std::move(onClose)) {
        // Started in the constructor body, when the members run() uses are already built.
        thread_ = std::thread([this] { run(); });
    }

    ~AlsaCaptureStream() override { close(); }

    void queue(BYTE* data, DWORD bytes, void* tag) override {
        blocks_.push_back(Block{data, bytes, 0, tag});
        wake_.wake();
    }

    void start() override {
        if (running_) return;
        running_ = true;
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(pcm_);
        snd_pcm_start(pcm_);
        wake_.wake();
    }

    void stop() override {
        if (!running_) return;
        // The drop below discards what the PCM still holds, so it is read out first.
        readAvailable();
        running_ = false;
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        // A partly filled block goes back with the bytes it has; untouched blocks stay queued for
        // the next start.
        if (!blocks_.empty() && blocks_.front().filled > 0) {
            Block block = blocks_.front();
            blocks_.pop_front();
            listener_->blockDone(block.tag, block.filled);
        }
    }

    void reset() override {
        readAvailable();
        running_ = false;
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        std::deque<Block> returned;
        // The queue is emptied before the reports, so a block queued again from blockDone is not
        // returned by this same loop.
        returned.swap(blocks_);
        delivered_ = 0;
        for (const Block& block : returned) listener_->blockDone(block.tag, block.filled);
    }

    uint64_t position() override {
        readAvailable();
        return delivered_;
    }

    void close() override {
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (closed_) return;
            closed_ = true;
            wake_.wake();
        }
        // Joined with the guard released, because run() needs the mutex to see closed_. The caller
        // must therefore not hold the mutex or be the stream's own thread. The PCM is closed after
        // the join, as the thread uses it until then.
        if (thread_.joinable()) thread_.join();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        if (onClose_) onClose_();
    }

  private:
    struct Block {
        BYTE* data;
        DWORD bytes;
        DWORD filled;
        void* tag;
    };

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard<std::recursive_mutex> guard(mutex_);
                if (closed_) return;
                fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
                readAvailable();
                if (running_ && !blocks_.empty()) {
                    // Caps the wait, so the PCM is read again after about 50 ms even if no
                    // descriptor becomes ready.
                    timeout = kMaxSleepMs;
                    int n = snd_pcm_poll_descriptors_count(pcm_);
                    if (n > 0) {
                        fds.resize(1 + n);
                        snd_pcm_poll_descriptors(pcm_, fds.data() + 1, n);
                    }
                }
            }
            ::poll(fds.data(), fds.size(), timeout);
            wake_.clear();
        }
    }

    // Reads what the PCM holds now into the blocks, reporting each one that fills. With no block
    // queued nothing is read and the PCM overruns, which loses those frames as it should.
    void readAvailable() {
        // The mutex is recursive, so a listener can call back into the stream from blockDone; this
        // keeps such a call from starting a second read inside the first. The loop tests running_
        // each round because that call may have stopped capture.
        if (reading_ || !running_) return;
        reading_ = true;
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail == -EPIPE || avail == -ESTRPIPE) {
            recover();
            avail = snd_pcm_avail_update(pcm_);
        }
        while (running_ && avail > 0 && !blocks_.empty()) {
            Block& block = blocks_.front();
            // Whole frames only: 4410 bytes with 4-byte frames have room for 1102, and the block
            // is done at 4408 bytes. A block shorter than one frame goes back with 0 bytes.
            const snd_pcm_uframes_t room = (block.bytes - block.filled) / format_.blockAlign;
            if (room == 0) {
                finishFront();
                continue;
            }
            snd_pcm_sframes_t n = snd_pcm_readi(
                pcm_, block.data + block.filled,
                std::min<snd_pcm_uframes_t>(room, static_cast<snd_pcm_uframes_t>(avail)));
            if (n == -EPIPE || n == -ESTRPIPE) {
                recover();
                break;
            }
            if (n <= 0) break;
            avail -= n;
            block.filled += static_cast<DWORD>(n) * format_.blockAlign;
            delivered_ += static_cast<uint64_t>(n);
            if (block.filled + format_.blockAlign > block.bytes) finishFront();
        }
        reading_ = false;
    }

    // After an overrun: what was lost is lost; capture goes on from now.
    void recover() {
        if (snd_pcm_prepare(pcm_) >= 0) snd_pcm_start(pcm_);
    }

    void finishFront() {
        Block block = blocks_.front();
        blocks_.pop_front();
        listener_->blockDone(block.tag, block.filled);
    }

    snd_pcm_t* const pcm_;
    const PcmFormat format_;
    BlockListener* const listener_;
    std::function<void()> onClose_;
    std::deque<Block> blocks_;
    // Counted in frames since the last reset; stop keeps the count, and frames lost in an overrun
    // are not in it.
    uint64_t delivered_ = 0;
    bool running_ = false;
    bool reading_ = false;
    bool closed_ = false;
    WakeFd wake_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<CaptureStream> makeAlsaCapture(snd_pcm_t* pcm, const PcmFormat& format,
                                               BlockListener* listener,
                                               std::function<void()> onClose) {
    return std::make_shared<AlsaCaptureStream>(pcm, format, listener, std::move(onClose));
}

}  // namespace host::audio
