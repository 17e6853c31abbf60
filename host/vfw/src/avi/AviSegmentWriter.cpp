/*
 * Streams chunks into movi lists through a one-megabyte append buffer while collecting their index
 * entries in memory, and writes those indexes when a form closes. A chunk goes through beginChunk,
 * then its data, then endChunk; beginChunk first closes the form and starts another when the chunk
 * would cross the limit. pos_ is the logical end of the file and, until a failure, equals
 * bufferStart_ plus the buffered bytes. failed_ is never reset, so one failed write or source read
 * stops all later output. List and form sizes start as zero and are patched at closing, so finish
 * must come after the last append.
 */
#include "avi/AviSegmentWriter.h"

#include <algorithm>
#include <cstring>

#include "avi/AviFourcc.h"
#include "avi/LittleEndian.h"

namespace host::vfw {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
// Data at least this large goes straight to the file, its zero blocks left as holes.
constexpr size_t kDirectWrite = size_t{256} << 10;
constexpr size_t kCopyBlock = size_t{4} << 20;
constexpr uint32_t kKeyFlag = 0x10;
constexpr uint64_t kStandardIndexHeader = 8 + 24;

}  // namespace

// formStart_ stays 0 for the first form, so the header region before the movi list counts towards
// its limit too.
AviSegmentWriter::AviSegmentWriter(ByteSink& out, uint64_t moviListOffset, size_t streams,
                                   uint64_t formLimit)
    : out_(out),
      formLimit_(formLimit),
      firstMoviList_(moviListOffset),
      pos_(moviListOffset),
      bufferStart_(moviListOffset),
      moviList_(moviListOffset),
      entries_(streams),
      formSamples_(streams, 0),
      firstFormChunks_(streams, 0),
      super_(streams),
      chunkIds_(streams, 0) {
    // put flushes before this capacity would be exceeded, so the buffer never reallocates.
    buffer_.reserve(kBufferSize);
    // The movi list header; its size is filled in when the form ends.
    uint8_t head[12];
    write32(head, kList);
    write32(head + 4, 0);
    write32(head + 8, kMovi);
    put(head, sizeof head);
}

AviSegmentWriter::~AviSegmentWriter() = default;

bool AviSegmentWriter::flush() {
    if (failed_) return false;
    if (!buffer_.empty() && !out_.writeAt(bufferStart_, buffer_.data(), buffer_.size()))
        failed_ = true;
    buffer_.clear();
    bufferStart_ = pos_;
    return !failed_;
}

// With 1,000,000 bytes buffered, 100,000 more would pass 1,048,576, so the buffer is written out
// first and the new bytes start an empty one.
bool AviSegmentWriter::put(const void* data, size_t size) {
    if (failed_) return false;
    if (buffer_.size() + size > kBufferSize && !flush()) return false;
    // The buffer is empty here, so writing directly at pos_ keeps the bytes in order.
    if (size >= kBufferSize) {
        if (!out_.writeAt(pos_, data, size)) {
            failed_ = true;
            return false;
        }
        pos_ += size;
        bufferStart_ = pos_;
        return true;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
    pos_ += size;
    return true;
}

// Pieces under 262,144 bytes are buffered whole, zeros included. Larger ones need the flush first,
// because bufferStart_ then jumps past data that never were in the buffer.
bool AviSegmentWriter::putSparse(const void* data, size_t size) {
    if (size < kDirectWrite) return put(data, size);
    if (!flush()) return false;
    if (!out_.writeSparseAt(pos_, data, size)) {
        failed_ = true;
        return false;
    }
    pos_ += size;
    bufferStart_ = pos_;
    return true;
}

bool AviSegmentWriter::patch32(uint64_t at, uint32_t value) {
    uint8_t b[4];
    write32(b, value);
    // A field wholly in the buffer is changed in memory. One that is on disk or straddles the
    // buffer's start needs the flush first, or a later flush would write the old bytes over the
    // patch.
    if (at >= bufferStart_ && at + 4 <= bufferStart_ + buffer_.size()) {
        std::memcpy(buffer_.data() + (at - bufferStart_), b, 4);
        return true;
    }
    if (!flush()) return false;
    if (!out_.writeAt(at, b, 4)) failed_ = true;
    return !failed_;
}

// The form's size if it took this chunk and then closed. A 1001-byte chunk adds 1010 with header
// and padding, 40 for its standard index entry and, in a first form holding 99 entries, 1608 for
// idx1. The index header is counted even when the stream already has one, so the estimate errs on
// the high side.
uint64_t AviSegmentWriter::formBytesWith(uint32_t size) const {
    uint64_t bytes = pos_ - formStart_ + 8 + size + (size & 1);
    // Room for this form's indexes, including the new entry.
    bytes += indexBytes_ + kStandardIndexHeader + 8;
    if (forms_ == 1) bytes += 8 + 16 * (index1_.size() + 1);
    return bytes;
}

bool AviSegmentWriter::beginChunk(size_t stream, uint32_t ckid, uint32_t size, bool key,
                                  uint32_t samples, uint64_t& dataOffset) {
    if (failed_) return false;
    if (stream >= entries_.size()) {
        // Streams may be added while the data are being written.
        entries_.resize(stream + 1);
        formSamples_.resize(stream + 1, 0);
        firstFormChunks_.resize(stream + 1, 0);
        super_.resize(stream + 1);
        chunkIds_.resize(stream + 1, 0);
    }
    // An empty form takes its first chunk whatever the size; a chunk larger than the limit would
    // fit no better in a new form.
    if (formChunks_ > 0 && formBytesWith(size) > formLimit_) {
        if (!closeForm(false) || !startForm()) return false;
    }
    // The first identifier is kept for the whole file, and closeForm names it in the stream's
    // standard indexes.
    if (!chunkIds_[stream]) chunkIds_[stream] = ckid;
    uint8_t head[8];
    write32(head, ckid);
    write32(head + 4, size);
    const uint64_t header = pos_;
    if (!put(head, sizeof head)) return false;
    dataOffset = pos_;

    std::vector<Entry>& e = entries_[stream];
    // Mirrors what closeForm will write: 32 bytes once per stream used in this form, then 8 per
    // chunk.
    if (e.empty()) indexBytes_ += kStandardIndexHeader;
    indexBytes_ += 8;
    // The two indexes count differently. With the list at 4096, the first chunk's header is at
    // 4108 and its data at 4116: the standard index stores 20, from the list's start to the data,
    // while idx1 stores 4, from the 'movi' type to the header.
    e.push_back(
        Entry{static_cast<uint32_t>(dataOffset - moviList_), size | (key ? 0 : kNotKeyFrameBit)});
    formSamples_[stream] += samples;
    if (forms_ == 1) {
        index1_.push_back(Index1Entry{ckid, key ? kKeyFlag : 0u,
                                      static_cast<uint32_t>(header - (moviList_ + 8)), size});
        ++firstFormChunks_[stream];
    }
    ++formChunks_;
    return true;
}

// The pad byte keeps the next chunk on an even offset and is not part of the size in the chunk
// header.
bool AviSegmentWriter::endChunk(uint32_t size) {
    if (size & 1) {
        uint8_t pad = 0;
        return put(&pad, 1);
    }
    return !failed_;
}

bool AviSegmentWriter::append(size_t stream, uint32_t ckid, const void* data, uint32_t size,
                              bool key, uint32_t samples, uint64_t& dataOffset) {
    if (!beginChunk(stream, ckid, size, key, samples, dataOffset)) return false;
    if (size && !putSparse(data, size)) return false;
    return endChunk(size);
}

bool AviSegmentWriter::appendFrom(size_t stream, uint32_t ckid, const PosixFile& source,
                                  uint64_t sourceOffset, uint32_t size, bool key, uint32_t samples,
                                  uint64_t& dataOffset) {
    if (!beginChunk(stream, ckid, size, key, samples, dataOffset)) return false;
    std::vector<uint8_t> block(std::min<size_t>(size, kCopyBlock));
    uint64_t done = 0;
    while (done < size) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, block.size()));
        if (!source.readAt(sourceOffset + done, block.data(), n)) {
            // The chunk header and index entry already promise the full size, so a failed read
            // spoils the output as much as a failed write.
            failed_ = true;
            return false;
        }
        if (!putSparse(block.data(), n)) return false;
        done += n;
    }
    return endChunk(size);
}

bool AviSegmentWriter::startForm() {
    ++forms_;
    formStart_ = pos_;
    uint8_t head[24];
    write32(head, kRiff);
    write32(head + 4, 0);
    write32(head + 8, kAvix);
    write32(head + 12, kList);
    write32(head + 16, 0);
    write32(head + 20, kMovi);
    // The LIST header follows the 12 bytes of RIFF header. Both sizes stay zero until closeForm
    // patches them.
    moviList_ = pos_ + 12;
    formChunks_ = 0;
    return put(head, sizeof head);
}

// The order matters: standard indexes lie inside the movi list and must be written before its size
// is patched, while idx1 follows the list and must come after.
bool AviSegmentWriter::closeForm(bool last) {
    // A file of one form is plain AVI 1.0: its idx1 indexes it.
    const bool standardIndexes = !(last && forms_ == 1);
    if (standardIndexes) {
        for (size_t s = 0; s < entries_.size(); ++s) {
            std::vector<Entry>& e = entries_[s];
            if (e.empty()) continue;
            std::vector<uint8_t> ix;
            ByteWriter w(ix);
            w.u32(indexChunkIdFor(static_cast<int>(s)));
            // Three entries give 24 + 24 = 48 here, and 56 for the whole chunk, which is the size
            // the super index records.
            w.u32(static_cast<uint32_t>(24 + 8 * e.size()));
            w.u16(2);  // longs per entry
            w.u8(0);   // sub-type
            w.u8(kIndexOfChunks);
            w.u32(static_cast<uint32_t>(e.size()));
            w.u32(chunkIds_[s]);
            w.u64(moviList_);
            w.u32(0);
            for (const Entry& entry : e) {
                w.u32(entry.relative);
                w.u32(entry.size);
            }
            // Taken before put moves pos_, so it holds the start of the index chunk.
            super_[s].push_back(
                SuperIndexEntry{pos_, static_cast<uint32_t>(ix.size()), formSamples_[s]});
            if (!put(ix.data(), ix.size())) return false;
        }
    }
    if (!patch32(moviList_ + 4, static_cast<uint32_t>(pos_ - (moviList_ + 8)))) return false;
    if (forms_ == 1) {
        std::vector<uint8_t> idx;
        ByteWriter w(idx);
        w.u32(kIdx1);
        w.u32(static_cast<uint32_t>(16 * index1_.size()));
        for (const Index1Entry& e : index1_) {
            w.u32(e.ckid);
            w.u32(e.flags);
            w.u32(e.offset);
            w.u32(e.size);
        }
        if (!put(idx.data(), idx.size())) return false;
        // Swapping frees the memory, which clear would not; only the first form has idx1 entries.
        std::vector<Index1Entry>().swap(index1_);
        // The first form's RIFF header belongs to the header region, written last.
        firstFormEnd_ = pos_;
    } else if (!patch32(formStart_ + 4, static_cast<uint32_t>(pos_ - formStart_ - 8))) {
        return false;
    }
    // Per-form state starts over, while super_, chunkIds_ and firstFormChunks_ go on describing
    // the whole file.
    for (auto& e : entries_) e.clear();
    std::fill(formSamples_.begin(), formSamples_.end(), 0);
    indexBytes_ = 0;
    return !failed_;
}

// Closing may leave the indexes in the buffer, so the file is complete only after the flush.
bool AviSegmentWriter::finish() {
    return closeForm(true) && flush();
}

}  // namespace host::vfw
