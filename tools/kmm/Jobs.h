// The jobs that several kmm commands share: describing, playing and grabbing from a movie.
#pragma once

#include <krvid10n.h>

#include <atomic>

namespace kmm_tool {

// K_MMInit and K_MMLoad in edit mode; on failure prints "kmm: cannot open FILE: CAUSE" to standard
// error and returns false.
bool openEditMovie(const char* path, MovieHandle& handle);

// Prints a movie's streams and its edit-mode summary; returns the exit status.
int showInfo(const char* path, bool asJson = false);

// Prints what the library is and where it was loaded from; returns the exit status.
int printVersion();

// Prints each notification; counts the stops.
int printEvent(MovieHandle*, int32_t code, uintptr_t);
extern std::atomic<int> stops;

// The player thread moves the position while this thread reads it: one whole aligned field.
int32_t playingFrame(MovieHandle& handle);

struct PlayCount {
    int positions = 0;  // distinct frame positions the player went through
    int painted = 0;    // pictures painted while playing (each change of the window's content)
    int shown = 0;      // those and the first, shown before playing
};

// Plays to the end, printing a progress line.
PlayCount playToEnd(MovieHandle& handle, bool visible, bool firstFrameDecodes);

// Saves one frame as a BMP file; returns the exit status.
int grabFrame(const char* path, int frame, const char* out);

}  // namespace kmm_tool
