// The video renderers of a graph-mode movie: a graph may hold several, and the window functions
// act on each of them through the interface they ask for.
#pragma once

#include <host/dshow.h>
#include <krvid10n.h>

#include "frame/GraphRef.h"

namespace kmm {

// The handle's graph's filters that expose `iid`, each yielded as that interface; empty when the
// graph extension or its enumerator cannot be had. `iid` must be a global identifier (the
// enumerator keeps it by address).
ComRef<IEnumFilters> enumRenderers(const MovieHandle* handle, REFIID iid);

// Calls act(interface, index) for every renderer exposing `iid`, counting from 0 in the graph's
// order. The number of renderers visited, or -1 when they cannot be enumerated.
template <class Interface, class Act>
int forEachRenderer(const MovieHandle* handle, REFIID iid, Act act) {
    ComRef<IEnumFilters> renderers = enumRenderers(handle, iid);
    if (!renderers) return -1;
    int index = 0;
    for (;;) {
        IBaseFilter* item = nullptr;
        if (renderers->Next(1, &item, nullptr) != S_OK || !item) break;
        // The enumerator yields the asked interface in the filter's place.
        ComRef<Interface> renderer(reinterpret_cast<Interface*>(item));
        act(renderer.get(), index++);
    }
    return index;
}

}  // namespace kmm
