// OpenDML indexes: a super index ('indx') in each stream list pointing at standard indexes
// ('ix##') that give the chunks of each RIFF segment with 64-bit base offsets, so files of any
// size are indexed. A standard index may also sit in the stream list itself.
#pragma once

#include <host/types.h>

#include <cstdint>
#include <vector>

#include "AviModel.h"
#include "FileIo.h"

namespace host::vfw {

// Loads the chunks of every stream of `model` that has a super index, and sets `loaded[i]`
// for them. A super index that is not one (wrong type or sizes) is ignored, leaving its stream
// to the other indexes. Standard indexes past the end of the file (a file cut short) are
// skipped. AVIERR_BADFORMAT when standard indexes overlap one another; AVIERR_FILEREAD when
// reading fails.
HRESULT loadOpenDmlIndexes(const PosixFile& file, uint64_t fileSize, FileModel& model,
                           std::vector<bool>& loaded);

}  // namespace host::vfw
