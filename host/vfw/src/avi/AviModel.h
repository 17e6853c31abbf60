// What an AVI file holds, as the layer keeps it in memory: its main header and, per stream, the
// header, the format, the handler data, the name and the index of the stream's data chunks.
//
// Sample numbers here are relative to the stream's start. A stream with a sample size has
// fixed-size samples packed into chunks (audio); one without has one sample per chunk (video).
#pragma once

#include <host/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host::vfw {

// One data chunk of a stream.
struct SampleChunk {
    uint64_t offset;  // of the chunk's data, past its 8-byte header
    uint32_t size;
    uint32_t flags;  // kChunk* bits
};
constexpr uint32_t kChunkKey = 0x10;  // AVIIF_KEYFRAME
// The chunk lives in the layer's own data file rather than in the file that was opened.
constexpr uint32_t kChunkInDataFile = 0x80000000u;

struct StreamHeader {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t flags = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t initialFrames = 0;
    uint32_t scale = 1;
    uint32_t rate = 1;
    uint32_t start = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0xFFFFFFFFu;
    uint32_t sampleSize = 0;
    RECT frame = {0, 0, 0, 0};
};

class StreamModel {
  public:
    StreamHeader header;
    std::vector<uint8_t> format;
    std::vector<uint8_t> handlerData;
    std::string name;  // UTF-8
    // Raw 'indx' chunk data, kept while the file is read.
    std::vector<uint8_t> superIndex;

    size_t chunkCount() const { return chunks_.size(); }
    SampleChunk chunk(size_t index) const { return chunks_[index].unpack(); }
    int64_t length() const { return length_; }
    uint32_t largestChunk() const { return largestChunk_; }
    bool allKeyFrames() const { return keyChunks_ == chunks_.size(); }
    uint64_t totalBytes() const { return totalBytes_; }

    // Adds a chunk at the end; false when a sample's position would pass 2^31 - 1 or its offset
    // 2^56.
    bool append(const SampleChunk& chunk);
    // Room for this many chunks, so that loading a long index does not grow it step by step.
    void reserve(size_t chunks);
    void clearChunks();

    // The samples chunk `index` holds.
    int64_t samplesIn(size_t index) const;
    // The first sample of chunk `index`.
    int64_t firstSampleOf(size_t index) const;
    // The chunk that holds sample `sample` (0 <= sample < length()).
    size_t chunkOf(int64_t sample) const;
    // Whether sample `sample` begins a key frame.
    bool isKey(int64_t sample) const;
    // The key frame at or before `sample`, or -1; at or after it, or -1.
    int64_t keyAtOrBefore(int64_t sample) const;
    int64_t keyAtOrAfter(int64_t sample) const;

  private:
    // A chunk in 12 bytes: a million-frame index is held in memory whole, for as long as the file
    // is open.
    struct PackedChunk {
        uint32_t offsetLow;
        uint32_t size;
        uint32_t offsetHighAndFlags;  // offset bits 32..55, then the flags in the top byte

        static constexpr uint32_t kKey = 1u << 24;
        static constexpr uint32_t kInDataFile = 2u << 24;
        SampleChunk unpack() const {
            uint32_t flags = ((offsetHighAndFlags & kKey) ? kChunkKey : 0) |
                             ((offsetHighAndFlags & kInDataFile) ? kChunkInDataFile : 0);
            uint64_t high = offsetHighAndFlags & 0xFFFFFFu;
            return SampleChunk{high << 32 | offsetLow, size, flags};
        }
    };
    static_assert(sizeof(PackedChunk) == 12);

    std::vector<PackedChunk> chunks_;
    // For streams with a sample size: the first sample of each chunk.
    std::vector<int64_t> firstSamples_;
    // For streams without a sample size whose frames are not all key frames: the key frames, in
    // order. Empty while every frame so far is one, which is the common case for intra codecs.
    std::vector<int32_t> keys_;
    int64_t length_ = 0;
    uint32_t largestChunk_ = 0;
    size_t keyChunks_ = 0;
    uint64_t totalBytes_ = 0;
};

struct MainHeader {
    uint32_t microSecPerFrame = 0;
    uint32_t maxBytesPerSec = 0;
    uint32_t paddingGranularity = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0;
    uint32_t initialFrames = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t odmlTotalFrames = 0;  // 0: no OpenDML extended header
};

struct FileModel {
    MainHeader header;
    std::vector<StreamModel> streams;
    bool hasIndex = false;  // an idx1 or OpenDML index gave the chunks
};

// The most streams a file may have: chunk identifiers number them with two decimal digits.
constexpr size_t kMaxStreams = 100;

}  // namespace host::vfw
