// KRVID10N: the multimedia library of the imaging toolkit.
//
// A caller opens a movie or sound file (or a movie held in memory) in a MovieHandle it allocates
// itself, shows it in a window, plays, pauses, stops and seeks it, changes its rate, volume and
// balance, grabs frames as toolkit bitmaps, records sound, edits the video and audio streams of
// an AVI movie frame by frame, moves movies through the clipboard, builds movies from bitmap
// lists and saves them with chosen compressors.
//
// A handle is open in one of two modes: graph mode (a filter graph renders the movie) or edit
// mode (the movie's streams are editable and a player thread of the library shows them).
//
// Result convention: every K_MM function returns a signed 32-bit integer, 1 for success, 0 for
// a failure without a more specific cause and a negative RC_ code naming the cause otherwise.
// No exception leaves the library. Callbacks run synchronously on the thread that reports.
//
// Usable from C (C11) and C++.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
// The host's WCHAR is char16_t, a keyword in C++ but a library type in C.
#include <uchar.h>
#endif

#include <host/com.h>
#include <host/types.h>

// The library is built with hidden visibility; only what is marked here leaves it.
#define KMM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KMM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KMM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// The toolkit's imaging kernel owns these: a 136-byte bitmap record the caller allocates and the
// kernel fills, and an opaque ordered list of bitmaps.
struct KrBitmap;
struct KrBitmapList;

// ---------------------------------------------------------------------------------------------
// The handle record
// ---------------------------------------------------------------------------------------------

// 29 fields in a fixed order. 32-bit fields stay 32-bit; pointers, interfaces and handles are
// pointer-sized, so on x86-64 the record is 160 bytes with two 4-byte holes of natural
// alignment (before videoWnd and before streams). Interfaces of the filter graph and the AVI
// layer are held as untyped pointers here; the library casts them to the host's interfaces.
typedef struct MovieHandle {
    void* graphBuilder;  // graph: the filter graph (IGraphBuilder); edit: null
    union {
        void* mediaControl;  // graph: IMediaControl of the graph
        void* aviFile;       // edit: the AVI file (PAVIFILE)
    };
    void* videoWindow;          // graph: IVideoWindow of the graph
    void* memorySource;         // graph: the memory source filter of a movie loaded from memory
    uint32_t reserved;          // never used
    int32_t width;              // video width in pixels (0 no video; -1 for a new empty movie)
    int32_t height;             // video height in pixels
    int32_t mode;               // 0 graph mode, 1 edit mode
    int32_t length;             // duration: frames with video, else milliseconds or samples
    uint32_t flags;             // MH_OPEN, MH_TEMPFILE
    char* tempFileName;         // temporary file the handle owns (with MH_TEMPFILE)
    int32_t firstVideoStream;   // edit: index of the first video stream, -1 none
    int32_t firstAudioStream;   // edit: index of the first audio stream, -1 none
    int32_t activeVideoStream;  // edit: the video stream played and edited; graph: shown window
    int32_t activeAudioStream;  // edit: the audio stream played, -1 none
    int32_t firstTextStream;    // edit: index of the first text stream, -1 none
    int32_t framesPerSecond;    // edit: whole frames per second of the first video stream
    int32_t clipStart;          // first position of the play range
    int32_t clipEnd;            // edit: end of the play range, exclusive
    int32_t currentFrame;       // edit: the frame shown and where playback starts
    uint32_t baseRate;          // edit: the first video stream's rate as first seen
    int32_t timeFormat;         // edit: TF_FRAMES or TF_MILLISECONDS for caller positions
    int32_t streamCount;        // edit: entries in streams
    int32_t playState;          // edit: PS_PLAYING, PS_STOPPED or PS_PAUSED; 0 when cleared
    HWND videoWnd;              // edit: the player thread's video window
    HWND messageWnd;            // edit: receives the video window's mouse and keyboard input
    HANDLE threadDoneEvent;     // edit: signalled by the player thread as it ends
    uint32_t playerThreadId;    // edit: the player thread, target of PTM_ messages
    void** streams;             // edit: the editable streams (PAVISTREAM), in file order
} MovieHandle;

#if defined(__x86_64__)
KMM_STATIC_ASSERT(sizeof(MovieHandle) == 160, "MovieHandle size");
KMM_STATIC_ASSERT(offsetof(MovieHandle, graphBuilder) == 0, "graphBuilder");
KMM_STATIC_ASSERT(offsetof(MovieHandle, mediaControl) == 8, "mediaControl");
KMM_STATIC_ASSERT(offsetof(MovieHandle, aviFile) == 8, "aviFile");
KMM_STATIC_ASSERT(offsetof(MovieHandle, videoWindow) == 16, "videoWindow");
KMM_STATIC_ASSERT(offsetof(MovieHandle, memorySource) == 24, "memorySource");
KMM_STATIC_ASSERT(offsetof(MovieHandle, reserved) == 32, "reserved");
KMM_STATIC_ASSERT(offsetof(MovieHandle, width) == 36, "width");
KMM_STATIC_ASSERT(offsetof(MovieHandle, height) == 40, "height");
KMM_STATIC_ASSERT(offsetof(MovieHandle, mode) == 44, "mode");
KMM_STATIC_ASSERT(offsetof(MovieHandle, length) == 48, "length");
KMM_STATIC_ASSERT(offsetof(MovieHandle, flags) == 52, "flags");
KMM_STATIC_ASSERT(offsetof(MovieHandle, tempFileName) == 56, "tempFileName");
KMM_STATIC_ASSERT(offsetof(MovieHandle, firstVideoStream) == 64, "firstVideoStream");
KMM_STATIC_ASSERT(offsetof(MovieHandle, firstAudioStream) == 68, "firstAudioStream");
KMM_STATIC_ASSERT(offsetof(MovieHandle, activeVideoStream) == 72, "activeVideoStream");
KMM_STATIC_ASSERT(offsetof(MovieHandle, activeAudioStream) == 76, "activeAudioStream");
KMM_STATIC_ASSERT(offsetof(MovieHandle, firstTextStream) == 80, "firstTextStream");
KMM_STATIC_ASSERT(offsetof(MovieHandle, framesPerSecond) == 84, "framesPerSecond");
KMM_STATIC_ASSERT(offsetof(MovieHandle, clipStart) == 88, "clipStart");
KMM_STATIC_ASSERT(offsetof(MovieHandle, clipEnd) == 92, "clipEnd");
KMM_STATIC_ASSERT(offsetof(MovieHandle, currentFrame) == 96, "currentFrame");
KMM_STATIC_ASSERT(offsetof(MovieHandle, baseRate) == 100, "baseRate");
KMM_STATIC_ASSERT(offsetof(MovieHandle, timeFormat) == 104, "timeFormat");
KMM_STATIC_ASSERT(offsetof(MovieHandle, streamCount) == 108, "streamCount");
KMM_STATIC_ASSERT(offsetof(MovieHandle, playState) == 112, "playState");
KMM_STATIC_ASSERT(offsetof(MovieHandle, videoWnd) == 120, "videoWnd");
KMM_STATIC_ASSERT(offsetof(MovieHandle, messageWnd) == 128, "messageWnd");
KMM_STATIC_ASSERT(offsetof(MovieHandle, threadDoneEvent) == 136, "threadDoneEvent");
KMM_STATIC_ASSERT(offsetof(MovieHandle, playerThreadId) == 144, "playerThreadId");
KMM_STATIC_ASSERT(offsetof(MovieHandle, streams) == 152, "streams");
#endif

// flags bits; no other bit is ever set.
#define MH_OPEN 0x1u      // the handle holds an opened movie
#define MH_TEMPFILE 0x2u  // tempFileName names a file the handle deletes when freed

// playState values (edit mode).
enum PlayState { PS_PLAYING = 1, PS_STOPPED = 2, PS_PAUSED = 3 };

// Time formats of the positions exchanged with the playback functions.
enum TimeFormat { TF_FRAMES = 0, TF_MILLISECONDS = 1 };

// Messages between the exported functions, the player thread and the library's windows, all
// above WM_USER (1024).
enum MovieMessage {
    EWM_GRAPHNOTIFY = 1037,  // to the event window: a graph event waits; lParam the handle
    PTM_QUIT = 1038,         // to the player thread: stop if playing, then end
    PTM_PLAY = 1039,         // to the player thread: play from currentFrame; lParam the code
    VWM_STOP = 1040,         // to the video window: stop; lParam -1 for a silent stop
    VWM_PAUSE = 1041,        // to the video window: pause
    VWM_SETRECT = 1042       // to the video window: wParam 1 source, 2 destination; lParam RECT*
};

// Notification codes, the second argument of the event callbacks. Code 2 is never reported.
enum MovieNotification {
    MMN_NONE = -1,           // graph: playback restarted after a position change
    MMN_COMPLETE = 0,        // graph: the movie played to its end
    MMN_ERRORABORT = 1,      // graph: playback aborted by an error
    MMN_USERABORT = 3,       // graph: the user closed the video window
    MMN_SIZECHANGED = 4,     // graph: the video size changed
    MMN_FULLSCREENLOST = 5,  // graph: full-screen mode was lost
    MMN_PLAY = 6,            // playback started
    MMN_STOP = 7,            // playback stopped
    MMN_PAUSE = 8,           // playback paused
    MMN_RESUME = 9           // playback resumed
};

// Result codes of the K_MM functions.
enum MovieResult {
    RC_OK = 1,
    RC_FAIL = 0,                 // failure without a more specific cause
    RC_NO_MEMORY = -1,           // an allocation failed
    RC_FILE_WRITE = -5,          // writing a file failed
    RC_FILE_READ = -7,           // reading a file failed, or it is read-only
    RC_BAD_FORMAT = -9,          // the file or data is not in a usable format
    RC_NOT_FOUND = -10,          // rendering found nothing to render with
    RC_INVALID_PARAM = -13,      // bad argument, null pointer, handle not open, wrong mode
    RC_FILE_OPEN = -14,          // a file cannot be opened or created
    RC_USER_ABORT = -100,        // stopped by the progress callback
    RC_RECORDING_ACTIVE = -250,  // this thread is already recording
    RC_COMPRESSOR = -251,        // the requested compressor is missing or failed
    RC_NO_WAVE_DEVICE = -252,    // no wave output device
    RC_WAVE_BUSY = -253,         // the wave input device is already allocated
    RC_NOT_AUDIO = -254,         // the active audio stream is not audio
    RC_NO_WAVE_INPUT = -255,     // no wave input device
    RC_NOT_RECORDING = -256,     // stop requested while not recording
    RC_WRONG_MODE = -257,        // the call needs an edit-mode handle or a known mode
    RC_GRAPH_FAILED = -287,      // the filter graph cannot be made, run or reached
    RC_BUFFER_TOO_SMALL = -290,  // a buffer was too small
    RC_EDIT_STREAM = -302,       // a stream cannot be made editable
    RC_DELETE_FAILED = -303      // deleting frames failed
};

// Stream kinds reported by K_MMGetStreamType and taken by K_MMAddStream.
enum StreamKind { ST_VIDEO = 1, ST_AUDIO = 2 };

// Stream selection flags of the range editing functions.
#define EDIT_VIDEO 0x1u  // the active video stream
#define EDIT_AUDIO 0x2u  // the active audio stream

// File types of K_MMSaveFile.
enum SaveFileType { MM_FILE_AVI = 59, MM_FILE_WAV = 60 };

// Compressor kinds of K_MMEnumCompressors.
enum CompressorKind { COMPRESSOR_VIDEO = 0, COMPRESSOR_AUDIO = 1 };

// The calling thread's compression options; -1 in a field means no choice made.
typedef struct CompressionOptions {
    int32_t keyFrameRate;  // a key frame every n frames
    int32_t quality;       // 2 (best) .. 255 (smallest output)
    int32_t dataRate;      // video bytes per second
    int32_t audioFormat;   // one PCM wave format flag (1, 2, 4 .. 2048); -1 keeps each stream's
} CompressionOptions;

KMM_STATIC_ASSERT(sizeof(CompressionOptions) == 16, "CompressionOptions is four 32-bit words");

// ---------------------------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------------------------

// User data is passed back unchanged. It is pointer-sized (a 32-bit build needed only 32 bits)
// so that a caller can hand in a pointer to its own state.

// Playback notification: (handle, MMN_ code, user data). The shape matches the library's other
// callbacks, which return 1 to go on, so a caller may use one function for both; the library
// ignores what an event callback returns, since a notification has nothing to stop.
typedef int (*MovieEventCallback)(MovieHandle* handle, int32_t code, uintptr_t userData);

// One installed compressor: its name and the user data. Return 1 to go on, anything else stops
// the enumeration.
typedef int (*CompressorEnumCallback)(const char* name, uintptr_t userData);

// ---------------------------------------------------------------------------------------------
// Exported functions
// ---------------------------------------------------------------------------------------------

// Edit-mode movies without an active video stream (a new movie from K_MMCreate before its first
// video stream, or one whose only streams are sound):
// - Positions count the samples of the active audio stream when there is no video stream, and
//   K_MMPlay plays the sound alone, timed by that stream, to the clip end.
// - With neither a video nor an audio stream there is no time base: K_MMPlay, K_MMConvertTime
//   (which writes -1), K_MMGetCurrentPos and K_MMSetCurrentPos in milliseconds, and K_MMMarkClip
//   with a -1 bound return RC_BAD_FORMAT.
// - K_MMSetRate and K_MMGetRate need a video stream: RC_BAD_FORMAT without one.
// - K_MMGetBitmap and K_MMCopyToClipboard need a video stream: RC_BAD_FORMAT without one. A grab
//   while the movie plays returns RC_OK without touching the bitmap; K_MMCopyToClipboard then
//   has nothing to copy and returns RC_FAIL.
// - K_MMSetRate refuses (RC_INVALID_PARAM) a rate that would give the stream fewer than one
//   frame per second unit or more than a 32-bit rate holds.
// Edit-mode threads: the playback, position and window functions may be called from any thread;
// each call's command reaches the movie's player thread in the order given and is applied
// there. K_MMStop, K_MMPause, K_MMSetCurrentPos, K_MMMarkClip and K_MMSetRate return once theirs
// is applied; K_MMPlay and K_MMResume once it is queued. While a call waits it keeps handling
// the messages other threads send to the calling thread's windows. Called from a notification
// callback (which runs on the player thread) nothing waits: the command follows the current one,
// and the call returns RC_OK. K_MMFree from a callback releases the movie at once; its player
// thread ends when the callback returns. Otherwise K_MMFree returns once the player thread has
// ended completely.
// - K_MMMarkClip takes its bounds in the handle's time format, like every other position; a bound
//   outside the timeline or a start after the end is refused (RC_INVALID_PARAM).
// - When the video window goes away with its parent, playback stops (MMN_STOP) and the sound
//   closes; K_MMPlay, K_MMResume and the window placement functions then return RC_FAIL.
// Graph mode: K_MMLoad with mode 0 (any file the filter graph's parsers read: AVI, WAV, MP4,
// Matroska, MPEG, MP3, ...) and K_MMLoadMemory render the movie in a filter graph. Playback,
// positions, window, notification and grab functions work on such a handle; the graph's events
// reach the loading thread's event window, so that thread reports MMN_COMPLETE and the MMN_STOP
// that follows only while it dispatches messages. The frame and stream editing functions give
// RC_WRONG_MODE.
// The window functions in graph mode act on every video renderer of the graph: K_MMSetWinVisible
// shows only the renderer whose place in the graph's order is activeVideoStream and hides the
// others; the rectangle, adjusting and parent functions give RC_FAIL when the graph has no
// renderer or any renderer fails (the others are still placed); K_MMSetMessageWin gives
// RC_GRAPH_FAILED when the renderers cannot be reached.

#ifdef __cplusplus
extern "C" {
#endif

// Handles.
KMM_API int K_MMInit(MovieHandle* handle);
KMM_API int K_MMLoad(const char* fileName, MovieHandle* handle, int32_t mode);
KMM_API int K_MMCreate(MovieHandle* handle);
KMM_API int K_MMFree(MovieHandle* handle);
// The bytes are copied during the call (the caller may free them as it returns); size must be at
// least 1. An open handle is freed first, as K_MMLoad does. Graph mode, like K_MMLoad mode 0.
KMM_API int K_MMLoadMemory(const void* buffer, MovieHandle* handle, int32_t size);

// Playback. K_MMIsPlaying answers 1 or 0 (0 also for a handle that is not open).
KMM_API int K_MMPlay(MovieHandle* handle, const char* caption);
KMM_API int K_MMStop(MovieHandle* handle);
KMM_API int K_MMPause(MovieHandle* handle);
KMM_API int K_MMResume(MovieHandle* handle);
KMM_API int K_MMIsPlaying(MovieHandle* handle);
KMM_API int K_MMSetRate(MovieHandle* handle, double rate);
KMM_API int K_MMGetRate(MovieHandle* handle, double* rate);

// Positions, in the handle's time format.
KMM_API int K_MMSetTimeFormat(MovieHandle* handle, int32_t format);
KMM_API int K_MMGetTimeFormat(MovieHandle* handle, int32_t* format);
KMM_API int K_MMConvertTime(MovieHandle* handle, int32_t* result, int32_t targetFormat,
                            int32_t value, int32_t sourceFormat);
KMM_API int K_MMGetCurrentPos(MovieHandle* handle, int32_t* position);
KMM_API int K_MMSetCurrentPos(MovieHandle* handle, int32_t position);
// -1 as start means from the beginning, as end to the end.
KMM_API int K_MMMarkClip(MovieHandle* handle, int32_t start, int32_t end);

// Window placement. -1 in a coordinate or size means the default.
KMM_API int K_MMSetSrcRect(MovieHandle* handle, int32_t left, int32_t top, int32_t width,
                           int32_t height);
KMM_API int K_MMSetDstRect(MovieHandle* handle, int32_t left, int32_t top, int32_t width,
                           int32_t height);
// In edit mode a style with WS_MINIMIZE, WS_DISABLED, WS_MAXIMIZE, WS_VSCROLL or WS_HSCROLL is
// refused with the value of E_INVALIDARG (0x80070057), not with an RC_ code.
KMM_API int K_MMSetPlayExt(MovieHandle* handle, HWND parent, int32_t x, int32_t y, int32_t width,
                           int32_t height, DWORD style);
KMM_API int K_MMAdjustWin(MovieHandle* handle, int32_t x, int32_t y, int32_t width, int32_t height);
KMM_API int K_MMSetParentWin(MovieHandle* handle, HWND parent);
KMM_API int K_MMSetWinVisible(MovieHandle* handle, BOOL visible);
KMM_API int K_MMSetMessageWin(MovieHandle* handle, HWND messageWnd);

// Notifications. A registration for a handle's video window wins over the thread's callback.
KMM_API int K_MMSetEventCallback(MovieEventCallback callback, uintptr_t userData);
KMM_API int K_MMOCXEventCallback(MovieHandle* handle, MovieEventCallback callback,
                                 uintptr_t userData);

// Audio. Volume and balance act on the system mixer; the handle is not used. Volume is a
// percentage 0..100, balance -100 (left) .. 100 (right).
KMM_API int K_MMSetVolume(MovieHandle* handle, int32_t volume);
KMM_API int K_MMGetVolume(MovieHandle* handle, int32_t* volume);
KMM_API int K_MMSetBalance(MovieHandle* handle, int32_t balance);
KMM_API int K_MMGetBalance(MovieHandle* handle, int32_t* balance);
// fileName null records to a temporary file; handle null keeps the recording out of any handle;
// source 0 the default input, 1 the CD audio input; formatCode one PCM wave format flag.
KMM_API int K_MMStartRecord(const char* fileName, MovieHandle* handle, int32_t source,
                            int32_t formatCode);
KMM_API int K_MMStopRecord(void);

// Editing (edit mode). Positions and counts are the streams' own sample numbers; flags select
// EDIT_VIDEO and/or EDIT_AUDIO. The bitmap of replace and insert is not changed.
// - Any thread may call the editing and stream functions. A change to the streams of a playing
//   movie (every function here but K_MMCopyFrames and K_MMGetStreamType) first stops it as
//   K_MMStop does, reporting MMN_STOP, and does not restart it; the change is made on the
//   movie's player thread, which reads no stream meanwhile.
// - RC_WRONG_MODE for a handle in any mode but edit mode (graph mode included).
// - RC_INVALID_PARAM for flags that name no stream kind, other bits, or no stream the movie has;
//   for replace and insert without a video stream or with a frame outside it (insert may name
//   the length, which appends); for a paste count below -1 or a negative position.
// - A video stream added to a movie that has none sets the movie's size and resets the source
//   and destination rectangles to it. A sound stream gets the PCM format of its code and can be
//   pasted into (sound of that format only), played and saved. New streams live in memory until
//   the movie is saved: the file the movie was loaded from is not changed by adding them.
// - Deleting frames moves a current frame past the new end to the new last frame.
KMM_API int K_MMReplaceFrame(MovieHandle* handle, int32_t frame, struct KrBitmap* bitmap);
KMM_API int K_MMInsertFrame(MovieHandle* handle, int32_t frame, struct KrBitmap* bitmap);
KMM_API int K_MMDeleteFrames(MovieHandle* handle, int32_t start, int32_t count, uint32_t flags);
KMM_API int K_MMCopyFrames(MovieHandle* handle, int32_t start, int32_t count, uint32_t flags);
// count -1 pastes the whole clipboard stream.
KMM_API int K_MMPasteFrames(MovieHandle* handle, int32_t position, int32_t count, uint32_t flags);
// For ST_VIDEO, format points to a BITMAPINFOHEADER and its colour table; for ST_AUDIO it is
// not a pointer but one PCM wave format flag, passed as (const void*)(uintptr_t)code.
KMM_API int K_MMAddStream(MovieHandle* handle, int32_t kind, const void* format,
                          const char* compressorName, int32_t rate);
KMM_API int K_MMDeleteStream(MovieHandle* handle, int32_t index);
KMM_API int K_MMSetActive(MovieHandle* handle, int32_t index);
KMM_API int K_MMGetStreamType(MovieHandle* handle, int32_t index, int32_t* kind);

// Frames and the clipboard. frame is a sample number of the active video stream.
KMM_API int K_MMGetBitmap(MovieHandle* handle, struct KrBitmap* bitmap, int32_t frame);
KMM_API int K_MMCopyToClipboard(MovieHandle* handle, int32_t frame, uint32_t flags);
// Bit 0: the clipboard movie has video; bit 1: it has audio; 0 when there is no movie.
KMM_API int K_MMIsClipboardReady(void);
// handle and fileName may not both be null; bitsPerPixel 0 keeps the bitmaps' depth. The
// caller's list is not changed. Every frame takes the first bitmap's size and depth; at 8 bits
// or fewer all frames share one palette. rate must be at least 1. The file takes its name only
// once complete: a failure, or a stop by the kernel's progress callback (whose answer is
// returned), leaves no file and an existing one of that name as it was, and the handle as it
// was. An open handle must be in edit mode.
KMM_API int K_MMConvertFromBitmapList(MovieHandle* handle, const char* fileName, int32_t rate,
                                      int32_t bitsPerPixel, struct KrBitmapList* bitmapList,
                                      const char* compressorName);

// Saving and compression options (the options belong to the calling thread).
// K_MMSaveFile writes MM_FILE_AVI (every stream, with its edits) or MM_FILE_WAV (the active audio
// stream) of an edit-mode movie; other types give RC_BAD_FORMAT, a null or empty name
// RC_INVALID_PARAM, an unknown video compressor name RC_COMPRESSOR, a failed save or one stopped
// by the imaging kernel's progress callback RC_FAIL (AVI). A playing movie is stopped first. The
// file is written under a name of its own beside the target and takes the target's name only
// when complete, so a failed or stopped save leaves no file there and an existing file as it was.
// A save over the movie's own file leaves the movie open on the new file, at the same position
// with the same active streams. The audio compressor name is not used in edit mode.
// Graph mode (AVI only; WAV gives RC_WRONG_MODE): the filter graph transcodes the movie through
// the video and audio compressors named by their exact names (a name that matches none, null or
// empty writes that stream without a compressor), with the thread's compression options on their
// outputs, and the movie is reopened on a new graph with its window (owner, message window,
// style, place, size, visibility), time format and position as they were: the handle's graph
// interfaces are new after the call, also after most failures. RC_FILE_WRITE when the graph
// cannot be saved to a temporary graph file, RC_FILE_READ when a file the movie plays from was
// deleted (the movie is kept as it is), RC_FAIL when the output cannot be set up or the imaging
// kernel's progress callback stops the save, RC_COMPRESSOR when the transcoding fails. Progress
// is reported to the imaging kernel's progress callback from the graph's position. No temporary
// file stays behind.
KMM_API int K_MMSaveFile(const char* fileName, MovieHandle* handle, int32_t fileType,
                         const char* videoCompressorName, const char* audioCompressorName);
KMM_API int K_MMEnumCompressors(int32_t kind, CompressorEnumCallback callback, uintptr_t userData);
// Null resets the thread's options to four -1.
KMM_API int K_MMSetCompressionOpts(const CompressionOptions* options);
KMM_API int K_MMGetCompressionOpts(CompressionOptions* options);

// COM entry points, callable from any thread. The library registers itself (DllRegisterServer)
// every time it is loaded. Registering writes the keys under HKEY_CLASSES_ROOT\Interface and
// HKEY_CLASSES_ROOT\CLSID that make the library's class the distributor of its graph interface;
// unregistering removes them.
KMM_API HRESULT DllRegisterServer(void);
KMM_API HRESULT DllUnregisterServer(void);
// The class factory of one of the library's classes; CLASS_E_CLASSNOTAVAILABLE for others.
KMM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when no object of the library lives and no factory lock is held, else S_FALSE.
KMM_API HRESULT DllCanUnloadNow(void);

#ifdef __cplusplus
}
#endif
