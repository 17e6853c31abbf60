#include "ContainerSubtypes.h"

#include <string_view>

namespace host::demux {
namespace {

struct SubtypeRule {
    const GUID* subtype;
    const char* formats[3];  // libavformat's names; unused entries null
};

// An MPEG-1 system stream is a program stream; a Video CD's is one too, in a RIFF wrapper that
// the program stream reader takes.
const SubtypeRule kRules[] = {
    {&MEDIASUBTYPE_Avi, {"avi"}},
    {&MEDIASUBTYPE_MPEG1System, {"mpeg"}},
    {&MEDIASUBTYPE_MPEG1VideoCD, {"mpeg", "vcd"}},
    {&MEDIASUBTYPE_MPEG1Audio, {"mp3"}},
    {&MEDIASUBTYPE_MPEG1Video, {"mpegvideo"}},
    {&MEDIASUBTYPE_QTMovie, {"mov,mp4,m4a,3gp,3g2,mj2"}},
    {&MEDIASUBTYPE_WAVE, {"wav"}},
    {&MEDIASUBTYPE_MPEG2_PROGRAM, {"mpeg"}},
    {&MEDIASUBTYPE_MPEG2_TRANSPORT, {"mpegts"}},
    {&MEDIASUBTYPE_KrMatroska, {"matroska,webm"}},
    {&MEDIASUBTYPE_KrOgg, {"ogg"}},
    {&MEDIASUBTYPE_KrFlac, {"flac"}},
};

}  // namespace

bool subtypeAdmits(REFGUID subtype, const char* formatName) {
    const std::string_view name = formatName ? formatName : "";
    for (const SubtypeRule& rule : kRules) {
        if (!IsEqualGUID(*rule.subtype, subtype)) continue;
        for (const char* format : rule.formats)
            if (format && name == format) return true;
        return false;
    }
    return true;
}

}  // namespace host::demux
