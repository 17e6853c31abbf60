// Writes the data part of a new AVI file: chunks into the 'movi' list of the first RIFF form
// and, once that reaches about a gigabyte, into OpenDML 'AVIX' forms that follow, each with
// standard indexes ('ix##') for its chunks; the first form also gets its idx1. The space
// before the first movi list is left for the header list, written last.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/FileIo.h"

namespace host::vfw {

// An entry of a stream's OpenDML super index.
struct SuperIndexEntry {
    uint64_t offset;  // of the standard index chunk
    uint32_t size;    // of that chunk, header included
    uint32_t duration;
};

class AviSegmentWriter {
  public:
    // Forms stay below this size, as AVI 1.0 readers need of the first one.
    static constexpr uint64_t kDefaultFormLimit = uint64_t{1} << 30;

    // The first movi list starts at `moviListOffset` in `out`, which must be empty from there.
    AviSegmentWriter(ByteSink& out, uint64_t moviListOffset, size_t streams,
                     uint64_t formLimit = kDefaultFormLimit);
    ~AviSegmentWriter();
    AviSegmentWriter(const AviSegmentWriter&) = delete;
    AviSegmentWriter& operator=(const AviSegmentWriter&) = delete;

    // Appends one chunk of `stream` holding `samples` samples; `dataOffset` receives where its
    // data begin. False when writing fails.
    bool append(size_t stream, uint32_t ckid, const void* data, uint32_t size, bool key,
                uint32_t samples, uint64_t& dataOffset);
    // The same with the data copied from `source`.
    bool appendFrom(size_t stream, uint32_t ckid, const PosixFile& source, uint64_t sourceOffset,
                    uint32_t size, bool key, uint32_t samples, uint64_t& dataOffset);
    // Writes buffered data out, so that the file can be read back.
    bool flush();
    // Ends the last form. Afterwards the accessors below describe the file.
    bool finish();

    uint64_t moviListOffset() const { return firstMoviList_; }
    bool openDml() const { return forms_ > 1; }
    uint64_t firstFormSize() const { return firstFormEnd_; }
    uint64_t end() const { return pos_; }
    // Chunks of `stream` in the first form.
    uint32_t firstFormChunks(size_t stream) const {
        return stream < firstFormChunks_.size() ? firstFormChunks_[stream] : 0;
    }
    // Per stream, the super index entries and the chunk identifier used (0: no chunks).
    const std::vector<std::vector<SuperIndexEntry>>& superIndexes() const { return super_; }
    const std::vector<uint32_t>& chunkIds() const { return chunkIds_; }

  private:
    struct Entry {
        uint32_t relative;  // data offset from the movi list
        uint32_t size;      // with the not-a-key-frame bit
    };
    struct Index1Entry {
        uint32_t ckid;
        uint32_t flags;
        uint32_t offset;  // of the chunk header from the 'movi' list type
        uint32_t size;
    };

    bool beginChunk(size_t stream, uint32_t ckid, uint32_t size, bool key, uint32_t samples,
                    uint64_t& dataOffset);
    bool endChunk(uint32_t size);
    uint64_t formBytesWith(uint32_t size) const;
    bool startForm();
    bool closeForm(bool last);
    bool put(const void* data, size_t size);
    bool putSparse(const void* data, size_t size);
    bool patch32(uint64_t at, uint32_t value);

    ByteSink& out_;
    const uint64_t formLimit_;
    const uint64_t firstMoviList_;
    uint64_t pos_;  // where the next byte goes
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_;
    bool failed_ = false;

    size_t forms_ = 1;
    uint64_t formStart_ = 0;
    uint64_t moviList_;
    size_t formChunks_ = 0;
    uint64_t firstFormEnd_ = 0;
    std::vector<std::vector<Entry>> entries_;
    std::vector<uint32_t> formSamples_;
    uint64_t indexBytes_ = 0;  // standard indexes this form would need
    std::vector<Index1Entry> index1_;
    std::vector<uint32_t> firstFormChunks_;
    std::vector<std::vector<SuperIndexEntry>> super_;
    std::vector<uint32_t> chunkIds_;
};

}  // namespace host::vfw
