#include "avi/OpenDmlIndex.h"

#include <host/avifile.h>

#include <algorithm>

#include "avi/AviFourcc.h"
#include "avi/LittleEndian.h"

namespace host::vfw {

namespace {

constexpr size_t kIndexHeaderSize = 24;
constexpr size_t kEntriesPerRead = 65536;

// A standard index chunk somewhere in the file.
struct IndexChunk {
    size_t stream;
    uint64_t offset;  // of its data (the index header)
    uint64_t size;
};

struct StandardIndexHeader {
    uint16_t longsPerEntry;
    uint8_t type;
    uint32_t entries;
    uint64_t baseOffset;
};

StandardIndexHeader readStandardHeader(const uint8_t* p) {
    return StandardIndexHeader{read16(p), p[3], read32(p + 4), read64(p + 12)};
}

bool validStandardHeader(const StandardIndexHeader& h, uint64_t size) {
    if (h.type != kIndexOfChunks || h.longsPerEntry < 2 || size < kIndexHeaderSize) return false;
    return h.entries <= (size - kIndexHeaderSize) / (h.longsPerEntry * 4u);
}

enum class Entries {
    ok,
    pastFile,  // an entry lies past the end of the file: the file was cut short there
    invalid,   // the index is not one: the stream is indexed another way
};

// Appends the entries of one standard index.
Entries appendEntries(const uint8_t* entries, size_t count, const StandardIndexHeader& h,
                      uint64_t fileSize, StreamModel& s) {
    const size_t stride = h.longsPerEntry * 4u;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + i * stride;
        uint32_t offset = read32(e);
        uint32_t rawSize = read32(e + 4);
        // The offset names chunk data, so a chunk header comes before it.
        if (offset < 8) return Entries::invalid;
        uint64_t data = h.baseOffset + offset;
        uint32_t size = rawSize & ~kNotKeyFrameBit;
        if (data < h.baseOffset) return Entries::invalid;
        if (data > fileSize || size > fileSize - data) return Entries::pastFile;
        uint32_t flags = (rawSize & kNotKeyFrameBit) ? 0 : kChunkKey;
        if (!s.append(SampleChunk{data, size, flags})) return Entries::pastFile;
    }
    return Entries::ok;
}

// The standard index chunks a super index points at, in its order; false when the super index
// names something that is not a standard index inside the file.
bool collectIndexChunks(const PosixFile& file, uint64_t fileSize, size_t stream,
                        const std::vector<uint8_t>& super, std::vector<IndexChunk>& out,
                        bool& readError) {
    const uint8_t* p = super.data();
    uint16_t longsPerEntry = read16(p);
    uint32_t count = read32(p + 4);
    if (longsPerEntry < 4) return false;
    const size_t stride = longsPerEntry * 4u;
    if (count > (super.size() - kIndexHeaderSize) / stride) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = p + kIndexHeaderSize + i * stride;
        uint64_t at = read64(e);
        // Past the end of the file: the file was cut short, its index ends here.
        if (at >= fileSize || fileSize - at < 8 + kIndexHeaderSize) return true;
        uint8_t header[8];
        if (!file.readAt(at, header, sizeof header)) {
            readError = true;
            return false;
        }
        uint64_t size = read32(header + 4);
        if (!isIndexChunkId(read32(header))) return false;
        if (size > fileSize - at - 8) return true;
        out.push_back(IndexChunk{stream, at + 8, size});
    }
    return true;
}

Entries loadIndexChunk(const PosixFile& file, uint64_t fileSize, const IndexChunk& chunk,
                       StreamModel& s, bool& readError) {
    uint8_t head[kIndexHeaderSize];
    if (!file.readAt(chunk.offset, head, sizeof head)) {
        readError = true;
        return Entries::invalid;
    }
    StandardIndexHeader h = readStandardHeader(head);
    if (!validStandardHeader(h, chunk.size)) return Entries::invalid;
    const size_t stride = h.longsPerEntry * 4u;
    std::vector<uint8_t> block;
    uint64_t pos = chunk.offset + kIndexHeaderSize;
    uint32_t left = h.entries;
    while (left) {
        size_t n = std::min<size_t>(left, kEntriesPerRead);
        block.resize(n * stride);
        if (!file.readAt(pos, block.data(), block.size())) {
            readError = true;
            return Entries::invalid;
        }
        Entries r = appendEntries(block.data(), n, h, fileSize, s);
        if (r != Entries::ok) return r;
        pos += block.size();
        left -= static_cast<uint32_t>(n);
    }
    return Entries::ok;
}

}  // namespace

HRESULT loadOpenDmlIndexes(const PosixFile& file, uint64_t fileSize, FileModel& model,
                           std::vector<bool>& loaded) {
    const size_t streams = model.streams.size();
    std::vector<IndexChunk> chunks;
    std::vector<bool> direct(streams, false);
    std::vector<bool> usable(streams, false);
    bool readError = false;
    for (size_t i = 0; i < streams; ++i) {
        const std::vector<uint8_t>& super = model.streams[i].superIndex;
        if (super.size() < kIndexHeaderSize) continue;
        uint8_t type = super[3];
        if (type == kIndexOfIndexes) {
            std::vector<IndexChunk> own;
            usable[i] =
                collectIndexChunks(file, fileSize, i, super, own, readError) && !own.empty();
            if (readError) return AVIERR_FILEREAD;
            if (usable[i]) chunks.insert(chunks.end(), own.begin(), own.end());
        } else if (type == kIndexOfChunks &&
                   validStandardHeader(readStandardHeader(super.data()), super.size())) {
            direct[i] = true;
            usable[i] = true;
        }
    }
    // Every entry of a standard index takes eight bytes of the file only if no two indexes
    // share bytes; without that check a small file could name one index over and over.
    std::vector<IndexChunk> sorted = chunks;
    std::sort(sorted.begin(), sorted.end(),
              [](const IndexChunk& a, const IndexChunk& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].offset < sorted[i - 1].offset + sorted[i - 1].size) return AVIERR_BADFORMAT;

    // Room for every entry the indexes can hold (eight bytes each at the least), so the stream's
    // index is not grown step by step.
    std::vector<uint64_t> room(streams, 0);
    for (const IndexChunk& c : chunks)
        if (c.size > kIndexHeaderSize) room[c.stream] += (c.size - kIndexHeaderSize) / 8;
    for (size_t i = 0; i < streams; ++i)
        if (usable[i] && room[i] > 0)
            model.streams[i].reserve(static_cast<size_t>(std::min<uint64_t>(room[i], INT32_MAX)));

    std::vector<bool> ended(streams, false);
    for (const IndexChunk& c : chunks) {
        if (ended[c.stream] || !usable[c.stream]) continue;
        Entries r = loadIndexChunk(file, fileSize, c, model.streams[c.stream], readError);
        if (readError) return AVIERR_FILEREAD;
        if (r == Entries::pastFile) ended[c.stream] = true;
        if (r == Entries::invalid) usable[c.stream] = false;
    }
    for (size_t i = 0; i < streams; ++i) {
        StreamModel& s = model.streams[i];
        if (direct[i]) {
            StandardIndexHeader h = readStandardHeader(s.superIndex.data());
            if (appendEntries(s.superIndex.data() + kIndexHeaderSize, h.entries, h, fileSize, s) ==
                Entries::invalid)
                usable[i] = false;
        }
        // A stream whose OpenDML index is broken is indexed from scratch another way.
        if (!usable[i]) s.clearChunks();
        loaded[i] = usable[i];
        std::vector<uint8_t>().swap(s.superIndex);
    }
    return AVIERR_OK;
}

}  // namespace host::vfw
