// One control of the system mixer, found by the line it belongs to, read or written as a packed
// two-channel level: channel 0 (left) in the high 16 bits, channel 1 (right) in the low 16.
#pragma once

#include <cstdint>

namespace kmm {

// Looks through the mixers for the destination line of component type `destinationType`, on
// it the source line of `sourceType` (MIXERLINE_COMPONENTTYPE_SRC_FIRST: the destination line
// itself), and on that line the control of `controlType`. With `set` 1 the level is written
// (a mono line gets the louder half; channels beyond two get the louder half too); with `set` 0
// it is read into `*level` (a mono line reads as its value in both halves). 1 when a control
// was found and read or written, 0 when none was or `level` is null. Opens and closes the mixer
// on each call.
int32_t mixerControl(uint32_t destinationType, uint32_t sourceType, uint32_t controlType,
                     int32_t set, uint32_t* level);

}  // namespace kmm
