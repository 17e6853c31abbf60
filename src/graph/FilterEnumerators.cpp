#include "graph/FilterEnumerators.h"

#include <new>

namespace kmm::graph {

bool FilterByInterfaceEnum::accept(IBaseFilter*& item) {
    void* found = nullptr;
    if (FAILED(item->QueryInterface(*interfaceId_, &found)) || !found) return false;
    item->Release();
    // The caller asked for this interface; it travels in the filter slot.
    item = static_cast<IBaseFilter*>(found);
    return true;
}

FilterEnumWrapper* FilterByInterfaceEnum::cloneWith(IEnumFilters* innerClone) {
    return new (std::nothrow) FilterByInterfaceEnum(innerClone, interfaceId_);
}

HRESULT EnumFiltersWithInterface(IFilterGraph* graph, const IID* interfaceId, IEnumFilters** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!graph || !interfaceId) return E_POINTER;
    IEnumFilters* filters = nullptr;
    // Without the graph's enumerator there is nothing to wrap: its failure is the answer.
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    if (!filters) return E_UNEXPECTED;
    auto* enumerator = new (std::nothrow) FilterByInterfaceEnum(filters, interfaceId);
    if (!enumerator) {
        filters->Release();
        return E_OUTOFMEMORY;
    }
    *out = enumerator;
    return S_OK;
}

}  // namespace kmm::graph
