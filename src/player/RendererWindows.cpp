// Reaching the video renderers of a graph through the library's graph extension.
#include "player/RendererWindows.h"

#include <krvid10n_graph.h>

namespace kmm {

ComRef<IEnumFilters> enumRenderers(const MovieHandle* handle, REFIID iid) {
    ComRef<IEnumFilters> renderers;
    auto* graph = static_cast<IUnknown*>(handle->graphBuilder);
    ComRef<IKoraMovie> kora = queryAs<IKoraMovie>(graph, IID_IKoraMovie);
    if (kora) kora->EnumFiltersWithInterface(iid, renderers.put());
    return renderers;
}

}  // namespace kmm
