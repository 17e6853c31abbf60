// The system reference clock: the host clock in 100-nanosecond units, with one-shot and periodic
// advise requests served by a thread of its own.
#pragma once

#include <host/strmif.h>

// A new clock's interface iid with one reference. outer must be null (the clock is never
// aggregated). Any thread.
HRESULT createSystemClock(IUnknown* outer, REFIID iid, void** out);
