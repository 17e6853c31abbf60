// The stock filters join the mapper's table when libkrhost is loaded, so that intelligent
// connection finds them, and the files their source opens are named by their first bytes.
#include <host/uuids.h>

#include "filters/StockFilters.h"
#include "mapper/FilterRegistry.h"

namespace {

[[maybe_unused]] const bool stockFiltersAdded = [] {
    for (const AMOVIESETUP_FILTER* const* setup = stockFilterSetups(); *setup; ++setup)
        HostDshowAddFilter(*setup);
    // RIFF files by their form type.
    HostDshowAddFileType(MEDIASUBTYPE_Avi, "0,4,,52494646,8,4,,41564920", CLSID_AsyncReader);
    HostDshowAddFileType(MEDIASUBTYPE_WAVE, "0,4,,52494646,8,4,,57415645", CLSID_AsyncReader);
    return true;
}();

}  // namespace
