// Decode-only entries for the four-character codes libavformat maps to a decoder in AVI files
// (run-length, Indeo, MPEG-2, VP8 and the rest), each described by its decoder's long name.
#include <cstdint>
#include <deque>
#include <string>

#include "codecs/CodecFamilies.h"
#include "codecs/LavCodec.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace host::vfw {
namespace {

// libavformat's tag tables are arrays of (codec id, tag) pairs that end with AV_CODEC_ID_NONE.
// Every pair read is checked against av_codec_get_id, so a table of another shape lists nothing
// wrong, and the walk stops after kMaxTags whatever it finds.
struct TagPair {
    AVCodecID id;
    unsigned int tag;
};
constexpr int kMaxTags = 4096;

// Families must outlive the entries that point at them.
std::deque<LavFamily>& families() {
    // Never destroyed, like the table whose entries point here.
    static auto* all = new std::deque<LavFamily>;
    return *all;
}

bool printable(unsigned int tag) {
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned c = (tag >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::u16string widen(const char* text, size_t limit) {
    std::u16string out;
    for (size_t i = 0; text != nullptr && text[i] != 0 && i < limit; ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
    return out;
}

bool isTaken(const std::vector<CodecEntry>& entries, unsigned int tag) {
    for (const CodecEntry& e : entries)
        if (e.handles(tag)) return true;
    return false;
}

}  // namespace

std::vector<CodecEntry> riffTagCodecEntries(const std::vector<CodecEntry>& taken) {
    std::vector<CodecEntry> entries;
    const AVCodecTag* table = avformat_get_riff_video_tags();
    if (table == nullptr) return entries;
    const AVCodecTag* const tables[] = {table, nullptr};
    const auto* pairs = reinterpret_cast<const TagPair*>(table);
    for (int i = 0; i < kMaxTags && pairs[i].id != AV_CODEC_ID_NONE; ++i) {
        const unsigned int tag = pairs[i].tag;
        // Codes below 256 would read as ICInfo indices; unprintable ones are no handler a
        // user would name.
        if (tag < 256 || !printable(tag)) continue;
        const AVCodecID id = av_codec_get_id(tables, tag);
        if (id != pairs[i].id) continue;
        if (isTaken(taken, tag) || isTaken(entries, tag)) continue;
        const AVCodec* decoder = avcodec_find_decoder(id);
        if (decoder == nullptr) continue;
        LavFamily family;
        family.id = id;
        families().push_back(family);
        char name[5] = {static_cast<char>(tag), static_cast<char>(tag >> 8),
                        static_cast<char>(tag >> 16), static_cast<char>(tag >> 24), 0};
        const char* longName = decoder->long_name ? decoder->long_name : decoder->name;
        entries.push_back(lavEntry(families().back(), tag, {}, widen(name, 4).c_str(),
                                   widen(longName, 127).c_str(), 0));
    }
    return entries;
}

}  // namespace host::vfw
