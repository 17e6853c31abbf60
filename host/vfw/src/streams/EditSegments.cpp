/*
 * Keeps the segment list as two levels: blocks in stream order, each holding its segments and a
 * summary of them. Cutting and pasting first split segments so that the edges of the change fall
 * between two of them, then find those edges as block and index, change the block vectors,
 * recompute the summaries of the blocks touched and join neighbours that form one run again.
 * Offsets count samples from 0, whatever number the stream gives its first one. A block left
 * without segments is removed, so code here may take a block's last segment unchecked. Nothing
 * here locks; callers that share a list must do so.
 */
#include "streams/EditSegments.h"

#include <algorithm>

namespace host::vfw {

namespace {

// A block splits in two past this many segments; neighbours that fit in half of it merge.
constexpr size_t kMaxBlock = 512;

// Only runs of the same source object can join: samples 0 to 9 and a run starting at 10 do, while
// a gap, an overlap or another source keeps them apart.
bool continues(const Segment& a, const Segment& b) {
    return a.source.get() == b.source.get() && a.start + a.length == b.start;
}

}  // namespace

Segment Segment::of(IAVIStream* source, LONG start, LONG length) {
    Segment s{ComRef<IAVIStream>::share(source), start, length};
    AVISTREAMINFOW info{};
    // A source that cannot say leaves the stream's header as it is.
    s.allKey = true;
    if (source && SUCCEEDED(source->Info(&info, sizeof info))) {
        s.bufferSize = info.dwSuggestedBufferSize;
        s.allKey = (info.dwCaps & AVIFILECAPS_ALLKEYFRAMES) != 0;
    }
    return s;
}

std::vector<Segment> SegmentList::segments() const {
    std::vector<Segment> out;
    out.reserve(count_);
    for (const Block& b : blocks_) out.insert(out.end(), b.segs.begin(), b.segs.end());
    return out;
}

// Steps over whole blocks by their length, then walks the segments of one block. With segments of
// 4 and 6 samples, offset 7 gives the second segment, start 4 and within 3. On failure the cursor
// keeps what the caller put in it, which boundaryAt relies on.
bool SegmentList::locate(int64_t offset, Cursor& cursor, int64_t& within) const {
    within = 0;
    if (offset < 0 || offset >= length_) return false;
    int64_t start = 0;
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        if (offset >= start + block.length) {
            start += block.length;
            continue;
        }
        for (size_t i = 0; i < block.segs.size(); ++i) {
            if (offset < start + block.segs[i].length) {
                cursor = Cursor{b, i, start};
                within = offset - start;
                return true;
            }
            start += block.segs[i].length;
        }
    }
    return false;
}

// Stepping off the last segment leaves block blocks_.size(), index 0 and start length_, the same
// end position boundaryAt gives. at() must not be called with it, but prev can step back from it.
bool SegmentList::next(Cursor& cursor) const {
    cursor.start += at(cursor).length;
    if (++cursor.index < blocks_[cursor.block].segs.size()) return true;
    cursor.index = 0;
    return ++cursor.block < blocks_.size();
}

bool SegmentList::prev(Cursor& cursor) const {
    if (cursor.index > 0) {
        --cursor.index;
    } else {
        if (cursor.block == 0) return false;
        --cursor.block;
        cursor.index = blocks_[cursor.block].segs.size() - 1;
    }
    // The length taken off is that of the segment just stepped onto, so this comes after the move;
    // next adds the length of the segment it leaves, so there it comes before.
    cursor.start -= at(cursor).length;
    return true;
}

// Recomputes everything, because a maximum and an all-of flag cannot be corrected when one segment
// leaves. A false result means the later blocks have moved down by one, so a caller with two
// blocks to refresh takes the higher index first.
bool SegmentList::refresh(size_t index) {
    Block& block = blocks_[index];
    if (block.segs.empty()) {
        blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(index));
        return false;
    }
    block.length = 0;
    block.bufferSize = 0;
    block.allKey = true;
    for (const Segment& s : block.segs) {
        block.length += s.length;
        block.bufferSize = std::max(block.bufferSize, s.bufferSize);
        block.allKey = block.allKey && s.allKey;
    }
    return true;
}

// Halves a block that has passed the bound: 513 segments become 256 and 257. One cut is enough,
// since split adds a single segment at a time.
void SegmentList::rebalance(size_t index) {
    Block& block = blocks_[index];
    if (block.segs.size() <= kMaxBlock) return;
    Block second;
    const auto middle = block.segs.begin() + static_cast<ptrdiff_t>(block.segs.size() / 2);
    second.segs.assign(std::make_move_iterator(middle), std::make_move_iterator(block.segs.end()));
    block.segs.erase(middle, block.segs.end());
    refresh(index);
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(index) + 1, std::move(second));
    refresh(index + 1);
}

// Does nothing when offset is already a boundary or lies outside the list. Cutting a run of 10
// samples from source sample 100 at its offset 4 leaves 100 to 103 and adds a run of 6 from 104.
// Both halves keep the source, so the block's length and summaries stay right without a refresh.
void SegmentList::split(int64_t offset) {
    Cursor c;
    int64_t within = 0;
    if (!locate(offset, c, within) || within == 0) return;
    Block& block = blocks_[c.block];
    Segment tail = block.segs[c.index];
    tail.start += static_cast<LONG>(within);
    tail.length -= static_cast<LONG>(within);
    block.segs[c.index].length = static_cast<LONG>(within);
    block.segs.insert(block.segs.begin() + static_cast<ptrdiff_t>(c.index) + 1, std::move(tail));
    ++count_;
    rebalance(c.block);
}

// Needs a split at the same offset first; within a segment it would give that segment's start.
// When locate fails, the preset cursor remains and serves as the end position.
SegmentList::Cursor SegmentList::boundaryAt(int64_t offset) const {
    Cursor c{blocks_.size(), 0, length_};
    int64_t within = 0;
    locate(offset, c, within);
    return c;
}

void SegmentList::joinAt(int64_t offset) {
    Cursor c;
    int64_t within = 0;
    if (!locate(offset, c, within) || within != 0) return;
    Cursor p = c;
    if (!prev(p)) return;
    Segment& a = blocks_[p.block].segs[p.index];
    std::vector<Segment>& segs = blocks_[c.block].segs;
    if (!continues(a, segs[c.index])) return;
    a.length += segs[c.index].length;
    segs.erase(segs.begin() + static_cast<ptrdiff_t>(c.index));
    --count_;
    // The later block goes first: if the join emptied it, refresh drops it, and the index of the
    // earlier block still holds.
    if (c.block != p.block) refresh(c.block);
    refresh(p.block);
}

// Walks from the segment that holds offset and trims the first and last pieces. From runs of 10, 5
// and 20 samples, slice(8, 10) takes 2, 5 and 3. The result has segments of its own, so later
// edits to one list leave the other alone.
SegmentList SegmentList::slice(int64_t offset, int64_t count) const {
    SegmentList out;
    Cursor c;
    int64_t within = 0;
    if (count <= 0 || !locate(offset, c, within)) return out;
    for (;;) {
        Segment piece = at(c);
        const int64_t n = std::min<int64_t>(piece.length - within, count);
        piece.start += static_cast<LONG>(within);
        piece.length = static_cast<LONG>(n);
        out.append(piece);
        count -= n;
        within = 0;
        if (count <= 0 || !next(c)) break;
    }
    return out;
}

void SegmentList::erase(int64_t offset, int64_t count) {
    if (count <= 0) return;
    split(offset + count);
    split(offset);
    // Both cursors are taken after both splits, because a split shifts indexes and can halve a
    // block. When the range runs to the end of the list, `last` names a block that does not exist,
    // hence the size check below.
    const Cursor first = boundaryAt(offset);
    const Cursor last = boundaryAt(offset + count);
    auto drop = [this](std::vector<Segment>& segs, size_t from, size_t to) {
        segs.erase(segs.begin() + static_cast<ptrdiff_t>(from),
                   segs.begin() + static_cast<ptrdiff_t>(to));
        count_ -= to - from;
    };
    if (first.block == last.block) {
        drop(blocks_[first.block].segs, first.index, last.index);
        refresh(first.block);
    } else {
        // From the back, so the block numbers still to be used stay valid.
        if (last.block < blocks_.size()) {
            drop(blocks_[last.block].segs, 0, last.index);
            refresh(last.block);
        }
        for (size_t b = first.block + 1; b < last.block; ++b) count_ -= blocks_[b].segs.size();
        blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(first.block) + 1,
                      blocks_.begin() + static_cast<ptrdiff_t>(last.block));
        drop(blocks_[first.block].segs, first.index, blocks_[first.block].segs.size());
        refresh(first.block);
    }
    length_ -= count;
    // Blocks that shrank merge with a neighbour when both fit in half a block.
    const size_t around = std::min(first.block, blocks_.empty() ? 0 : blocks_.size() - 1);
    // After a merge b stays, so that the grown block is tried with its next neighbour: blocks of
    // 100, 120 and 30 segments become one of 250, while 200 and 100 stay apart.
    for (size_t b = around > 0 ? around - 1 : 0; b + 1 < blocks_.size() && b <= around + 1;) {
        if (blocks_[b].segs.size() + blocks_[b + 1].segs.size() > kMaxBlock / 2) {
            ++b;
            continue;
        }
        auto& into = blocks_[b].segs;
        auto& from = blocks_[b + 1].segs;
        into.insert(into.end(), std::make_move_iterator(from.begin()),
                    std::make_move_iterator(from.end()));
        blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b) + 1);
        refresh(b);
    }
    // The pieces on either side may continue each other again.
    joinAt(offset);
}

void SegmentList::insert(int64_t offset, const SegmentList& other) {
    if (other.empty()) return;
    if (offset >= length_) {
        for (const Block& b : other.blocks_)
            for (const Segment& s : b.segs) append(s);
        return;
    }
    split(offset);
    const Cursor at = boundaryAt(offset);
    // The block that holds the boundary is rebuilt with the new segments in it, in blocks of
    // half the bound.
    std::vector<Segment> combined;
    std::vector<Segment>& segs = blocks_[at.block].segs;
    combined.reserve(segs.size() + other.count_);
    combined.insert(combined.end(), std::make_move_iterator(segs.begin()),
                    std::make_move_iterator(segs.begin() + static_cast<ptrdiff_t>(at.index)));
    // These are copied, not moved like the block's own segments, since `other` still belongs to
    // the caller.
    for (const Block& b : other.blocks_)
        combined.insert(combined.end(), b.segs.begin(), b.segs.end());
    combined.insert(combined.end(),
                    std::make_move_iterator(segs.begin() + static_cast<ptrdiff_t>(at.index)),
                    std::make_move_iterator(segs.end()));
    std::vector<Block> rebuilt;
    // 300 segments give blocks of 256 and 44. Blocks that start half full can take many splits
    // before they must be halved.
    for (size_t i = 0; i < combined.size(); i += kMaxBlock / 2) {
        Block b;
        const size_t end = std::min(combined.size(), i + kMaxBlock / 2);
        b.segs.assign(std::make_move_iterator(combined.begin() + static_cast<ptrdiff_t>(i)),
                      std::make_move_iterator(combined.begin() + static_cast<ptrdiff_t>(end)));
        rebuilt.push_back(std::move(b));
    }
    blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(at.block));
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(at.block),
                   std::make_move_iterator(rebuilt.begin()),
                   std::make_move_iterator(rebuilt.end()));
    for (size_t b = at.block; b < at.block + rebuilt.size(); ++b) refresh(b);
    count_ += other.count_;
    length_ += other.length_;
    // Either end of the pasted run may continue its neighbour: samples pasted back where they were
    // cut become one segment again. Joining changes no offsets.
    joinAt(offset + other.length_);
    joinAt(offset);
}

void SegmentList::append(const Segment& segment) {
    // An empty run is dropped, as no offset could ever fall in it.
    if (segment.length <= 0) return;
    if (!blocks_.empty()) {
        Block& last = blocks_.back();
        if (continues(last.segs.back(), segment)) {
            last.segs.back().length += segment.length;
            last.length += segment.length;
            length_ += segment.length;
            return;
        }
    }
    if (blocks_.empty() || blocks_.back().segs.size() >= kMaxBlock) blocks_.emplace_back();
    Block& block = blocks_.back();
    block.segs.push_back(segment);
    // The summaries are updated in place, so that building a list run by run does not rescan the
    // last block each time.
    block.length += segment.length;
    block.bufferSize = std::max(block.bufferSize, segment.bufferSize);
    block.allKey = block.allKey && segment.allKey;
    ++count_;
    length_ += segment.length;
}

DWORD SegmentList::largestBufferSize() const {
    DWORD size = 0;
    for (const Block& b : blocks_) size = std::max(size, b.bufferSize);
    return size;
}

// True for an empty list. Like largestBufferSize, it looks at one summary per block, not at the
// segments.
bool SegmentList::allKeyFrames() const {
    for (const Block& b : blocks_)
        if (!b.allKey) return false;
    return true;
}

}  // namespace host::vfw
