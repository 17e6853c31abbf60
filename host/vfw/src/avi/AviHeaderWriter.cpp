/*
 * Builds the AVI header list in memory and writes it, with the RIFF header and filler, into the
 * space before the media data. Since the data are laid down first, headerReserve must be called
 * before them to fix how much space is kept. When they are complete, writeFinalHeader takes the
 * segment writer's results through layoutOf, has buildHeaderList turn them and the model into
 * bytes, and places these with writeHeaderRegion. The list must fit the space kept, because the
 * data are not moved.
 */
#include "avi/AviHeaderWriter.h"

#include <host/avifile.h>

#include <algorithm>

#include "avi/AviFourcc.h"
#include "avi/LittleEndian.h"

namespace host::vfw {

namespace {

constexpr uint32_t kHasIndex = 0x10;  // AVIF_HASINDEX
constexpr size_t kDmlhSize = 248;
// Room left for streams and formats that change after the data began.
constexpr uint64_t kHeaderSlack = 4096;

// A chunk with its size filled in at the end; odd sizes get their pad byte.
class ChunkScope {
  public:
    // Only the position of the size field is kept, to be patched later, since the length is
    // unknown until the scope ends. A list type is written after that field and so counts as part
    // of the size.
    ChunkScope(ByteWriter& w, uint32_t id, uint32_t listType = 0) : w_(w) {
        w_.u32(id);
        sizeAt_ = w_.size();
        w_.u32(0);
        if (listType) w_.u32(listType);
    }
    // The pad byte comes after the size is taken, so the chunk's own size leaves it out while an
    // enclosing list counts it: 5 bytes of data store size 5 and fill 14 bytes in all. Inner
    // scopes must therefore end before outer ones.
    ~ChunkScope() {
        size_t size = w_.size() - sizeAt_ - 4;
        w_.patch32(sizeAt_, static_cast<uint32_t>(size));
        if (size & 1) w_.u8(0);
    }

  private:
    ByteWriter& w_;
    size_t sizeAt_;
};

// The file keeps frame edges in 16 bits. Clamping turns 40000 into 32767, where a plain cast would
// wrap to a negative edge.
uint16_t clamp16(LONG v) {
    return static_cast<uint16_t>(static_cast<int16_t>(std::clamp<LONG>(v, INT16_MIN, INT16_MAX)));
}

uint32_t frameWidth(const StreamModel& s) {
    return static_cast<uint32_t>(std::max<LONG>(0, s.header.frame.right - s.header.frame.left));
}
uint32_t frameHeight(const StreamModel& s) {
    return static_cast<uint32_t>(std::max<LONG>(0, s.header.frame.bottom - s.header.frame.top));
}

uint32_t suggestedBuffer(const StreamModel& s) {
    return std::max(s.header.suggestedBufferSize, s.largestChunk());
}

void writeMainHeader(ByteWriter& w, const FileModel& model, const DataLayout& layout) {
    ChunkScope chunk(w, kAvih);
    // With no streams at all this is 0, which is no valid index, hence the size check further
    // down.
    const size_t main = mainStreamOf(model);
    uint32_t microSec = 0;
    uint32_t maxBytes = 0;
    uint32_t buffer = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    for (const StreamModel& s : model.streams) {
        buffer = std::max(buffer, suggestedBuffer(s));
        // An empty stream has no duration to divide by. For 250 frames at scale 1 and rate 25 the
        // duration is 10 seconds, so 5,000,000 bytes add 500,000 per second.
        if (s.length() > 0) {
            // Average rate of the stream, summed over the streams.
            double seconds = static_cast<double>(s.length()) * s.header.scale / s.header.rate;
            if (seconds > 0)
                maxBytes += static_cast<uint32_t>(
                    std::min(4e9, static_cast<double>(s.totalBytes()) / seconds));
        }
    }
    if (main < model.streams.size()) {
        const StreamModel& s = model.streams[main];
        if (s.header.fccType == kVids) {
            // Adding 0.5 rounds to the nearest microsecond: scale 1001 and rate 30000 give 33367.
            // The cap keeps the value within 32 bits. A main stream that is not video leaves the
            // field 0.
            microSec =
                static_cast<uint32_t>(std::min(4e9, 1e6 * s.header.scale / s.header.rate + 0.5));
            width = frameWidth(s);
            height = frameHeight(s);
        }
    }
    w.u32(microSec);
    w.u32(maxBytes);
    w.u32(0);  // padding granularity
    w.u32(kHasIndex);
    // This counts the first RIFF form only; the count for the whole file goes into the dmlh chunk.
    w.u32(layout.firstFormFrames);
    w.u32(0);  // initial frames
    w.u32(static_cast<uint32_t>(model.streams.size()));
    w.u32(buffer);
    w.u32(width);
    w.u32(height);
    // These reserved fields bring the header to the 56 bytes that the parser requires.
    w.zeros(16);
}

void writeStreamHeader(ByteWriter& w, const StreamModel& s) {
    ChunkScope chunk(w, kStrh);
    const StreamHeader& h = s.header;
    w.u32(h.fccType);
    w.u32(h.fccHandler);
    w.u32(h.flags);
    w.u16(h.priority);
    w.u16(h.language);
    w.u32(h.initialFrames);
    w.u32(h.scale);
    w.u32(h.rate);
    w.u32(h.start);
    // The length is taken from the chunks held in the model, so it agrees with the data.
    w.u32(static_cast<uint32_t>(s.length()));
    w.u32(suggestedBuffer(s));
    w.u32(h.quality);
    w.u32(h.sampleSize);
    w.u16(clamp16(h.frame.left));
    w.u16(clamp16(h.frame.top));
    w.u16(clamp16(h.frame.right));
    w.u16(clamp16(h.frame.bottom));
}

// A 24-byte head is followed by 16 bytes per entry. With room for 4 entries and 1 in use, the data
// are 24 + 16 + 48 = 88 bytes.
void writeSuperIndex(ByteWriter& w, uint32_t chunkId, const std::vector<SuperIndexEntry>& entries,
                     size_t capacity) {
    ChunkScope chunk(w, kIndx);
    w.u16(4);  // longs per entry
    w.u8(0);   // sub-type
    w.u8(kIndexOfIndexes);
    // Only used entries are counted, so readers do not take the zeroed spare ones for real.
    w.u32(static_cast<uint32_t>(entries.size()));
    w.u32(chunkId);
    w.zeros(12);
    for (const SuperIndexEntry& e : entries) {
        w.u64(e.offset);
        w.u32(e.size);
        w.u32(e.duration);
    }
    // Unused entries stay zero, ready for more forms.
    if (capacity > entries.size()) w.zeros(16 * (capacity - entries.size()));
}

}  // namespace

// The first video stream leads; without one it is stream 0. An empty model also gives 0, so
// callers compare the result with the stream count.
size_t mainStreamOf(const FileModel& model) {
    for (size_t i = 0; i < model.streams.size(); ++i)
        if (model.streams[i].header.fccType == kVids) return i;
    return 0;
}

// The number fills two decimal digits and must stay below 100: compressed video in stream 3
// becomes "03dc".
uint32_t dataChunkId(const StreamModel& stream, size_t number) {
    const int n = static_cast<int>(number);
    switch (stream.header.fccType) {
        case kVids: {
            // The compression code occupies bytes 16 to 19. A shorter format counts as 0, which is
            // BI_RGB, and gets "db".
            uint32_t compression =
                stream.format.size() >= 20 ? read32(stream.format.data() + 16) : 0;
            // Uncompressed frames are "db", compressed ones "dc".
            bool plain = compression == BI_RGB || compression == BI_BITFIELDS;
            return chunkIdFor(n, 'd', plain ? 'b' : 'c');
        }
        case kAuds:
            return chunkIdFor(n, 'w', 'b');
        case kTxts:
            return chunkIdFor(n, 't', 'x');
        default:
            return chunkIdFor(n, 'd', 'c');
    }
}

std::vector<uint8_t> buildHeaderList(const FileModel& model, const DataLayout& layout) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    {
        // The inner block around this scope matters: the list's size is patched when the scope
        // ends, which must come before the buffer is returned.
        ChunkScope hdrl(w, kList, kHdrl);
        writeMainHeader(w, model, layout);
        for (size_t i = 0; i < model.streams.size(); ++i) {
            const StreamModel& s = model.streams[i];
            ChunkScope strl(w, kList, kStrl);
            writeStreamHeader(w, s);
            {
                ChunkScope strf(w, kStrf);
                w.bytes(s.format.data(), s.format.size());
            }
            if (!s.handlerData.empty()) {
                ChunkScope strd(w, kStrd);
                w.bytes(s.handlerData.data(), s.handlerData.size());
            }
            if (!s.name.empty()) {
                ChunkScope strn(w, kStrn);
                w.bytes(s.name.data(), s.name.size());
                // The terminating zero is part of the chunk's size.
                w.u8(0);
            }
            if (layout.openDml) {
                static const std::vector<SuperIndexEntry> none;
                // A layout without entries for this stream, as in headerReserve, gives an index
                // with spare room only.
                const auto& entries =
                    i < layout.superIndexes.size() ? layout.superIndexes[i] : none;
                // An id recorded in the layout is preferred, so the index names the one used for
                // the data; a missing or zero id is worked out from the format.
                uint32_t id = i < layout.chunkIds.size() && layout.chunkIds[i] ? layout.chunkIds[i]
                                                                               : dataChunkId(s, i);
                writeSuperIndex(w, id, entries, layout.superIndexCapacity);
            }
        }
        if (layout.openDml) {
            ChunkScope odml(w, kList, kOdml);
            ChunkScope dmlh(w, kDmlh);
            const size_t main = mainStreamOf(model);
            uint32_t total = main < model.streams.size()
                                 ? static_cast<uint32_t>(model.streams[main].length())
                                 : 0;
            w.u32(total);
            w.zeros(kDmlhSize - 4);
        }
    }
    return out;
}

// A trial list is built with the index at full capacity, and its length plus the slack is rounded
// up. A list of 884 bytes gives 12 + 884 + 4096 = 4992, so 8192 bytes are kept.
uint64_t headerReserve(const FileModel& model, size_t superIndexCapacity) {
    DataLayout layout;
    layout.openDml = true;
    layout.superIndexCapacity = superIndexCapacity;
    uint64_t size = 12 + buildHeaderList(model, layout).size() + kHeaderSlack;
    // Data start on a 4 KB boundary, which suits both holes and readers.
    return (size + 4095) / 4096 * 4096;
}

// The region runs from the file's first byte to the movi list and is filled exactly. With 8192
// bytes kept and 900 used, the gap is 7292 and the JUNK chunk states 7284, its own 8-byte head
// left out. A list that does not fit returns false before anything is written.
bool writeHeaderRegion(ByteSink& out, const std::vector<uint8_t>& headerList,
                       uint64_t moviListOffset, uint64_t firstFormSize) {
    const uint64_t used = 12 + headerList.size();
    if (used > moviListOffset) return false;
    const uint64_t gap = moviListOffset - used;
    // A gap too small for a JUNK chunk cannot be filled.
    if (gap != 0 && gap < 8) return false;
    std::vector<uint8_t> region(static_cast<size_t>(moviListOffset), 0);
    write32(region.data(), kRiff);
    // A RIFF size leaves out the identifier and the size field themselves.
    write32(region.data() + 4, static_cast<uint32_t>(firstFormSize - 8));
    write32(region.data() + 8, kAvi);
    std::copy(headerList.begin(), headerList.end(), region.begin() + 12);
    if (gap) {
        write32(region.data() + used, kJunk);
        write32(region.data() + used + 4, static_cast<uint32_t>(gap - 8));
    }
    return out.writeAt(0, region.data(), region.size());
}

// All streams share one index capacity: the largest number of entries in use, or the given
// capacity if greater. Uses of 3 and 5 give 5 with capacity 0, and 32 with capacity 32.
DataLayout layoutOf(const AviSegmentWriter& writer, const FileModel& model, size_t capacity) {
    DataLayout layout;
    layout.openDml = writer.openDml();
    layout.chunkIds = writer.chunkIds();
    layout.superIndexes = writer.superIndexes();
    layout.superIndexCapacity = 0;
    if (layout.openDml) {
        for (const auto& entries : layout.superIndexes)
            layout.superIndexCapacity = std::max(layout.superIndexCapacity, entries.size());
        // Keeping the reserved room as index space lets the file grow later without a move.
        layout.superIndexCapacity = std::max(layout.superIndexCapacity, capacity);
    }
    layout.firstFormFrames = writer.firstFormChunks(mainStreamOf(model));
    return layout;
}

bool writeFinalHeader(ByteSink& out, const AviSegmentWriter& writer, const FileModel& model,
                      size_t capacity) {
    DataLayout layout = layoutOf(writer, model, capacity);
    std::vector<uint8_t> list = buildHeaderList(model, layout);
    if (writeHeaderRegion(out, list, writer.moviListOffset(), writer.firstFormSize())) return true;
    // The reserved index room may be what does not fit: try with only what is used.
    if (!layout.openDml || capacity == 0) return false;
    // A capacity of 0 shrinks each index to the largest number of entries in use, which shortens
    // the list and may let it fit the same space.
    layout = layoutOf(writer, model, 0);
    list = buildHeaderList(model, layout);
    return writeHeaderRegion(out, list, writer.moviListOffset(), writer.firstFormSize());
}

}  // namespace host::vfw
