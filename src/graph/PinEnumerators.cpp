/*
 * Builds the graph-wide pin enumerators through one shared template; the three entry points differ
 * only in the enumerator class they pick.
 */
#include "graph/PinEnumerators.h"

namespace kmm::graph {

namespace {

template <class Enumerator>
HRESULT createOverGraph(IFilterGraph* graph, IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!graph) return E_POINTER;
    IEnumFilters* filters = nullptr;
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    if (!filters) return E_UNEXPECTED;
    // The enumerator takes over the filters reference; when allocation fails no constructor ran,
    // so it is released here.
    auto* enumerator = new (std::nothrow) Enumerator(filters);
    if (!enumerator) {
        filters->Release();
        return E_OUTOFMEMORY;
    }
    *out = enumerator;
    // S_OK even when the move to the first filter failed: Next returns that error.
    return S_OK;
}

}  // namespace

HRESULT EnumAllPins(IFilterGraph* graph, IEnumPins** out) {
    return createOverGraph<AllPinEnum>(graph, out);
}

HRESULT EnumInputPins(IFilterGraph* graph, IEnumPins** out) {
    return createOverGraph<AllInputPinEnum>(graph, out);
}

HRESULT EnumOutputPins(IFilterGraph* graph, IEnumPins** out) {
    return createOverGraph<AllOutputPinEnum>(graph, out);
}

}  // namespace kmm::graph
