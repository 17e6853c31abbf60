// The movie kmm makes for its demonstration: frames of its own and a tone.
#pragma once

#include <string>

namespace kmm_tool {

// Colour of frame n: each frame a different, easily told-apart colour (0x00RRGGBB).
unsigned frameColour(int frame);

// Writes an uncompressed AVI of `frames` frames of width x height at `fps`, with a 440 Hz
// 16-bit mono tone at 22050 Hz as long as the video. False when the file cannot be written.
bool writeDemoMovie(const std::string& path, int width, int height, int frames, int fps);

}  // namespace kmm_tool
