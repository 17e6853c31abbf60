// RIFF chunk walking with every size checked against what contains it.
//
// A chunk is an identifier, a 32-bit size and that many data bytes, padded to an even length;
// RIFF and LIST chunks begin their data with a list type. A walker yields the chunks of one
// region (a file range or a buffer already read) in order and never steps outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avi/FileIo.h"

namespace host::vfw {

enum class WalkStep {
    chunk,      // a chunk was read
    end,        // the region has no further chunk
    truncated,  // the next chunk runs past the end of the file (its header, if read, is given)
    bad,        // the next chunk runs past the end of its container
    readError,  // the file could not be read
};

// A chunk inside a buffer.
struct MemoryChunk {
    uint32_t id = 0;
    uint32_t listType = 0;  // for RIFF and LIST chunks with room for one, else 0
    const uint8_t* data = nullptr;
    uint32_t size = 0;  // of data; for lists, past the list type
};

class MemoryChunkWalker {
  public:
    MemoryChunkWalker(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    WalkStep next(MemoryChunk& chunk);

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A chunk inside a file.
struct FileChunk {
    uint32_t id = 0;
    uint32_t listType = 0;
    uint64_t offset = 0;      // of the chunk header
    uint64_t dataOffset = 0;  // of the data; for lists, past the list type
    uint64_t size = 0;        // of the data from dataOffset
};

// Walks [begin, end) of a file whose size is `fileSize`; `end` may lie past the end of the file
// when the container claims more than the file holds. Headers are read through a small buffer,
// so walking many small chunks costs few reads.
class FileChunkWalker {
  public:
    FileChunkWalker(const PosixFile& file, uint64_t begin, uint64_t end, uint64_t fileSize);
    WalkStep next(FileChunk& chunk);
    // Where the walk stands (the next chunk header).
    uint64_t position() const { return pos_; }

  private:
    bool readHeader(uint64_t at, uint8_t (&header)[12], size_t& got);

    const PosixFile& file_;
    uint64_t pos_;
    uint64_t end_;
    uint64_t fileSize_;
    uint8_t buffer_[65536];
    uint64_t bufferStart_ = 0;
    size_t bufferSize_ = 0;
};

}  // namespace host::vfw
