// The AVI 1.0 index ('idx1'): one entry per data chunk of the first RIFF, with offsets either
// from the 'movi' list type or from the start of the file.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/AviModel.h"
#include "avi/FileIo.h"

namespace host::vfw {

struct Index1Location {
    uint64_t offset = 0;  // of the idx1 data
    uint64_t size = 0;
    uint64_t moviListType = 0;  // offset of the 'movi' list type that relative offsets count from
};

enum class Index1Result {
    loaded,
    unplaced,  // neither offset convention finds the chunk the first entry names; nothing added
    readError,
};

// Adds the chunks of the streams marked in `wanted` to `model`. Entries past the end of the
// file (a file cut short) end their stream's index.
Index1Result loadIndex1(const PosixFile& file, uint64_t fileSize, const Index1Location& where,
                        const std::vector<bool>& wanted, FileModel& model);

}  // namespace host::vfw
