// The jobs that several kmm commands share: describing, playing and grabbing from a movie.
#pragma once

#include <krvid10n.h>

#include <atomic>
#include <string>
#include <vector>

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

// Whether the file starts as a RIFF AVI file does; other files open in graph mode only.
bool isAviFile(const char* path);
// A file that exists and is not an AVI file.
bool opensInGraphModeOnly(const char* path);

// K_MMInit, then K_MMLoad in graph mode, or K_MMLoadMemory on the file's bytes; on failure prints
// "kmm: cannot open FILE in graph mode: CAUSE" to standard error and returns false.
bool openGraphMovie(const char* path, MovieHandle& handle, bool fromMemory = false);

// The names of the filters in a graph-mode movie's graph, in the graph's order.
std::vector<std::string> graphFilterNames(MovieHandle& handle);

// Prints a graph-mode movie's size, length and filters.
void printGraphSummary(MovieHandle& handle);

// Plays a graph-mode movie to its end, serving this thread's messages so that the graph's
// notifications are printed; false when it could not be played to the end.
bool playGraphToEnd(MovieHandle& handle);

}  // namespace kmm_tool
