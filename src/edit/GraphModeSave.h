// K_MMSaveFile's AVI save of a graph-mode movie: the transcoding save, with the handle's video
// window (owner, message drain, style, place, size, visibility), time format and position kept
// across it, since the save reopens the movie on a new graph.
#pragma once

#include <krvid10n.h>

#include <cstdint>

namespace kmm {

// What the transcoding save returns; -13 for a name that does not fit 260 wide characters;
// -7 when a file the movie plays from is gone (nothing is changed then).
int32_t saveGraphAvi(const char* fileName, MovieHandle* handle, const char* videoCompressorName,
                     const char* audioCompressorName);

}  // namespace kmm
