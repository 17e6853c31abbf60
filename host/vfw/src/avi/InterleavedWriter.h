// Writing the streams of a save into the new file in interleaved periods: every period, each
// stream gets its samples up to the period's end time, so the file plays without seeking back
// and forth between streams.
#pragma once

#include <host/avisave.h>

#include <vector>

#include "save/SaveStreamPlan.h"

namespace host::vfw {

// A period is `interleaveFrames` frames of the first video stream, or a second when there is
// none. `progress` (may be null) hears percentages; a non-zero answer stops with
// AVIERR_USERABORT.
HRESULT writeInterleaved(std::vector<SaveStreamPlan>& plans, DWORD interleaveFrames,
                         AVISAVECALLBACK progress);

}  // namespace host::vfw
