#include "avi/RiffChunks.h"

#include <algorithm>
#include <cstring>

#include "avi/AviFourcc.h"
#include "avi/LittleEndian.h"

namespace host::vfw {

WalkStep MemoryChunkWalker::next(MemoryChunk& chunk) {
    // Fewer than eight bytes left cannot hold a chunk: trailing padding, tolerated.
    if (size_ - pos_ < 8) return WalkStep::end;
    const uint8_t* p = data_ + pos_;
    uint32_t id = read32(p);
    uint32_t size = read32(p + 4);
    if (size > size_ - pos_ - 8) return WalkStep::bad;
    chunk = MemoryChunk{};
    chunk.id = id;
    chunk.data = p + 8;
    chunk.size = size;
    if ((id == kRiff || id == kList) && size >= 4) {
        chunk.listType = read32(p + 8);
        chunk.data += 4;
        chunk.size -= 4;
    }
    // The pad byte of the last chunk may be missing.
    pos_ = std::min(size_, pos_ + 8 + size + (size & 1));
    return WalkStep::chunk;
}

FileChunkWalker::FileChunkWalker(const PosixFile& file, uint64_t begin, uint64_t end,
                                 uint64_t fileSize)
    : file_(file), pos_(begin), end_(end), fileSize_(fileSize) {}

bool FileChunkWalker::readHeader(uint64_t at, uint8_t (&header)[12], size_t& got) {
    uint64_t avail = std::min<uint64_t>(12, fileSize_ - at);
    if (at < bufferStart_ || at + avail > bufferStart_ + bufferSize_) {
        uint64_t want = std::min<uint64_t>(sizeof(buffer_), fileSize_ - at);
        int64_t n = file_.readSomeAt(at, buffer_, static_cast<size_t>(want));
        if (n < 0) return false;
        bufferStart_ = at;
        bufferSize_ = static_cast<size_t>(n);
        avail = std::min<uint64_t>(avail, bufferSize_);
    }
    got = static_cast<size_t>(avail);
    std::memcpy(header, buffer_ + (at - bufferStart_), got);
    return true;
}

WalkStep FileChunkWalker::next(FileChunk& chunk) {
    chunk = FileChunk{};
    const uint64_t limit = std::min(end_, fileSize_);
    if (pos_ >= limit || limit - pos_ < 8) {
        // A container that claims more than the file holds ends early: the file is cut short.
        return end_ > fileSize_ && pos_ < end_ && end_ - pos_ >= 8 ? WalkStep::truncated
                                                                   : WalkStep::end;
    }
    uint8_t header[12];
    size_t got = 0;
    if (!readHeader(pos_, header, got)) return WalkStep::readError;
    if (got < 8) return WalkStep::truncated;
    chunk.id = read32(header);
    chunk.offset = pos_;
    chunk.dataOffset = pos_ + 8;
    const uint32_t rawSize = read32(header + 4);
    chunk.size = rawSize;
    const uint64_t chunkEnd = chunk.dataOffset + rawSize;
    if (chunkEnd > end_) return WalkStep::bad;
    if ((chunk.id == kRiff || chunk.id == kList) && chunk.size >= 4) {
        if (got < 12) return WalkStep::truncated;
        chunk.listType = read32(header + 8);
        chunk.dataOffset += 4;
        chunk.size -= 4;
    }
    // What the header says is kept for the caller, who may use the part that is there.
    if (chunkEnd > fileSize_) return WalkStep::truncated;
    pos_ = std::min(end_, chunkEnd + (rawSize & 1));
    return WalkStep::chunk;
}

}  // namespace host::vfw
