// The lock of a stock filter and its pins, held in a base class listed before the filter base,
// so that it exists before the filter base and the pins are given it.
#pragma once

#include <dshowbase/ScopedLock.h>

struct FilterLockHolder {
    CriticalSection filterLock;
};
