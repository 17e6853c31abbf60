// The sample list of an editable stream: segments, each a run of samples of a source stream.
// Edits split, drop and insert segments; sample data are never copied.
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
};

class SegmentList {
  public:
    int64_t length() const { return length_; }
    const std::vector<Segment>& segments() const { return segments_; }

    // The segment that holds sample `offset` (0 <= offset < length()) and the offset in it.
    size_t locate(int64_t offset, int64_t& within) const;

    // Samples [offset, offset + count) as a list of their own; the range must be inside.
    SegmentList slice(int64_t offset, int64_t count) const;
    // Removes samples [offset, offset + count).
    void erase(int64_t offset, int64_t count);
    // Puts `other` before sample `offset` (0 <= offset <= length()).
    void insert(int64_t offset, const SegmentList& other);
    // Adds a run at the end, joined to the last segment when it continues it.
    void append(const Segment& segment);

  private:
    // Makes a segment boundary at `offset`; returns the index of the segment that starts there.
    size_t split(int64_t offset);

    std::vector<Segment> segments_;
    int64_t length_ = 0;
};

}  // namespace host::vfw
