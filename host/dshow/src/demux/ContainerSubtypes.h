// The byte-stream subtypes the demultiplexer filter is offered, and which containers each one
// stands for. A source that names a subtype (by the file's first bytes, or by trial, as the memory
// loader does) is taken at its word: bytes of another container under that subtype are refused, so
// that the caller goes on to the parser or the subtype that fits. No subtype, or one the table
// does not know, takes whatever container the bytes are.
#pragma once

#include <host/uuids.h>

// MPEG-2 program and transport streams, with the platform's values.
DEFINE_GUID(MEDIASUBTYPE_MPEG2_PROGRAM, 0xE06D8022, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);
DEFINE_GUID(MEDIASUBTYPE_MPEG2_TRANSPORT, 0xE06D8023, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);
// Containers the platform has no subtype for: ours.
DEFINE_GUID(MEDIASUBTYPE_KrMatroska, 0x6B2F4E11, 0x93A1, 0x4C57, 0x8E, 0x3D, 0x2A, 0x64, 0xC1, 0xF0,
            0xB7, 0xA5);
DEFINE_GUID(MEDIASUBTYPE_KrOgg, 0x6B2F4E12, 0x93A1, 0x4C57, 0x8E, 0x3D, 0x2A, 0x64, 0xC1, 0xF0,
            0xB7, 0xA5);
DEFINE_GUID(MEDIASUBTYPE_KrFlac, 0x6B2F4E13, 0x93A1, 0x4C57, 0x8E, 0x3D, 0x2A, 0x64, 0xC1, 0xF0,
            0xB7, 0xA5);

namespace host::demux {

// Whether bytes that libavformat reads as `formatName` may be taken under `subtype`.
bool subtypeAdmits(REFGUID subtype, const char* formatName);

}  // namespace host::demux
