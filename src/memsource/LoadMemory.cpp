// K_MMLoadMemory: a movie held in memory, opened in graph mode with the library's memory source
// as the graph's source. The container is found by offering the stream subtypes in turn.
#include <host/dshow.h>
#include <krvid10n.h>

#include <memory>

#include "frame/GraphLoading.h"
#include "frame/GraphRef.h"
#include "frame/HandleCheck.h"
#include "memsource/MemorySourceFilter.h"
#include "memsource/MemoryStream.h"
#include "memsource/StreamSubtypes.h"

namespace kmm {
namespace {

// Offers the stream as each subtype in turn until the graph renders the source's pin. The
// filter that rendered, with the handle's reference, or null (with `result` the last render's
// or E_OUTOFMEMORY when no filter could be made).
IBaseFilter* renderMemorySource(IGraphBuilder* graph, const std::shared_ptr<MemoryStream>& stream,
                                HRESULT* result) {
    *result = E_FAIL;
    for (const GUID* subtype : kStreamSubtypes) {
        MemorySourceFilter* filter = nullptr;
        if (FAILED(MemorySourceFilter::create(stream, &filter)) || !filter) {
            *result = E_OUTOFMEMORY;
            return nullptr;
        }
        IBaseFilter* source = filter->filterInterface();
        source->AddRef();
        MediaTypeRecord type;
        makeStreamType(*subtype, &type);
        HRESULT hr = filter->setOfferedType(&type);
        if (SUCCEEDED(hr)) hr = graph->AddFilter(source, nullptr);
        if (SUCCEEDED(hr)) {
            hr = graph->Render(static_cast<IPin*>(filter->pinAt(0)));
            if (SUCCEEDED(hr)) {
                *result = hr;
                return source;
            }
            graph->RemoveFilter(source);
        }
        *result = hr;
        source->Release();
    }
    return nullptr;
}

int32_t loadMemory(const void* buffer, MovieHandle* handle, int32_t size) {
    std::shared_ptr<MemoryStream> stream;
    // The stream keeps its own copy: the caller may free its bytes as soon as this returns.
    HRESULT hr = MemoryStream::create(buffer, size, MemoryStream::kUnpaced, &stream);
    if (FAILED(hr) || !stream) return hr == E_OUTOFMEMORY ? RC_NO_MEMORY : RC_FAIL;
    IGraphBuilder* graph = nullptr;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) return hr == REGDB_E_CLASSNOTREG ? RC_GRAPH_FAILED : RC_FAIL;
    IBaseFilter* source = renderMemorySource(graph, stream, &hr);
    if (!source) {
        graph->Release();
        return RC_BAD_FORMAT;
    }
    // From here the stream lives as long as the filter that reads it.
    stream.reset();
    handle->memorySource = source;
    return adoptRenderedGraph(handle, graph);
}

}  // namespace
}  // namespace kmm

// An open handle is freed first, as K_MMLoad does, so that its movie is not lost unreleased.
extern "C" KMM_API int K_MMLoadMemory(const void* buffer, MovieHandle* handle, int32_t size) {
    if (!handle || !buffer || size < 1) return RC_INVALID_PARAM;
    if (handle->flags & MH_OPEN) K_MMFree(handle);
    try {
        return kmm::loadMemory(buffer, handle, size);
    } catch (...) {
        return RC_NO_MEMORY;
    }
}
