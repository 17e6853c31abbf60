// The table of installed codecs.
#include "codecs/CodecTable.h"

#include "codecs/CodecFamilies.h"

extern "C" {
#include <libavutil/log.h>
}

namespace host::vfw {
namespace {

std::vector<CodecEntry> makeTable() {
    // The codecs report through return codes; their running commentary (encoder statistics,
    // every damaged frame) would land on the program's standard error. A program that set its
    // own level keeps it.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
    std::vector<CodecEntry> table = {
        dibCodecEntry(),     mjpegCodecEntry(), mpeg4CodecEntry(),   h264CodecEntry(),
        huffyuvCodecEntry(), ffv1CodecEntry(),  utVideoCodecEntry(), cinepakCodecEntry(),
        video1CodecEntry(),  zmbvCodecEntry(),
    };
    std::vector<CodecEntry> others = riffTagCodecEntries(table);
    for (CodecEntry& e : others) table.push_back(std::move(e));
    return table;
}

}  // namespace

std::span<const CodecEntry> installedCodecs() {
    // Never destroyed: codecs may be opened while the program ends.
    static const std::vector<CodecEntry>* table = new std::vector<CodecEntry>(makeTable());
    return *table;
}

bool CodecEntry::handles(DWORD handler) const {
    if (sameHandler(fccHandler, handler)) return true;
    for (DWORD a : aliases)
        if (sameHandler(a, handler)) return true;
    return false;
}

bool sameHandler(DWORD a, DWORD b) {
    // ASCII only: a four-character code is bytes, not text in the current locale.
    auto lower = [](DWORD c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (int shift = 0; shift < 32; shift += 8) {
        if (lower((a >> shift) & 0xFF) != lower((b >> shift) & 0xFF)) return false;
    }
    return true;
}

}  // namespace host::vfw
