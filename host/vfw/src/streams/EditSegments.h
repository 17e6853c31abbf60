// The sample list of an editable stream: segments, each a run of samples of a source stream.
// Edits split, drop and insert segments; sample data are never copied.
//
// The segments are kept in blocks of a bounded size, each knowing its length, so that finding a
// sample, cutting and pasting cost about the square root of the number of segments rather than
// that number: a stream built frame by frame (a segment per frame) stays quick to edit.
#pragma once

#include <host/avifile.h>

#include <cstdint>
#include <vector>

#include "streams/ComRef.h"

namespace host::vfw {

struct Segment {
    ComRef<IAVIStream> source;
    LONG start;   // first sample in the source
    LONG length;  // samples
    // The source's suggested buffer size and whether all its samples are key frames, read once
    // when the segment is made, for the stream's header.
    DWORD bufferSize = 0;
    bool allKey = false;

    // A segment over `source` with those two read from it.
    static Segment of(IAVIStream* source, LONG start, LONG length);
};

class SegmentList {
  public:
    // Where a segment sits: its block and its place there, and the stream offset it starts at.
    struct Cursor {
        size_t block = 0;
        size_t index = 0;
        int64_t start = 0;
    };

    int64_t length() const { return length_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Every segment in order (a copy; for short lists and checks).
    std::vector<Segment> segments() const;

    // The segment that holds sample `offset` (0 <= offset < length()) and the offset in it;
    // false when the offset is outside.
    bool locate(int64_t offset, Cursor& cursor, int64_t& within) const;
    const Segment& at(const Cursor& cursor) const {
        return blocks_[cursor.block].segs[cursor.index];
    }
    // The next or the previous segment; false at the end or the beginning.
    bool next(Cursor& cursor) const;
    bool prev(Cursor& cursor) const;

    // Samples [offset, offset + count) as a list of their own; the range must be inside.
    SegmentList slice(int64_t offset, int64_t count) const;
    // Removes samples [offset, offset + count).
    void erase(int64_t offset, int64_t count);
    // Puts `other` before sample `offset` (0 <= offset <= length()).
    void insert(int64_t offset, const SegmentList& other);
    // Adds a run at the end, joined to the last segment when it continues it.
    void append(const Segment& segment);

    // The largest suggested buffer size of the segments' sources, and whether every segment's
    // source has key frames only.
    DWORD largestBufferSize() const;
    bool allKeyFrames() const;

  private:
    struct Block {
        std::vector<Segment> segs;
        int64_t length = 0;
        DWORD bufferSize = 0;
        bool allKey = true;
    };

    // Makes a segment boundary at `offset` (0 <= offset <= length()).
    void split(int64_t offset);
    // The segment that starts at `offset`, or the end position when offset is length().
    Cursor boundaryAt(int64_t offset) const;
    // Joins the segments on either side of `offset` when the second continues the first.
    void joinAt(int64_t offset);
    // Recomputes a block's length and summaries; drops it when empty. Returns whether it stays.
    bool refresh(size_t block);
    // Splits blocks grown past the bound, from `block` on, over the next `count` blocks.
    void rebalance(size_t block);

    std::vector<Block> blocks_;
    int64_t length_ = 0;
    size_t count_ = 0;
};

}  // namespace host::vfw
