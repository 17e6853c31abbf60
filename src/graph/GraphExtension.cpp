// The graph extension's COM identity: creation, aggregation and its non-delegating IUnknown.
//
// Its interface's methods forward to the filter graph's builder, control, event and position
// interfaces; until those interface declarations exist the object does not answer for
// IID_IKoraMovie (a query for it gives E_NOINTERFACE, so callers take their failure paths).
#include "graph/GraphExtension.h"

#include <new>

#include "graph/GraphIds.h"
#include "graph/ServerLifetime.h"

namespace kmm::graph {

IUnknown* GraphExtension::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* object = new (std::nothrow) GraphExtension(nullptr, outer, hr);
    if (!object) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    return object->innerUnknown();
}

GraphExtension::GraphExtension(const WCHAR*, IUnknown* outer, HRESULT* hr)
    : owner_(outer ? outer : &inner_) {
    objectCreated();
    if (!outer) {
        *hr = vfwNeedOwner;
        return;
    }
    if (FAILED(*hr)) return;
    // Each reference is released at once: see the fields.
    struct Query {
        REFIID iid;
        void** into;
    };
    const Query queries[] = {{iidGraphBuilder, &graph_},
                             {iidMediaControl, &control_},
                             {iidMediaEvent, &events_},
                             {iidMediaPosition, &position_}};
    for (const Query& query : queries) {
        void* found = nullptr;
        HRESULT queried = outer->QueryInterface(query.iid, &found);
        if (FAILED(queried)) {
            *hr = queried;
            return;
        }
        *query.into = found;
        static_cast<IUnknown*>(found)->Release();
    }
}

GraphExtension::~GraphExtension() {
    objectDestroyed();
}

HRESULT GraphExtension::innerQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = &inner_;
        innerAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG GraphExtension::innerAddRef() {
    return ++refs_;
}

ULONG GraphExtension::innerRelease() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

}  // namespace kmm::graph
