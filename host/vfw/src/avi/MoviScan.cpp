/*
 * Rebuilds stream indexes from the chunks themselves. A recursive walk goes through the region of
 * a 'movi' list, takes the stream number from each chunk id and appends position and size to that
 * stream in the model. The calls share one set of `ended` flags, so a stream stopped inside a
 * nested list stays stopped outside it.
 */
#include "avi/MoviScan.h"

#include <memory>

#include "avi/AviFourcc.h"
#include "avi/RiffChunks.h"

namespace host::vfw {

namespace {

// 'rec ' lists hold data chunks; nothing deeper is expected.
constexpr int kMaxDepth = 4;

bool scanRegion(const PosixFile& file, uint64_t fileSize, uint64_t begin, uint64_t end, int depth,
                const std::vector<bool>& wanted, FileModel& model, std::vector<bool>& ended) {
    auto walker = std::make_unique<FileChunkWalker>(file, begin, end, fileSize);
    FileChunk c;
    for (;;) {
        WalkStep step = walker->next(c);
        if (step == WalkStep::readError) return false;
        // Any other end of the walk counts as success, and the chunks appended so far stay.
        if (step != WalkStep::chunk) return true;
        if (c.id == kList) {
            if (c.listType == kRec && depth < kMaxDepth &&
                !scanRegion(file, fileSize, c.dataOffset, c.dataOffset + c.size, depth + 1, wanted,
                            model, ended))
                return false;
            continue;
        }
        int n = streamNumberOf(c.id);
        // `wanted` needs an entry for each stream of the model.
        if (n < 0 || static_cast<size_t>(n) >= model.streams.size() || !wanted[n] || ended[n])
            continue;
        if (chunkTypeOf(c.id) == chunkType('p', 'c')) continue;  // palette changes
        // Once an append is refused, later chunks of that stream are ignored, so its index has no
        // gap.
        if (!model.streams[n].append(
                SampleChunk{c.dataOffset, static_cast<uint32_t>(c.size), kChunkKey}))
            ended[n] = true;
    }
}

}  // namespace

bool scanMoviList(const PosixFile& file, uint64_t fileSize, const MoviList& movi,
                  const std::vector<bool>& wanted, FileModel& model) {
    std::vector<bool> ended(model.streams.size(), false);
    return scanRegion(file, fileSize, movi.begin, movi.end, 0, wanted, model, ended);
}

}  // namespace host::vfw
