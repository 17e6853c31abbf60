// The streaming WAV writer: a RIFF "WAVE" file whose format is known up front and whose length
// is learnt as the sound is written.
//
// Layout: "RIFF" size "WAVE", "fmt " with the 18 + cbSize bytes of the format, "fact" with the
// sample count, then "data" with the sound; the data chunk and the RIFF size are completed at
// close, odd chunks padded with one zero byte. A writer belongs to the thread that opened it.
#pragma once

#include <host/kernel.h>
#include <host/mmreg.h>

#include <cstdint>

namespace kmm {

// Creates `fileName` and writes the header. `dataBytes` is the number of sound bytes that will
// follow, or negative when not known (the sample count is then written at close). 1, with the
// writer in `*writer`; -13 for a null pointer or a format with nSamplesPerSec or
// nAvgBytesPerSec 0; -1 when the writer's state cannot be had; -14 when the file cannot be
// created; -5 when the header cannot be written (the file is closed; nothing stays open).
int32_t wavWriterOpen(HGLOBAL* writer, const char* fileName, const WAVEFORMATEX* format,
                      int32_t dataBytes);

// Appends `count` sound bytes. 1; -5 when fewer were written; -13 when `writer` is not an open
// writer or the arguments are bad.
int32_t wavWriterWrite(HGLOBAL writer, const void* bytes, int32_t count);

// Completes the sizes, closes the file and releases the writer, which is invalid afterwards.
// 1; -5 when the file could not be completed or closed; -13 when `writer` is not an open writer.
int32_t wavWriterClose(HGLOBAL writer);

}  // namespace kmm
