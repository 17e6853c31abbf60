// Containers told by their first bytes alone, for which libavformat's own probe (every demuxer
// it has, over buffers of growing size) would give the same answer at a far higher price: an
// ISO base media file ("ftyp" first), Matroska and WebM (an EBML header naming its document type),
// RIFF AVI and WAVE, Ogg and FLAC. Anything else, and any doubt (a picture format that shares a
// signature, a header cut short), is left to the probe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::demux {

// Bytes the signature needs from the start of the file.
constexpr size_t kSignatureBytes = 64;

// libavformat's short name of the demuxer for `head` (the first `size` bytes), or null.
const char* containerBySignature(const uint8_t* head, size_t size);

}  // namespace host::demux
