// The stock filters join the mapper's table when libkrhost is loaded, so that intelligent
// connection finds them, and the files their source opens are named by their first bytes.
#include <host/uuids.h>

#include "demux/ContainerSubtypes.h"
#include "filters/StockFilters.h"
#include "mapper/FilterRegistry.h"

namespace {

// The containers the demultiplexer reads, by their first bytes.
void addContainerFileTypes() {
    struct Entry {
        const GUID* subtype;
        const char* checkBytes;
    };
    static const Entry kEntries[] = {
        // QuickTime and MP4: the first box is a file type, or (older movies) the movie itself,
        // its data, or space kept free.
        {&MEDIASUBTYPE_QTMovie, "4,4,,66747970"},  // ftyp
        {&MEDIASUBTYPE_QTMovie, "4,4,,6D6F6F76"},  // moov
        {&MEDIASUBTYPE_QTMovie, "4,4,,6D646174"},  // mdat
        {&MEDIASUBTYPE_QTMovie, "4,4,,77696465"},  // wide
        {&MEDIASUBTYPE_QTMovie, "4,4,,66726565"},  // free
        {&MEDIASUBTYPE_KrMatroska, "0,4,,1A45DFA3"},
        // A pack header: MPEG-1's marker bits 0010, MPEG-2's 01.
        {&MEDIASUBTYPE_MPEG1System, "0,5,FFFFFFFFF0,000001BA20"},
        {&MEDIASUBTYPE_MPEG2_PROGRAM, "0,5,FFFFFFFFC0,000001BA40"},
        {&MEDIASUBTYPE_MPEG1Video, "0,4,,000001B3"},
        // Transport packets of 188 bytes, each starting with its sync byte.
        {&MEDIASUBTYPE_MPEG2_TRANSPORT, "0,1,,47,188,1,,47,376,1,,47"},
        // MPEG audio: a tag first, or a frame header (sync, then layer III, II or I; layer 0 is
        // AAC's ADTS, which is not this subtype's).
        {&MEDIASUBTYPE_MPEG1Audio, "0,3,,494433"},
        {&MEDIASUBTYPE_MPEG1Audio, "0,2,FFE6,FFE2"},
        {&MEDIASUBTYPE_MPEG1Audio, "0,2,FFE6,FFE4"},
        {&MEDIASUBTYPE_MPEG1Audio, "0,2,FFE6,FFE6"},
        {&MEDIASUBTYPE_KrOgg, "0,4,,4F676753"},
        {&MEDIASUBTYPE_KrFlac, "0,4,,664C6143"},
    };
    for (const Entry& e : kEntries)
        HostDshowAddFileType(*e.subtype, e.checkBytes, CLSID_AsyncReader);
}

[[maybe_unused]] const bool stockFiltersAdded = [] {
    for (const AMOVIESETUP_FILTER* const* setup = stockFilterSetups(); *setup; ++setup)
        HostDshowAddFilter(*setup);
    // RIFF files by their form type.
    HostDshowAddFileType(MEDIASUBTYPE_Avi, "0,4,,52494646,8,4,,41564920", CLSID_AsyncReader);
    HostDshowAddFileType(MEDIASUBTYPE_WAVE, "0,4,,52494646,8,4,,57415645", CLSID_AsyncReader);
    addContainerFileTypes();
    return true;
}();

}  // namespace
