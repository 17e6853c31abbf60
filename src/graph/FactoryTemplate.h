// The table of classes this library serves to COM.
#pragma once

#include <host/com.h>
#include <stdint.h>

namespace kmm::graph {

// Makes a new object aggregated in `outer` (null: not aggregated); returns its non-delegating
// IUnknown, or null with E_OUTOFMEMORY in *hr. A failure stored in *hr with an object returned
// means the caller deletes the object.
using CreateFunction = IUnknown* (*)(IUnknown* outer, HRESULT* hr);
using InitFunction = void (*)(BOOL loading, const CLSID* classId);

// Filter registration data for the filter mapper. No class of this library is a filter, so the
// record has no contents here and every template carries null.
struct FilterSetup;

struct FactoryTemplate {
    const WCHAR* name;
    const CLSID* classId;
    CreateFunction create;
    InitFunction init;  // read by nothing
    const FilterSetup* filterSetup;
};

extern const FactoryTemplate factoryTemplates[];
extern const int32_t factoryTemplateCount;

// The template serving a class, or null.
const FactoryTemplate* findTemplate(REFCLSID classId);

}  // namespace kmm::graph
