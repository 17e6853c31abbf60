#include "avi/AviHeaderParser.h"

#include <host/avifile.h>
#include <host/mmreg.h>

#include <algorithm>
#include <cstring>

#include "avi/AviFourcc.h"
#include "avi/LittleEndian.h"
#include "avi/RiffChunks.h"

namespace host::vfw {

namespace {

constexpr size_t kMainHeaderSize = 56;
// Old writers leave out the frame rectangle.
constexpr size_t kMinStreamHeaderSize = 48;
constexpr size_t kMaxNameSize = 4096;

void parseMainHeader(const uint8_t* p, MainHeader& h) {
    h.microSecPerFrame = read32(p);
    h.maxBytesPerSec = read32(p + 4);
    h.paddingGranularity = read32(p + 8);
    h.flags = read32(p + 12);
    h.totalFrames = read32(p + 16);
    h.initialFrames = read32(p + 20);
    // p + 24 is the stream count, which the stream lists themselves give.
    // p + 28, the suggested buffer size, is not kept: the index gives the real sample sizes, and
    // a writer's guess (or a lie) there must not size anyone's buffers.
    h.width = read32(p + 32);
    h.height = read32(p + 36);
}

void parseStreamHeader(const uint8_t* p, size_t size, StreamHeader& h) {
    h.fccType = read32(p);
    h.fccHandler = read32(p + 4);
    h.flags = read32(p + 8);
    h.priority = read16(p + 12);
    h.language = read16(p + 14);
    h.initialFrames = read32(p + 16);
    h.scale = read32(p + 20);
    h.rate = read32(p + 24);
    h.start = read32(p + 28);
    // p + 32 is the length, which the index gives.
    // p + 36, the suggested buffer size, is left for the index too (see the main header).
    h.quality = read32(p + 40);
    h.sampleSize = read32(p + 44);
    if (size >= 56) {
        h.frame.left = static_cast<int16_t>(read16(p + 48));
        h.frame.top = static_cast<int16_t>(read16(p + 50));
        h.frame.right = static_cast<int16_t>(read16(p + 52));
        h.frame.bottom = static_cast<int16_t>(read16(p + 54));
    }
}

// Checks what later steps rely on: video formats hold a bitmap header, audio formats a wave
// header, and time can be measured.
HRESULT checkStream(StreamModel& s) {
    StreamHeader& h = s.header;
    if (h.fccType == kVids) {
        if (s.format.size() < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
        if (read32(s.format.data()) < sizeof(BITMAPINFOHEADER) ||
            read32(s.format.data()) > s.format.size())
            return AVIERR_BADFORMAT;
    } else if (h.fccType == kAuds) {
        if (s.format.size() < sizeof(WAVEFORMAT)) return AVIERR_BADFORMAT;
        const uint8_t* f = s.format.data();
        // PCM chunks are counted in blocks even when the header forgot to say so.
        if (h.sampleSize == 0 && read16(f) == WAVE_FORMAT_PCM) h.sampleSize = read16(f + 12);
    }
    if (h.scale == 0 || h.rate == 0) {
        if (h.fccType == kVids || h.fccType == kAuds) return AVIERR_BADFORMAT;
        h.scale = h.scale ? h.scale : 1;
        h.rate = h.rate ? h.rate : 1;
    }
    if (h.start > INT32_MAX) return AVIERR_BADFORMAT;
    // An empty frame rectangle means the whole picture.
    if (h.fccType == kVids && h.frame.right <= h.frame.left && h.frame.bottom <= h.frame.top) {
        int32_t w = static_cast<int32_t>(read32(s.format.data() + 4));
        int32_t ht = static_cast<int32_t>(read32(s.format.data() + 8));
        h.frame = RECT{0, 0, w, ht == INT32_MIN ? 0 : (ht < 0 ? -ht : ht)};
    }
    return AVIERR_OK;
}

HRESULT parseStreamList(const uint8_t* data, size_t size, StreamModel& s) {
    MemoryChunkWalker walker(data, size);
    MemoryChunk c;
    bool haveHeader = false;
    bool haveFormat = false;
    for (;;) {
        WalkStep step = walker.next(c);
        if (step == WalkStep::end) break;
        if (step != WalkStep::chunk) return AVIERR_BADFORMAT;
        switch (c.id) {
            case kStrh:
                if (haveHeader) break;
                if (c.size < kMinStreamHeaderSize) return AVIERR_BADFORMAT;
                parseStreamHeader(c.data, c.size, s.header);
                haveHeader = true;
                break;
            case kStrf:
                if (haveFormat) break;
                s.format.assign(c.data, c.data + c.size);
                haveFormat = true;
                break;
            case kStrd:
                s.handlerData.assign(c.data, c.data + c.size);
                break;
            case kStrn: {
                size_t n = std::min<size_t>(c.size, kMaxNameSize);
                const auto* text = reinterpret_cast<const char*>(c.data);
                s.name.assign(text, strnlen(text, n));
                break;
            }
            case kIndx:
                s.superIndex.assign(c.data, c.data + c.size);
                break;
            default:
                break;  // JUNK, vprp and anything unknown
        }
    }
    if (!haveHeader) return AVIERR_BADFORMAT;
    return checkStream(s);
}

}  // namespace

HRESULT parseHeaderList(const uint8_t* data, size_t size, FileModel& model) {
    MemoryChunkWalker walker(data, size);
    MemoryChunk c;
    bool haveMain = false;
    for (;;) {
        WalkStep step = walker.next(c);
        if (step == WalkStep::end) break;
        if (step != WalkStep::chunk) return AVIERR_BADFORMAT;
        if (c.id == kAvih && !haveMain) {
            if (c.size < kMainHeaderSize) return AVIERR_BADFORMAT;
            parseMainHeader(c.data, model.header);
            haveMain = true;
        } else if (c.id == kList && c.listType == kStrl) {
            if (model.streams.size() >= kMaxStreams) return AVIERR_BADFORMAT;
            model.streams.emplace_back();
            HRESULT hr = parseStreamList(c.data, c.size, model.streams.back());
            if (hr != AVIERR_OK) return hr;
        } else if (c.id == kList && c.listType == kOdml) {
            // The OpenDML extended header: the frame count of the whole file, where the main
            // header counts the first RIFF only.
            MemoryChunkWalker odml(c.data, c.size);
            MemoryChunk d;
            while (odml.next(d) == WalkStep::chunk)
                if (d.id == kDmlh && d.size >= 4) model.header.odmlTotalFrames = read32(d.data);
        }
        // JUNK and unknown chunks are passed over.
    }
    return haveMain ? AVIERR_OK : AVIERR_BADFORMAT;
}

}  // namespace host::vfw
