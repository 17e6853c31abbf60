#include "streams/EditSegments.h"

namespace host::vfw {

size_t SegmentList::locate(int64_t offset, int64_t& within) const {
    // Lists stay short (one segment per edit), so a walk is enough.
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (offset < segments_[i].length) {
            within = offset;
            return i;
        }
        offset -= segments_[i].length;
    }
    within = 0;
    return segments_.size();
}

size_t SegmentList::split(int64_t offset) {
    int64_t within = 0;
    size_t i = locate(offset, within);
    if (i == segments_.size() || within == 0) return i;
    Segment tail = segments_[i];
    tail.start += static_cast<LONG>(within);
    tail.length -= static_cast<LONG>(within);
    segments_[i].length = static_cast<LONG>(within);
    segments_.insert(segments_.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(tail));
    return i + 1;
}

SegmentList SegmentList::slice(int64_t offset, int64_t count) const {
    SegmentList out;
    int64_t within = 0;
    for (size_t i = locate(offset, within); i < segments_.size() && count > 0; ++i) {
        const Segment& s = segments_[i];
        int64_t n = std::min<int64_t>(s.length - within, count);
        out.append(Segment{s.source, static_cast<LONG>(s.start + within), static_cast<LONG>(n)});
        count -= n;
        within = 0;
    }
    return out;
}

void SegmentList::erase(int64_t offset, int64_t count) {
    if (count <= 0) return;
    size_t first = split(offset);
    size_t last = split(offset + count);
    segments_.erase(segments_.begin() + static_cast<ptrdiff_t>(first),
                    segments_.begin() + static_cast<ptrdiff_t>(last));
    length_ -= count;
    // The pieces on either side may continue each other again.
    if (first > 0 && first < segments_.size()) {
        Segment& a = segments_[first - 1];
        const Segment& b = segments_[first];
        if (a.source.get() == b.source.get() && a.start + a.length == b.start) {
            a.length += b.length;
            segments_.erase(segments_.begin() + static_cast<ptrdiff_t>(first));
        }
    }
}

void SegmentList::insert(int64_t offset, const SegmentList& other) {
    if (other.segments_.empty()) return;
    SegmentList tail = slice(offset, length_ - offset);
    erase(offset, length_ - offset);
    for (const Segment& s : other.segments_) append(s);
    for (const Segment& s : tail.segments_) append(s);
}

void SegmentList::append(const Segment& segment) {
    if (segment.length <= 0) return;
    if (!segments_.empty()) {
        Segment& last = segments_.back();
        if (last.source.get() == segment.source.get() &&
            last.start + last.length == segment.start) {
            last.length += segment.length;
            length_ += segment.length;
            return;
        }
    }
    segments_.push_back(segment);
    length_ += segment.length;
}

}  // namespace host::vfw
