// Samples and milliseconds by a stream's rate and scale.
#pragma once

#include <host/types.h>

namespace host::vfw {

// The first millisecond that falls inside sample `sample`: its start time rounded up. -1 when
// the sample is negative, the rate is zero or the time does not fit.
LONG sampleToTime(LONG sample, DWORD rate, DWORD scale);
// The sample that millisecond `time` falls in: rounded down. -1 on the same conditions.
LONG timeToSample(LONG time, DWORD rate, DWORD scale);

}  // namespace host::vfw
