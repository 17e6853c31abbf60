// What each video window keeps: the movie, its still picture, its rectangles and, while
// playing, its drawing context and frame reader.
#pragma once

#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include "player/PlayerCommands.h"

namespace kmm {

struct VideoWindowData {
    MovieHandle* handle;          // set by the player thread once the window exists
    KrBitmap stillPicture;        // currentFrame while not playing
    RECT source;                  // part of the frame shown, in frame pixels
    RECT destination;             // where it is shown, in client coordinates
    HDRAWDIB drawContext;         // open while playing
    PGETFRAME frameReader;        // open while playing
    MovieEventCallback callback;  // the loading thread's callback at load time
    uintptr_t userData;
};

// The window's data, or null for a window without it.
VideoWindowData* videoWindowData(HWND window);

// Closes the drawing context and frame reader that are open.
void closeFrameDrawing(VideoWindowData* data);

// Replaces the still picture by the picture of the movie's currentFrame.
void takeStillPicture(VideoWindowData* data);

// Invalidates the whole window with erasing and paints it at once.
void repaintVideo(HWND window);

// Requests of the video window's procedure to the player running on the same thread.
void playerWindowRequest(const Command& command);
// The player's window is being destroyed (with a parent of another thread, say).
void playerWindowLost(HWND window);

}  // namespace kmm
