// A movie from the clipboard's bytes: they go into a temporary file, which is opened as an AVI
// file and deleted when the file and the last of its streams are released. An edit that pasted
// from the movie keeps its streams, and with them the temporary file, alive.
#pragma once

#include <host/avifile.h>

#include <cstddef>
#include <cstdint>

namespace host::vfw {

HRESULT openClipboardMovie(const uint8_t* bytes, size_t size, PAVIFILE* file);

}  // namespace host::vfw
