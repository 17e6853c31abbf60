// The file object's last step: writing the finished file beside the target and putting it in
// the target's place.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "avi/AviFile.h"
#include "avi/AviHeaderWriter.h"

namespace host::vfw {

namespace {

// Writes the header region; if the list has grown past its room, nothing is written.
bool finishHeader(PosixFile& out, const AviSegmentWriter& writer, const FileModel& model,
                  size_t capacity) {
    return writeFinalHeader(out, writer, model, capacity) && out.truncate(writer.end());
}

struct ChunkRef {
    bool inDataFile;
    uint64_t offset;
    uint32_t stream;
    uint32_t index;
};

}  // namespace

bool AviFile::rewriteInto(PosixFile& out) {
    // A stream that never got a format has nothing a reader could use, and a header without
    // one would make the whole file unreadable: it is left out, the others renumbered.
    FileModel written;
    written.header = model_.header;
    for (const StreamModel& s : model_.streams)
        if (!s.format.empty()) written.streams.push_back(s);
    // The chunks keep their order: the opened file's first, then the ones added, each in the
    // order they were written, which keeps the streams interleaved as they were.
    std::vector<ChunkRef> order;
    uint64_t bytes = 0;
    for (size_t s = 0; s < written.streams.size(); ++s) {
        const StreamModel& stream = written.streams[s];
        for (size_t i = 0; i < stream.chunkCount(); ++i) {
            const SampleChunk c = stream.chunk(i);
            order.push_back(ChunkRef{(c.flags & kChunkInDataFile) != 0, c.offset,
                                     static_cast<uint32_t>(s), static_cast<uint32_t>(i)});
            bytes += c.size + 8 + 16;
        }
    }
    std::sort(order.begin(), order.end(), [](const ChunkRef& a, const ChunkRef& b) {
        return a.inDataFile != b.inDataFile ? b.inDataFile : a.offset < b.offset;
    });
    const uint64_t limit = formLimit();
    // Forms are at least half full, so this many super index entries are enough.
    size_t capacity = static_cast<size_t>(bytes / (limit / 2) + 2);
    for (int attempt = 0; attempt < 4; ++attempt, capacity *= 4) {
        if (!out.truncate(0)) return false;
        AviSegmentWriter writer(out, headerReserve(written, capacity), written.streams.size(),
                                limit);
        std::vector<uint32_t> ids(written.streams.size());
        for (size_t s = 0; s < ids.size(); ++s) ids[s] = dataChunkId(written.streams[s], s);
        for (const ChunkRef& r : order) {
            const StreamModel& s = written.streams[r.stream];
            const SampleChunk c = s.chunk(r.index);
            uint64_t ignored;
            if (!writer.appendFrom(r.stream, ids[r.stream], fileOf(c), c.offset, c.size,
                                   (c.flags & kChunkKey) != 0,
                                   static_cast<uint32_t>(s.samplesIn(r.index)), ignored))
                return false;
        }
        if (!writer.finish()) return false;
        if (finishHeader(out, writer, written, 0)) return true;
    }
    return false;
}

bool AviFile::commitLaidOut() {
    if (!writer_) startLayout();
    if (!writer_->finish()) return false;
    const bool allFormats = std::none_of(model_.streams.begin(), model_.streams.end(),
                                         [](const StreamModel& s) { return s.format.empty(); });
    if (allFormats && finishHeader(data_, *writer_, model_, kLaidOutSuperIndexCapacity)) {
        copyPermissions(path_, data_);
        if (!data_.sync()) return false;
        data_.close();
        if (!replaceWith(dataPath_, path_)) return false;
        dataPath_.clear();
        return true;
    }
    // Streams or formats added after the data began outgrew the room left for the header, or
    // a stream without a format is to be left out: the file is written again. The chunks are
    // all in the data file.
    writer_.reset();
    PosixFile out;
    std::string outPath;
    if (!createSiblingTemp(path_, out, outPath)) return false;
    copyPermissions(path_, out);
    bool ok = rewriteInto(out) && out.sync();
    out.close();
    if (ok && replaceWith(outPath, path_)) return true;
    ::unlink(outPath.c_str());
    return false;
}

void AviFile::commit() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!writable_ || !modified_) return;
    if (created_) {
        commitLaidOut();
        return;
    }
    PosixFile out;
    std::string outPath;
    if (!createSiblingTemp(path_, out, outPath)) return;
    copyPermissions(path_, out);
    bool ok = rewriteInto(out) && out.sync();
    out.close();
    if (ok) {
        original_.close();
        shareLock_.release();
        if (replaceWith(outPath, path_)) return;
    }
    ::unlink(outPath.c_str());
}

}  // namespace host::vfw
