// The one way callers' commands reach an edit-mode movie's player thread: a queue per player,
// taken in order by that thread, which applies each command and reports its result.
#pragma once

#include <host/kernel.h>
#include <krvid10n.h>

#include <functional>
#include <memory>

namespace kmm {

enum class CommandKind {
    Play,        // value: the notification to report (-1 none); plays from currentFrame, rewinding
    Resume,      // plays on from a pause, reporting MMN_RESUME; nothing unless paused
    Stop,        // value: the notification (-1 none); nothing unless playing
    WindowStop,  // the video window's own stop: value as Stop, acts in every state
    Pause,       // nothing unless playing
    Seek,        // value: the frame to stand on
    Rate,        // rate: the factor of the first video rate
    Clip,        // value, value2: first frame and end frame of the clip
    Quit,        // stops if playing, then the player ends
    Edit,        // edit: changes the streams; a playing movie stops first (MMN_STOP)
};

struct Command {
    CommandKind kind;
    int32_t value = 0;
    int32_t value2 = 0;
    double rate = 0;
    std::function<int32_t()> edit = nullptr;  // Edit only
};

class PlayerChannel;
struct CommandDone;

// Queues `command` for the handle's player. With `wait`, a caller on another thread waits until
// the player has applied it (serving messages sent to its windows meanwhile) and gets its
// result; a caller on the player thread itself (inside a notification callback) never waits:
// the command is applied once the current one is done, and the call returns RC_OK. Without
// `wait` the call returns RC_OK once the command is queued. RC_INVALID_PARAM when the handle
// has no player (or its player is ending). Any thread may call it.
int32_t submitCommand(MovieHandle* handle, const Command& command, bool wait);

// Runs `edit` on the movie's player thread and returns its result: a playing movie stops first
// exactly as K_MMStop stops it (MMN_STOP), and the player reads no stream while `edit` changes
// them. Called on the player thread itself (from a notification callback) the edit is made at
// once, and a playing movie stops once the callback has returned. Any thread may call it.
int32_t editOnPlayer(MovieHandle* handle, std::function<int32_t()> edit);

// Waits for `object` and, meanwhile, handles the messages that other threads send to the
// calling thread's windows, so that a player sending to them is never blocked by the wait.
void waitServingMessages(HANDLE object);

// ---- the player's side ----

// Made by the loading thread before the player starts; registered under the player's id.
std::shared_ptr<PlayerChannel> makePlayerChannel();
void registerPlayerChannel(DWORD playerThreadId, const std::shared_ptr<PlayerChannel>& channel,
                           HANDLE thread);
// The channel of a player, or null.
std::shared_ptr<PlayerChannel> findPlayerChannel(DWORD playerThreadId);
// Takes the channel out of the registry; its thread handle goes to the caller (null when none
// was kept). Later submissions for that player fail.
HANDLE unregisterPlayerChannel(DWORD playerThreadId);

class PlayerChannel {
  public:
    PlayerChannel();
    ~PlayerChannel();
    PlayerChannel(const PlayerChannel&) = delete;
    PlayerChannel& operator=(const PlayerChannel&) = delete;

    // Signalled whenever a command is queued; the player waits on it with its message queue.
    HANDLE wakeEvent() const { return wake_; }
    // The next command in order, with the event to set once it is applied (null when nobody
    // waits). False when the queue is empty.
    bool take(Command& command, std::shared_ptr<CommandDone>& done);
    // Hands a result to the waiting caller.
    static void finish(const std::shared_ptr<CommandDone>& done, int32_t result);
    // Refuses every later command and answers those still queued with RC_INVALID_PARAM.
    void close();
    bool closed();
    // The first call for this player true, every later one false: one free releases the movie.
    bool beginFree();

    // Queues; false when closed.
    bool put(const Command& command, const std::shared_ptr<CommandDone>& done);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    HANDLE wake_;
};

}  // namespace kmm
