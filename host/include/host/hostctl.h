// The host's control extension: what a person or the desktop would do, for tests and kmm.
// The library never includes this header.
#pragma once

#include <host/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- clock -------------------------------------------------------------------------------------
// In manual mode the host clock stands still until HostAdvanceClock moves it; every wait with a
// time-out, Sleep and tick count follows it. Switching back continues from the manual value.
void HostSetManualClock(BOOL manual);
BOOL HostIsManualClock(void);
void HostAdvanceClock(DWORD milliseconds);
// Threads now blocked in a wait with a time-out (to know that a thread has reached its wait
// before the test moves the clock).
DWORD HostTimedWaiterCount(void);
// Waits, up to `realTimeoutMs` of real time, until the thread sleeps in a wait that nothing has
// woken since: it has handled its messages and signals and done the work they caused. Returns
// FALSE on time-out. Use after HostAdvanceClock or a post to know the thread has caught up.
BOOL HostWaitForThreadIdle(DWORD threadId, DWORD realTimeoutMs);

// ---- desktop and windows -----------------------------------------------------------------------
// Desktop size in pixels; 1920 x 1080 until set.
void HostSetDesktopSize(int width, int height);

// Copies the window's client area as the desktop shows it (the window's own pixels with its
// visible child windows drawn over them), 32-bit 0x00RRGGBB, top row first, `width` pixels per
// row. `pixels` may be null to ask for the size. Returns FALSE for a window that does not exist.
BOOL HostGetClientPixels(HWND window, DWORD* pixels, int* width, int* height);
// One pixel of the same picture; 0xFFFFFFFF outside the client area or for no window.
DWORD HostGetClientPixel(HWND window, int x, int y);

// Input as the desktop delivers it: posted to the window's queue with the window's thread's
// message order, coordinates in the window's client area.
#define HOST_MOUSE_MOVE 0
#define HOST_MOUSE_LEFT_DOWN 1
#define HOST_MOUSE_LEFT_UP 2
#define HOST_MOUSE_RIGHT_DOWN 3
#define HOST_MOUSE_RIGHT_UP 4
#define HOST_MOUSE_LEFT_DOUBLE 5
BOOL HostSendMouse(HWND window, int action, int x, int y);
// Key down, a character message through TranslateMessage when the key makes one, key up.
BOOL HostSendKey(HWND window, UINT virtualKey, BOOL down);

// ---- desktop presenter ---------------------------------------------------------------------
// With the X11 presenter every visible top-level window also appears as a real X window on the
// display named by DISPLAY: its client pixels (only what changed is sent), its caption as the
// title, moves and resizes both ways, and the X window's input and close button coming back as
// the window's messages. The environment variable KRHOST_PRESENT=x11 asks for it at the first
// window change. Without it the window system stays in-process. Any thread may call these.
#define HOST_PRESENT_NONE 0
#define HOST_PRESENT_X11 1
// Results of HostSetPresenter.
#define HOST_PRESENT_OK 0
#define HOST_PRESENT_NO_DISPLAY 1      // DISPLAY is not set
#define HOST_PRESENT_CANNOT_CONNECT 2  // the X server named by DISPLAY does not answer
#define HOST_PRESENT_UNSUPPORTED 3     // its screen is not 24/32-bit true colour
#define HOST_PRESENT_BAD_KIND 4        // neither HOST_PRESENT_NONE nor HOST_PRESENT_X11
// HOST_PRESENT_NONE takes the X windows away (the host windows stay). On any failure nothing
// changes: the presenter in use, if any, stays.
int HostSetPresenter(int presenter);
// HOST_PRESENT_X11 while X windows are shown (it falls back to NONE when the server goes away).
int HostGetPresenter(void);
// Waits, up to `realTimeoutMs` of real time, until everything windows did before the call has
// reached the X server and what the server had for the presenter (input, resizes, close) has been
// handed to the windows' queues. Serves messages sent to the calling thread meanwhile. FALSE on
// time-out or with no presenter.
BOOL HostPresenterSync(DWORD realTimeoutMs);
// The X window that shows a top-level window; 0 when none does.
DWORD HostPresenterWindow(HWND window);
// Shared-memory images (when the server offers MIT-SHM) or plain PutImage; returns whether
// shared memory is in use now.
BOOL HostPresenterUseSharedMemory(BOOL use);
// Images sent so far, with their pixels, and the processor time of the presenter's thread.
typedef struct HostPresenterStats {
    ULONGLONG images;
    ULONGLONG pixels;
    ULONGLONG threadCpuNs;
} HostPresenterStats;
BOOL HostGetPresenterStats(HostPresenterStats* stats);

// ---- audio -------------------------------------------------------------------------------------
// Which devices stand behind wave output and input, the auxiliary devices and the mixer:
// none at all, the virtual devices (a speaker, a microphone, a CD auxiliary device and a mixer,
// on the host clock), or ALSA (the default card's playback, capture and playback volume).
// HOST_AUDIO_AUTO, the default, takes ALSA when its default playback device opens, else the
// virtual devices.
#define HOST_AUDIO_NONE 0
#define HOST_AUDIO_VIRTUAL 1
#define HOST_AUDIO_ALSA 2
#define HOST_AUDIO_AUTO 3
// Makes a fresh set of devices of that kind (virtual: nothing played or fed, mixer at full volume,
// a stereo wave-out line) and returns the kind now in use (HOST_AUDIO_NONE, _VIRTUAL or _ALSA; with
// HOST_AUDIO_ALSA it is ALSA even when no ALSA device opens). An unknown value changes nothing
// and returns -1. Devices open at the time stay on the devices they were opened on.
int HostSetAudioBackend(int backend);
int HostGetAudioBackend(void);

// Brings the virtual devices up to the host clock now: every buffer that is due is returned, its
// notification posted or called, before this returns. The devices also do this by themselves
// on their own threads; this makes a test's next step deterministic after HostAdvanceClock.
void HostAudioUpdate(void);

// The virtual speaker: the bytes it played since it was last opened, in the format it was opened
// with, as they were written to it (mixer settings do not change them); up to 64 MiB are kept.
DWORD HostGetSpeakerPlayedSize(void);
DWORD HostGetSpeakerPlayed(void* bytes, DWORD offset, DWORD count);
// FALSE when the speaker was never opened. Float formats are reported as WAVE_FORMAT_IEEE_FLOAT.
struct tWAVEFORMATEX;
BOOL HostGetSpeakerFormat(struct tWAVEFORMATEX* format);
// Times the speaker ran dry while sound was due and more sound came later, since it was opened.
DWORD HostGetSpeakerUnderruns(void);
BOOL HostIsSpeakerOpen(void);
// The speaker takes any number of streams at once (each movie playing sound opens its own).
// Each open takes the first free record; stream 0 is the one the functions above report.
DWORD HostGetSpeakerStreamCount(void);
DWORD HostGetSpeakerStreamPlayedSize(DWORD stream);
DWORD HostGetSpeakerStreamPlayed(DWORD stream, void* bytes, DWORD offset, DWORD count);
// Makes the speaker report its position this many milliseconds ahead of what it has played,
// as a device whose own clock runs ahead of the host's; 0 (the default) reports it exactly.
BOOL HostSetSpeakerPositionLead(DWORD milliseconds);
// What the virtual speaker and microphone take, as a sound card that plays only some formats:
// at most `maxChannels` channels and `maxBits` bits per sample, IEEE float only when
// `takesFloat`. Others are refused with WAVERR_BADFORMAT (the wave mapper then converts). A fresh
// backend takes every linear format; 0 for both numbers restores that.
BOOL HostSetVirtualDeviceFormats(DWORD maxChannels, DWORD maxBits, BOOL takesFloat);

// The virtual microphone hears the fed bytes first (taken in the format it is opened with, in
// the order fed), then a tone on every channel, or silence when the frequency or amplitude is 0.
// Amplitude in 16-bit units, 0 .. 32767.
BOOL HostFeedMicrophone(const void* bytes, DWORD count);
BOOL HostSetMicrophoneTone(DWORD frequencyHz, DWORD amplitude);
BOOL HostIsMicrophoneOpen(void);

// The virtual mixer's wave-out source line as mono (1) or stereo (2) channels.
BOOL HostSetWaveOutLineChannels(DWORD channels);

// ---- registry ----------------------------------------------------------------------------------
// The subtree at `path` below `root` (a root or an open key) as text: each key as a line
// "[path]" (path as given, then the names below it joined by backslashes), followed by its
// values in order of first setting, one a line: @="text" for the default value, "name"="text"
// for strings, "name"=dword:0000002a, "name"=hex(type):01,02 for other types; then its subkeys in
// name order. Returns the dump's length without the terminating zero, 0 when the key does not
// exist; writes at most `size` - 1 characters and a zero. Any thread.
DWORD HostRegistryDump(HKEY root, const char* path, char* out, DWORD size);

#ifdef __cplusplus
}
#endif
