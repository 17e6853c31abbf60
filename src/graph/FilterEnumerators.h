// The enumerator over the filters of a graph that expose one interface.
#pragma once

#include <host/strmif.h>

#include "graph/EnumWrappers.h"

namespace kmm::graph {

// Walks the graph's filter enumerator and yields, for each filter that has the interface, that
// interface instead of the filter: the items are IBaseFilter* in type only and are to be used as
// the requested interface. The identifier is kept by pointer and must outlive the enumerator and
// its clones. Errors of the graph's enumerator (VFW_E_ENUM_OUT_OF_SYNC after the graph changed)
// come back from Next and Skip as they are, until Reset.
class FilterByInterfaceEnum final : public FilteredFilterEnum {
  public:
    FilterByInterfaceEnum(IEnumFilters* inner, const IID* interfaceId)
        : FilteredFilterEnum(inner), interfaceId_(interfaceId) {}

  protected:
    bool accept(IBaseFilter*& item) override;
    FilterEnumWrapper* cloneWith(IEnumFilters* innerClone) override;

  private:
    const IID* interfaceId_;
};

// A new FilterByInterfaceEnum over graph's filters, with one reference for the caller.
// E_POINTER for a null out pointer or identifier, the graph's EnumFilters failure as it is,
// E_OUTOFMEMORY; *out is null on every failure. May be called from any thread the graph's
// EnumFilters may be called from.
HRESULT EnumFiltersWithInterface(IFilterGraph* graph, const IID* interfaceId, IEnumFilters** out);

}  // namespace kmm::graph
