// The table of frame decoder factories.
#include <mutex>
#include <vector>

#include "frames/FrameDecoder.h"

namespace host::vfw {

namespace {

// Keeps one shared list of decoder factories behind a mutex and asks them in order until one
// accepts the formats. Lookups walk a copy from snapshot(), so factories run without the lock held
// and may themselves register another.
struct Table {
    std::mutex mutex;
    // Seeding the list here keeps uncompressed DIBs ahead of whatever registers later.
    std::vector<FrameDecoderFactory> factories{uncompressedDibDecoder()};
};

Table& table() {
    // Never destroyed: frame readers may outlive static destruction order.
    static Table* t = new Table;
    return *t;
}

std::vector<FrameDecoderFactory> snapshot() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.factories;
}

}  // namespace

void registerFrameDecoder(const FrameDecoderFactory& factory) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    t.factories.push_back(factory);
}

bool naturalOutputFormat(const VideoFormat& input, VideoFormat& output) {
    for (const FrameDecoderFactory& f : snapshot())
        if (f.naturalOutput(input, output)) return true;
    return false;
}

std::unique_ptr<FrameDecoder> createFrameDecoder(const VideoFormat& input,
                                                 const VideoFormat& output) {
    // Null from one factory passes the formats on to the next.
    for (const FrameDecoderFactory& f : snapshot())
        if (auto d = f.create(input, output)) return d;
    return nullptr;
}

}  // namespace host::vfw
