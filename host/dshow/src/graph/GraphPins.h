// Small helpers over pins and media types for the graph manager.
#pragma once

#include <host/strmif.h>

#include <vector>

// The filter's pins, each with a reference added.
std::vector<IPin*> pinsOf(IBaseFilter* filter);
// The pin's direction and whether it is connected.
bool pinIs(IPin* pin, PIN_DIRECTION direction, bool* connected);
// The major type and subtype of every type the pin offers.
std::vector<std::pair<GUID, GUID>> offeredTypes(IPin* pin);
// Frees the format block and the IUnknown of a record filled by a pin.
void freeMediaTypeFields(AM_MEDIA_TYPE* type);
