// ALSA playback: queued blocks are written into the PCM as it has room, and a block is done
// when the PCM has played its last frame (frames written less the PCM's delay), so closing the
// device after the last done report loses no sound.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>
#include <vector>

#include "AlsaDevices.h"

namespace host::audio {
namespace {

// The longest the thread sleeps with blocks outstanding; also bounds a lost wake-up.
constexpr int kMaxSleepMs = 50;

class AlsaPlaybackStream final : public PlaybackStream {
  public:
    AlsaPlaybackStream(snd_pcm_t* pcm, const PcmFormat& format, BlockListener* listener)
        : pcm_(pcm), format_(format), listener_(listener) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        canPause_ = snd_pcm_hw_params_current(pcm_, hw) >= 0 && snd_pcm_hw_params_can_pause(hw);
        thread_ = std::thread([this] { run(); });
    }

    ~AlsaPlaybackStream() override { close(); }

    void queue(const BYTE* data, DWORD bytes, void* tag) override {
        const uint64_t frames = bytes / format_.blockAlign;
        queuedFrames_ += frames;
        blocks_.push_back(Block{data, bytes, 0, queuedFrames_, tag});
        wake_.wake();
    }

    void pause() override {
        if (paused_) return;
        paused_ = true;
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) return;
        if (canPause_ && snd_pcm_pause(pcm_, 1) >= 0) return;
        // No pause in this PCM: drop what it holds and write it again on restart.
        const uint64_t played = playedFrames();
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        rewindTo(played);
    }

    void restart() override {
        if (!paused_) return;
        paused_ = false;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED) snd_pcm_pause(pcm_, 0);
        wake_.wake();
    }

    void reset() override {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        std::deque<Block> returned;
        returned.swap(blocks_);
        queuedFrames_ = written_ = played_ = 0;
        // Blocks the listener queues from its reports count from the new start.
        for (const Block& block : returned) listener_->blockDone(block.tag, block.bytes);
        wake_.wake();
    }

    uint64_t position() override {
        completePlayed();
        return played_;
    }

    void close() override {
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (closed_) return;
            closed_ = true;
            wake_.wake();
        }
        if (thread_.joinable()) thread_.join();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }

  private:
    struct Block {
        const BYTE* data;
        DWORD bytes;
        DWORD written;
        uint64_t endFrame;  // in frames queued since the open or reset
        void* tag;
    };

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            int timeout = -1;
            bool waitForRoom = false;
            {
                std::lock_guard<std::recursive_mutex> guard(mutex_);
                if (closed_) return;
                if (!paused_) waitForRoom = writeMore();
                completePlayed();
                if (!blocks_.empty() && !paused_) {
                    const uint64_t left =
                        blocks_.front().endFrame - std::min(blocks_.front().endFrame, played_);
                    timeout = static_cast<int>(
                        std::clamp<uint64_t>(left * 1000 / format_.samplesPerSec, 1, kMaxSleepMs));
                }
                fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
                if (waitForRoom) {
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

    // Writes queued frames while the PCM has room; true when it filled up with more to write.
    bool writeMore() {
        for (Block& block : blocks_) {
            while (block.written + format_.blockAlign <= block.bytes) {
                const snd_pcm_uframes_t frames = (block.bytes - block.written) / format_.blockAlign;
                snd_pcm_sframes_t n = snd_pcm_writei(pcm_, block.data + block.written, frames);
                if (n == -EAGAIN) {
                    startIfPrepared();
                    return true;
                }
                if (n == -EPIPE || n == -ESTRPIPE) {
                    // Ran dry (or was suspended): everything written so far was played.
                    played_ = written_;
                    if (snd_pcm_prepare(pcm_) < 0) return fail();
                    continue;
                }
                if (n < 0) return fail();
                block.written += static_cast<DWORD>(n) * format_.blockAlign;
                written_ += static_cast<uint64_t>(n);
            }
        }
        startIfPrepared();
        return false;
    }

    void startIfPrepared() {
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && written_ > played_)
            snd_pcm_start(pcm_);
    }

    // A PCM that refuses to play: the queued blocks are given back rather than held forever.
    bool fail() {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        played_ = written_ = queuedFrames_;
        for (Block& block : blocks_) block.written = block.bytes;
        return false;
    }

    uint64_t playedFrames() {
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP) return written_;
        if (snd_pcm_delay(pcm_, &delay) < 0) return played_;
        const uint64_t inFlight =
            std::min<uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0), written_);
        return std::max(played_, written_ - inFlight);
    }

    // Reports, in order, the blocks whose last frame has been played.
    void completePlayed() {
        if (reporting_) return;
        reporting_ = true;
        played_ = std::max(played_, playedFrames());
        while (!blocks_.empty() && blocks_.front().endFrame <= played_ &&
               blocks_.front().written + format_.blockAlign > blocks_.front().bytes) {
            Block block = blocks_.front();
            blocks_.pop_front();
            listener_->blockDone(block.tag, block.bytes);
        }
        reporting_ = false;
    }

    // After a drop: the frames from `played` on are written again.
    void rewindTo(uint64_t played) {
        played_ = written_ = played;
        for (Block& block : blocks_) {
            const uint64_t frames = block.bytes / format_.blockAlign;
            const uint64_t start = block.endFrame - frames;
            const uint64_t done = played > start ? std::min(frames, played - start) : 0;
            block.written = static_cast<DWORD>(done * format_.blockAlign);
        }
    }

    snd_pcm_t* const pcm_;
    const PcmFormat format_;
    BlockListener* const listener_;
    bool canPause_ = false;
    std::deque<Block> blocks_;
    uint64_t queuedFrames_ = 0;
    uint64_t written_ = 0;
    uint64_t played_ = 0;
    bool paused_ = false;
    bool reporting_ = false;
    bool closed_ = false;
    WakeFd wake_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<PlaybackStream> makeAlsaPlayback(snd_pcm_t* pcm, const PcmFormat& format,
                                                 BlockListener* listener) {
    return std::make_shared<AlsaPlaybackStream>(pcm, format, listener);
}

}  // namespace host::audio
