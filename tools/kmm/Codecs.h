// What kmm says about codecs: the installed ones, a stream's codec by name, and whether a
// movie's video can be decoded at all.
#pragma once

#include <host/types.h>

#include <string>

namespace kmm_tool {

// Lists the codec managers' entries on standard output; returns the process exit status.
int listCodecs();

// "'MJPG' (Motion JPEG)", or "'XXXX' (no installed codec)".
std::string codecName(DWORD handler);

// Empty when the first video stream of `path` decodes (or there is none, or the file does not
// open as AVI); otherwise a sentence
// naming the codec that does not.
std::string videoDecodeProblem(const char* path);

}  // namespace kmm_tool
