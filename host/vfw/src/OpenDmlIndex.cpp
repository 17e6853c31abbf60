/*
 * Fills each stream's list of sample chunks from its OpenDML index bytes. A first pass over the
 * streams either follows a super index to the index chunks it points at or marks a standard index
 * held in those bytes. Once the located chunks are known not to overlap, their entries are
 * appended in super index order, and the marked indexes follow from memory. The index bytes are
 * then released.
 */
#include "OpenDmlIndex.h"

#include <host/avifile.h>

#include <algorithm>

#include "AviFourcc.h"
#include "LittleEndian.h"

namespace host::vfw {

namespace {

constexpr size_t kIndexHeaderSize = 24;
// Bounds the read buffer: with 8-byte entries, one read takes at most 524288 bytes.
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

// Needs 20 readable bytes at p; bytes 2 and 8 to 11 are not used.
StandardIndexHeader readStandardHeader(const uint8_t* p) {
    return StandardIndexHeader{read16(p), p[3], read32(p + 4), read64(p + 12)};
}

bool validStandardHeader(const StandardIndexHeader& h, uint64_t size) {
    if (h.type != kIndexOfChunks || h.longsPerEntry < 2 || size < kIndexHeaderSize) return false;
    // Dividing avoids an overflowing product. With size 1048 and 8-byte entries, (1048 - 24) / 8
    // allows 128 entries.
    return h.entries <= (size - kIndexHeaderSize) / (h.longsPerEntry * 4u);
}

// Appends the entries of one standard index; false ends the stream's index (an entry outside
// the file, or a stream too long).
bool appendEntries(const uint8_t* entries, size_t count, const StandardIndexHeader& h,
                   uint64_t fileSize, StreamModel& s) {
    // Entries may be longer than two DWORDs; the stride steps over the rest.
    const size_t stride = h.longsPerEntry * 4u;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + i * stride;
        uint32_t offset = read32(e);
        uint32_t rawSize = read32(e + 4);
        // The offset names chunk data, so there is a chunk header before it; zero is no chunk
        // at all (unused space).
        if (offset < 8) return false;
        uint64_t data = h.baseOffset + offset;
        uint32_t size = rawSize & ~kNotKeyFrameBit;
        // The first test catches a 64-bit wrap of the sum, and the second keeps fileSize - data
        // from wrapping.
        if (data < h.baseOffset || data > fileSize || size > fileSize - data) return false;
        uint32_t flags = (rawSize & kNotKeyFrameBit) ? 0 : kChunkKey;
        if (!s.append(SampleChunk{data, size, flags})) return false;
    }
    return true;
}

// The standard index chunks a super index points at, in its order.
void collectIndexChunks(const PosixFile& file, uint64_t fileSize, size_t stream,
                        const std::vector<uint8_t>& super, std::vector<IndexChunk>& out,
                        bool& readError) {
    const uint8_t* p = super.data();
    uint16_t longsPerEntry = read16(p);
    uint32_t count = read32(p + 4);
    // An entry must have room for the 8-byte file offset read below. The caller has checked that
    // the header is present.
    if (longsPerEntry < 4) return;
    const size_t stride = longsPerEntry * 4u;
    if (count > (super.size() - kIndexHeaderSize) / stride) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = p + kIndexHeaderSize + i * stride;
        uint64_t at = read64(e);
        // There must be room for a chunk header and an index header. An entry that fails is
        // skipped and the later ones still count.
        if (at == 0 || at >= fileSize || fileSize - at < 8 + kIndexHeaderSize) continue;
        uint8_t header[8];
        if (!file.readAt(at, header, sizeof header)) {
            readError = true;
            return;
        }
        // The size comes from the chunk's own header, not from the super index entry.
        uint64_t size = read32(header + 4);
        if (!isIndexChunkId(read32(header)) || size > fileSize - at - 8) continue;
        out.push_back(IndexChunk{stream, at + 8, size});
    }
}

HRESULT loadIndexChunk(const PosixFile& file, uint64_t fileSize, const IndexChunk& chunk,
                       StreamModel& s, bool& ended) {
    uint8_t head[kIndexHeaderSize];
    if (!file.readAt(chunk.offset, head, sizeof head)) return AVIERR_FILEREAD;
    StandardIndexHeader h = readStandardHeader(head);
    if (!validStandardHeader(h, chunk.size)) return AVIERR_OK;  // not an index: passed over
    const size_t stride = h.longsPerEntry * 4u;
    std::vector<uint8_t> block;
    uint64_t pos = chunk.offset + kIndexHeaderSize;
    uint32_t left = h.entries;
    // 150000 entries are read as 65536, 65536 and 18928. Entries appended before a refused one
    // stay in the stream.
    while (left && !ended) {
        size_t n = std::min<size_t>(left, kEntriesPerRead);
        block.resize(n * stride);
        if (!file.readAt(pos, block.data(), block.size())) return AVIERR_FILEREAD;
        if (!appendEntries(block.data(), n, h, fileSize, s)) ended = true;
        pos += block.size();
        left -= static_cast<uint32_t>(n);
    }
    return AVIERR_OK;
}

}  // namespace

// loaded needs an element for each stream.
HRESULT loadOpenDmlIndexes(const PosixFile& file, uint64_t fileSize, FileModel& model,
                           std::vector<bool>& loaded) {
    std::vector<IndexChunk> chunks;
    std::vector<bool> direct(model.streams.size(), false);
    bool readError = false;
    for (size_t i = 0; i < model.streams.size(); ++i) {
        const std::vector<uint8_t>& super = model.streams[i].superIndex;
        if (super.size() < kIndexHeaderSize) continue;
        uint8_t type = super[3];
        if (type == kIndexOfIndexes) {
            size_t before = chunks.size();
            collectIndexChunks(file, fileSize, i, super, chunks, readError);
            if (readError) return AVIERR_FILEREAD;
            // True means that an index chunk was located, even if no entry of it is appended
            // later.
            loaded[i] = chunks.size() > before;
        } else if (type == kIndexOfChunks &&
                   validStandardHeader(readStandardHeader(super.data()), super.size())) {
            direct[i] = true;
            loaded[i] = true;
        }
    }
    // Every entry of a standard index takes eight bytes of the file only if no two indexes
    // share bytes; without that check a small file could name one index over and over.
    std::vector<IndexChunk> sorted = chunks;
    // A copy is sorted because chunks must keep the order in which samples are appended.
    std::sort(sorted.begin(), sorted.end(),
              [](const IndexChunk& a, const IndexChunk& b) { return a.offset < b.offset; });
    // Sorted by offset, any overlap shows between neighbours, across streams too: 200 bytes at
    // 1000 rule out a chunk at 1100 but not one at 1200.
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].offset < sorted[i - 1].offset + sorted[i - 1].size) return AVIERR_BADFORMAT;

    std::vector<bool> ended(model.streams.size(), false);
    for (const IndexChunk& c : chunks) {
        // Appending later indexes after a refused entry would give their samples the wrong
        // positions.
        if (ended[c.stream]) continue;
        bool end = false;
        HRESULT hr = loadIndexChunk(file, fileSize, c, model.streams[c.stream], end);
        if (hr != AVIERR_OK) return hr;
        ended[c.stream] = end;
    }
    for (size_t i = 0; i < model.streams.size(); ++i) {
        if (!direct[i]) continue;
        StreamModel& s = model.streams[i];
        StandardIndexHeader h = readStandardHeader(s.superIndex.data());
        appendEntries(s.superIndex.data() + kIndexHeaderSize, h.entries, h, fileSize, s);
    }
    // Swapping with an empty vector gives up the memory, which clear() would keep.
    for (StreamModel& s : model.streams) std::vector<uint8_t>().swap(s.superIndex);
    return AVIERR_OK;
}

}  // namespace host::vfw
