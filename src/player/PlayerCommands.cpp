// The player's command queue and the registry that finds a player's queue by its thread id.
#include "player/PlayerCommands.h"

#include <host/user.h>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "frame/SharedFields.h"
#include "player/VideoWindowData.h"

namespace kmm {

// Shared by the waiting caller and the queue entry, so whichever lets go last closes the event,
// and neither can signal or read freed memory.
struct CommandDone {
    HANDLE event = nullptr;  // manual reset, set once the result is written
    int32_t result = RC_INVALID_PARAM;
    ~CommandDone() {
        if (event) CloseHandle(event);
    }
};

// The mutex guards the queue and both flags. Neither flag is ever set back to false.
struct PlayerChannel::Impl {
    std::mutex mutex;
    struct Entry {
        Command command;
        std::shared_ptr<CommandDone> done;
    };
    std::deque<Entry> queue;
    bool closed = false;
    bool freeing = false;
};

PlayerChannel::PlayerChannel()
    : impl_(std::make_unique<Impl>()), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

PlayerChannel::~PlayerChannel() {
    close();
    if (wake_) CloseHandle(wake_);
}

// The closed check and the push share one lock, so a command is either refused here or still
// queued for close() to answer; no waiter is left behind.
bool PlayerChannel::put(const Command& command, const std::shared_ptr<CommandDone>& done) {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        if (impl_->closed) return false;
        impl_->queue.push_back(Impl::Entry{command, done});
    }
    // The event resets itself on one wait, so three quick puts may wake the player only once. It
    // must therefore call take() until that returns false. A signal set before the player sleeps
    // is kept.
    if (wake_) SetEvent(wake_);
    return true;
}

bool PlayerChannel::take(Command& command, std::shared_ptr<CommandDone>& done) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (impl_->queue.empty()) return false;
    command = impl_->queue.front().command;
    done = std::move(impl_->queue.front().done);
    impl_->queue.pop_front();
    return true;
}

void PlayerChannel::finish(const std::shared_ptr<CommandDone>& done, int32_t result) {
    if (!done) return;
    done->result = result;
    SetEvent(done->event);  // the event's release and the waiter's acquire order the result
}

// May be called repeatedly: a later call finds the queue empty. The entries are swapped out under
// the lock and answered after it is released.
void PlayerChannel::close() {
    std::deque<Impl::Entry> left;
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        impl_->closed = true;
        left.swap(impl_->queue);
    }
    for (auto& entry : left) finish(entry.done, RC_INVALID_PARAM);
}

bool PlayerChannel::closed() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->closed;
}

// Test and set happen under one lock, so of two threads freeing the same movie exactly one gets
// true.
bool PlayerChannel::beginFree() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (impl_->freeing) return false;
    impl_->freeing = true;
    return true;
}

namespace {

// Holds the thread handle without closing it; whoever unregisters the player takes it over.
struct Registered {
    std::shared_ptr<PlayerChannel> channel;
    HANDLE thread;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<DWORD, Registered>& registry() {
    static auto* players = new std::unordered_map<DWORD, Registered>;  // outlives every player
    return *players;
}

}  // namespace

// The constructor cannot report a failed CreateEventA, so it is checked here. Without the event, a
// stopped player would sleep through queued commands.
std::shared_ptr<PlayerChannel> makePlayerChannel() {
    auto channel = std::make_shared<PlayerChannel>();
    if (!channel->wakeEvent()) return nullptr;
    return channel;
}

void registerPlayerChannel(DWORD playerThreadId, const std::shared_ptr<PlayerChannel>& channel,
                           HANDLE thread) {
    std::lock_guard<std::mutex> guard(registryMutex());
    registry()[playerThreadId] = Registered{channel, thread};
}

// Returns a shared reference, so the channel outlives its removal from the registry while a caller
// still uses it; put() then refuses once it is closed.
std::shared_ptr<PlayerChannel> findPlayerChannel(DWORD playerThreadId) {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto found = registry().find(playerThreadId);
    return found == registry().end() ? nullptr : found->second.channel;
}

// Removal happens under the lock, so a second call for the same id gets null and the handle is
// handed over only once.
HANDLE unregisterPlayerChannel(DWORD playerThreadId) {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto found = registry().find(playerThreadId);
    if (found == registry().end()) return nullptr;
    HANDLE thread = found->second.thread;
    registry().erase(found);
    return thread;
}

void waitServingMessages(HANDLE object) {
    for (;;) {
        DWORD result = MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0) return;
        if (result != WAIT_OBJECT_0 + 1) {
            // A thread without a message queue has no windows to be sent to.
            WaitForSingleObject(object, INFINITE);
            return;
        }
        MSG msg;
        // Peeking is what delivers the sent messages to their window procedures. With these flags
        // posted messages stay queued for the thread's own loop.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

int32_t submitCommand(MovieHandle* handle, const Command& command, bool wait) {
    const DWORD player = handle->playerThreadId;
    std::shared_ptr<PlayerChannel> channel = player ? findPlayerChannel(player) : nullptr;
    if (!channel) return RC_INVALID_PARAM;
    // The player waiting for itself would never return to its queue, so on its own thread the
    // command is queued without a waiter.
    if (!wait || GetCurrentThreadId() == player)
        return channel->put(command, nullptr) ? RC_OK : RC_INVALID_PARAM;
    auto done = std::make_shared<CommandDone>();
    done->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!done->event) return RC_NO_MEMORY;
    if (!channel->put(command, done)) return RC_INVALID_PARAM;
    waitServingMessages(done->event);
    return done->result;
}

int32_t editOnPlayer(MovieHandle* handle, std::function<int32_t()> edit) {
    // Whatever the edit throws (memory running out) ends as a result, never on the player.
    auto guarded = [edit = std::move(edit)]() -> int32_t {
        // An exception leaving the edit on the player thread would end the process, and the
        // waiting caller would get no answer.
        try {
            return edit();
        } catch (...) {
            return RC_NO_MEMORY;
        }
    };
    if (handle->playerThreadId && GetCurrentThreadId() == handle->playerThreadId) {
        // Inside a notification: this thread is the player, so nothing reads meanwhile. The
        // stop follows the transition that reported.
        if (sharedRead(handle->playState) == PS_PLAYING)
            playerWindowRequest(Command{CommandKind::Stop, MMN_STOP});
        // During a transition the stop requested above is only queued, so the edit runs before it.
        return guarded();
    }
    Command command{CommandKind::Edit};
    command.edit = std::move(guarded);
    return submitCommand(handle, command, true);
}

}  // namespace kmm
