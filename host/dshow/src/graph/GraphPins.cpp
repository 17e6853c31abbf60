/*
 * Walks a filter's pins and a pin's media types through their COM enumerators and returns plain
 * vectors. Pins come back with references that the caller must release, whereas media types are
 * copied as GUID pairs and their records freed on the spot. A failed enumeration gives an empty
 * vector, not an error.
 */
#include "graph/GraphPins.h"

std::vector<IPin*> pinsOf(IBaseFilter* filter) {
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e) return pins;
    IPin* pin = nullptr;
    // A bounded walk: a broken enumerator cannot keep the graph busy.
    for (int i = 0; i < 4096 && e->Next(1, &pin, nullptr) == S_OK && pin; ++i) pins.push_back(pin);
    e->Release();
    return pins;
}

bool pinIs(IPin* pin, PIN_DIRECTION direction, bool* connected) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) return false;
    // Null when only the direction matters; on a direction mismatch *connected is not written.
    if (connected) {
        IPin* peer = nullptr;
        *connected = SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
        if (peer) peer->Release();
    }
    return true;
}

// Also resets the fields, so a second call on the same record does nothing. The record itself
// remains the caller's.
void freeMediaTypeFields(AM_MEDIA_TYPE* type) {
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    if (type->pUnk) type->pUnk->Release();
    type->pUnk = nullptr;
}

std::vector<std::pair<GUID, GUID>> offeredTypes(IPin* pin) {
    std::vector<std::pair<GUID, GUID>> out;
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e)) || !e) return out;
    AM_MEDIA_TYPE* type = nullptr;
    for (int i = 0; i < 256 && e->Next(1, &type, nullptr) == S_OK && type; ++i) {
        out.emplace_back(type->majortype, type->subtype);
        freeMediaTypeFields(type);
        CoTaskMemFree(type);
    }
    e->Release();
    return out;
}
