// The header list of a new AVI file and the region it fills before the first movi list.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/AviModel.h"
#include "avi/AviSegmentWriter.h"
#include "avi/FileIo.h"

namespace host::vfw {

// What the header list says about the data that follow it.
struct DataLayout {
    bool openDml = false;
    // Per stream: its chunk identifier and OpenDML super index.
    std::vector<uint32_t> chunkIds;
    std::vector<std::vector<SuperIndexEntry>> superIndexes;
    // Super index entries to make room for per stream (at least the ones in use).
    size_t superIndexCapacity = 0;
    uint32_t firstFormFrames = 0;  // chunks of the main video stream in the first form
};

// Super index entries reserved in a file laid out as it is written: 256 forms of a gigabyte.
constexpr size_t kLaidOutSuperIndexCapacity = 256;

// The chunk identifier of a stream's data chunks ("00db", "01wb", ...).
uint32_t dataChunkId(const StreamModel& stream, size_t number);

// The complete 'LIST' 'hdrl' chunk.
std::vector<uint8_t> buildHeaderList(const FileModel& model, const DataLayout& layout);

// Where the first movi list may begin so that the header list, OpenDML indexes of
// `superIndexCapacity` entries per stream and some room for later changes fit before it.
uint64_t headerReserve(const FileModel& model, size_t superIndexCapacity);

// Writes the RIFF header and the header list at the start of `out`, and JUNK up to the first
// movi list. False when the list does not fit or writing fails.
bool writeHeaderRegion(ByteSink& out, const std::vector<uint8_t>& headerList,
                       uint64_t moviListOffset, uint64_t firstFormSize);

// What the header list of a finished `writer` says: its OpenDML indexes (with room for
// `superIndexCapacity` entries per stream, kept for later growth) and chunk identifiers.
DataLayout layoutOf(const AviSegmentWriter& writer, const FileModel& model,
                    size_t superIndexCapacity);

// Writes the header region of the file `writer` finished, with the room for index entries
// asked for or, when that no longer fits before the data, with only the entries in use. False
// when even that does not fit or writing fails.
bool writeFinalHeader(ByteSink& out, const AviSegmentWriter& writer, const FileModel& model,
                      size_t superIndexCapacity);

// The stream whose frames the main header counts: the first video stream, else the first.
size_t mainStreamOf(const FileModel& model);

}  // namespace host::vfw
