// Indexing by walking the 'movi' lists, for files without a usable index.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/AviModel.h"
#include "avi/FileIo.h"

namespace host::vfw {

// One 'movi' list: [begin, end) of its data, past the list type; `end` may lie past the end of
// the file when the file was cut short.
struct MoviList {
    uint64_t listType;  // offset of the 'movi' list type
    uint64_t begin;
    uint64_t end;
};

// Appends the data chunks of the streams marked in `wanted`, in file order, descending into
// 'rec ' lists. Every chunk found this way counts as a key frame: without an index nothing
// says otherwise. The walk stops quietly at a chunk that does not fit (a damaged or cut-short
// tail). Returns false when reading fails.
bool scanMoviList(const PosixFile& file, uint64_t fileSize, const MoviList& movi,
                  const std::vector<bool>& wanted, FileModel& model);

}  // namespace host::vfw
