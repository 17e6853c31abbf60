// Reopening a graph-mode handle from a graph file.
#include "graph/ReopenFromGraphFile.h"

#include "frame/GraphLoading.h"

namespace kmm {

int32_t ReopenFromGraphFile(MovieHandle* handle, const WCHAR* graphFileName) {
    K_MMFree(handle);
    // The filter graph loads a graph file as the graph it holds; the rest is a graph-mode load.
    if (buildGraph(graphFileName, handle) != RC_OK) return RC_FAIL;
    setGraphCaption(handle, "Video Window");
    return RC_OK;
}

}  // namespace kmm
