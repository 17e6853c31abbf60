#include "avi/AviIndex1.h"

#include <algorithm>
#include <memory>

#include "avi/AviFourcc.h"
#include "avi/LittleEndian.h"

namespace host::vfw {

namespace {

constexpr size_t kEntrySize = 16;
constexpr uint32_t kListFlag = 0x1;  // AVIIF_LIST: an entry for a 'rec ' list, not a chunk
constexpr uint32_t kKeyFlag = 0x10;  // AVIIF_KEYFRAME
constexpr size_t kEntriesPerRead = 65536;
// Up to this many entries over all streams, each stream is given room for all of them.
constexpr uint64_t kUncountedEntries = 8u << 20;

// Reads the entries in blocks, so that memory follows the entries actually used.
class EntryReader {
  public:
    EntryReader(const PosixFile& file, const Index1Location& where)
        : file_(file),
          pos_(where.offset),
          end_(where.offset + where.size / kEntrySize * kEntrySize) {}

    // Next entry, or null at the end; `failed` tells a read error.
    const uint8_t* next() {
        if (at_ == have_) {
            if (pos_ >= end_) return nullptr;
            size_t bytes = static_cast<size_t>(std::min<uint64_t>(end_ - pos_, sizeof(buffer_)));
            if (!file_.readAt(pos_, buffer_, bytes)) {
                failed = true;
                return nullptr;
            }
            pos_ += bytes;
            at_ = 0;
            have_ = bytes;
        }
        const uint8_t* e = buffer_ + at_;
        at_ += kEntrySize;
        return e;
    }

    bool failed = false;

  private:
    const PosixFile& file_;
    uint64_t pos_;
    uint64_t end_;
    uint8_t buffer_[kEntriesPerRead * kEntrySize];
    size_t at_ = 0;
    size_t have_ = 0;
};

bool isSampleEntry(const uint8_t* e, size_t streams) {
    uint32_t ckid = read32(e);
    int n = streamNumberOf(ckid);
    return n >= 0 && static_cast<size_t>(n) < streams && !(read32(e + 4) & kListFlag) &&
           chunkTypeOf(ckid) != chunkType('p', 'c');
}

bool chunkIdAt(const PosixFile& file, uint64_t fileSize, uint64_t offset, uint32_t ckid) {
    uint8_t header[4];
    return offset + 8 <= fileSize && file.readAt(offset, header, 4) && read32(header) == ckid;
}

}  // namespace

Index1Result loadIndex1(const PosixFile& file, uint64_t fileSize, const Index1Location& where,
                        const std::vector<bool>& wanted, FileModel& model) {
    const size_t streams = model.streams.size();
    auto reader = std::make_unique<EntryReader>(file, where);
    // Which convention the offsets follow, judged by the first chunk entry.
    uint64_t base = 0;
    bool placed = false;
    while (const uint8_t* e = reader->next()) {
        if (!isSampleEntry(e, streams)) continue;
        uint32_t ckid = read32(e);
        uint64_t offset = read32(e + 8);
        if (chunkIdAt(file, fileSize, where.moviListType + offset, ckid)) {
            base = where.moviListType;
        } else if (!chunkIdAt(file, fileSize, offset, ckid)) {
            return Index1Result::unplaced;
        }
        placed = true;
        break;
    }
    if (reader->failed) return Index1Result::readError;
    // Without chunk entries at all the streams are empty.
    if (!placed) return Index1Result::loaded;

    // Each stream's index gets room for its entries at once: growing it step by step would copy
    // and fault in pages over and over. Room a stream does not fill is never touched, so it costs
    // address space rather than memory; only when that would be much (many streams, a long
    // index) are the entries counted first.
    const uint64_t entries = where.size / kEntrySize;
    const size_t wantedCount = static_cast<size_t>(std::count(wanted.begin(), wanted.end(), true));
    std::vector<uint64_t> counts(streams, entries);
    if (wantedCount > 1 && entries * wantedCount > kUncountedEntries) {
        std::fill(counts.begin(), counts.end(), 0);
        reader = std::make_unique<EntryReader>(file, where);
        while (const uint8_t* e = reader->next())
            if (isSampleEntry(e, streams)) ++counts[static_cast<size_t>(streamNumberOf(read32(e)))];
        if (reader->failed) return Index1Result::readError;
    }
    for (size_t n = 0; n < streams; ++n)
        if (wanted[n]) model.streams[n].reserve(model.streams[n].chunkCount() + counts[n]);

    // Bytes rather than bits: this loop runs once per entry.
    std::vector<uint8_t> skip(streams);
    for (size_t n = 0; n < streams; ++n) skip[n] = !wanted[n];
    reader = std::make_unique<EntryReader>(file, where);
    while (const uint8_t* e = reader->next()) {
        if (!isSampleEntry(e, streams)) continue;
        size_t n = static_cast<size_t>(streamNumberOf(read32(e)));
        if (skip[n]) continue;
        uint64_t data = base + read32(e + 8) + 8;
        uint32_t size = read32(e + 12);
        if (data + size > fileSize) {
            skip[n] = true;  // the file was cut short: the stream ends here
            continue;
        }
        uint32_t flags = (read32(e + 4) & kKeyFlag) ? kChunkKey : 0;
        if (!model.streams[n].append(SampleChunk{data, size, flags})) skip[n] = true;
    }
    return reader->failed ? Index1Result::readError : Index1Result::loaded;
}

}  // namespace host::vfw
