// OpenDML indexes: a super index ('indx') in each stream list pointing at standard indexes
// ('ix##') that give the chunks of each RIFF segment with 64-bit base offsets, so files of any
// size are indexed. A standard index may also sit in the stream list itself.
#pragma once

#include <host/types.h>

#include <cstdint>
#include <vector>

#include "avi/AviModel.h"
#include "avi/FileIo.h"

namespace host::vfw {

// Loads the chunks of every stream of `model` that has a usable super index, and sets
// `loaded[i]` for them. A stream whose super or standard indexes are not what they claim is
// left to the other indexes; indexes and entries past the end of the file (a file cut short)
// end the stream there. AVIERR_BADFORMAT when standard indexes overlap one another;
// AVIERR_FILEREAD when reading fails.
HRESULT loadOpenDmlIndexes(const PosixFile& file, uint64_t fileSize, FileModel& model,
                           std::vector<bool>& loaded);

}  // namespace host::vfw
