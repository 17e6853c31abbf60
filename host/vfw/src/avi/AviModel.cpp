#include "avi/AviModel.h"

#include <algorithm>

namespace host::vfw {

bool StreamModel::append(const SampleChunk& chunk) {
    int64_t samples = 1;
    if (header.sampleSize) samples = chunk.size / header.sampleSize;
    // Every sample's position, the start included, must fit in the API's 32-bit positions.
    if (static_cast<int64_t>(header.start) + length_ + samples > INT32_MAX) return false;
    if (chunk.offset >> 56) return false;
    const bool key = chunk.flags & kChunkKey;
    if (header.sampleSize) {
        if (firstSamples_.empty()) firstSamples_.push_back(0);
        firstSamples_.push_back(length_ + samples);
    } else if (!key && keyChunks_ == chunks_.size()) {
        // The first frame that is not a key frame: every frame before it was one.
        keys_.reserve(std::max<size_t>(chunks_.capacity() / 8, chunks_.size() + 1));
        for (size_t i = 0; i < chunks_.size(); ++i) keys_.push_back(static_cast<int32_t>(i));
    }
    PackedChunk packed{static_cast<uint32_t>(chunk.offset), chunk.size,
                       static_cast<uint32_t>(chunk.offset >> 32) | (key ? PackedChunk::kKey : 0) |
                           ((chunk.flags & kChunkInDataFile) ? PackedChunk::kInDataFile : 0)};
    chunks_.push_back(packed);
    if (!header.sampleSize && key && keyChunks_ + 1 != chunks_.size())
        keys_.push_back(static_cast<int32_t>(length_));
    length_ += samples;
    largestChunk_ = std::max(largestChunk_, chunk.size);
    if (key) ++keyChunks_;
    totalBytes_ += chunk.size;
    return true;
}

void StreamModel::reserve(size_t chunks) {
    chunks_.reserve(chunks);
    if (header.sampleSize) firstSamples_.reserve(chunks + 1);
}

void StreamModel::clearChunks() {
    chunks_.clear();
    firstSamples_.clear();
    keys_.clear();
    length_ = 0;
    largestChunk_ = 0;
    keyChunks_ = 0;
    totalBytes_ = 0;
}

int64_t StreamModel::samplesIn(size_t index) const {
    if (!header.sampleSize) return 1;
    return firstSamples_[index + 1] - firstSamples_[index];
}

int64_t StreamModel::firstSampleOf(size_t index) const {
    if (!header.sampleSize) return static_cast<int64_t>(index);
    return firstSamples_[index];
}

size_t StreamModel::chunkOf(int64_t sample) const {
    if (!header.sampleSize) return static_cast<size_t>(sample);
    // The last chunk whose first sample is not after `sample`; chunks too small to hold a
    // sample share their first sample with the next one and are passed over.
    auto it = std::upper_bound(firstSamples_.begin(), firstSamples_.end() - 1, sample);
    return static_cast<size_t>(it - firstSamples_.begin()) - 1;
}

bool StreamModel::isKey(int64_t sample) const {
    if (header.sampleSize) return true;
    return chunks_[static_cast<size_t>(sample)].offsetHighAndFlags & PackedChunk::kKey;
}

namespace {
// Key frames are looked for this many frames away before the key-frame list is searched: most
// movies have one every few dozen frames, and the chunks nearby are in the same cache lines.
constexpr int64_t kNearbyFrames = 32;
}  // namespace

int64_t StreamModel::keyAtOrBefore(int64_t sample) const {
    if (sample < 0 || length_ == 0) return -1;
    sample = std::min(sample, length_ - 1);
    if (header.sampleSize || allKeyFrames()) return sample;
    for (int64_t i = sample; i >= 0 && i > sample - kNearbyFrames; --i)
        if (chunks_[static_cast<size_t>(i)].offsetHighAndFlags & PackedChunk::kKey) return i;
    auto it = std::upper_bound(keys_.begin(), keys_.end(), sample);
    return it == keys_.begin() ? -1 : *(it - 1);
}

int64_t StreamModel::keyAtOrAfter(int64_t sample) const {
    if (sample >= length_) return -1;
    sample = std::max<int64_t>(sample, 0);
    if (header.sampleSize || allKeyFrames()) return sample;
    for (int64_t i = sample; i < length_ && i < sample + kNearbyFrames; ++i)
        if (chunks_[static_cast<size_t>(i)].offsetHighAndFlags & PackedChunk::kKey) return i;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), sample);
    return it == keys_.end() ? -1 : *it;
}

}  // namespace host::vfw
