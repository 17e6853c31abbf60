// Reaching the video renderers of a graph through the library's graph extension.
#include "player/RendererWindows.h"

#include <krvid10n_graph.h>

namespace kmm {

ComPtr<IEnumFilters> enumRenderers(const MovieHandle* handle, REFIID iid) {
    ComPtr<IEnumFilters> renderers;
    auto* graph = static_cast<IUnknown*>(handle->graphBuilder);
    ComPtr<IKoraMovie> kora = queryAs<IKoraMovie>(graph, IID_IKoraMovie);
    if (kora) kora->EnumFiltersWithInterface(iid, renderers.put());
    return renderers;
}

}  // namespace kmm
