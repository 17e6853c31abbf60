// Reopening a graph-mode handle from a graph file.
#include "graph/ReopenFromGraphFile.h"

#include "frame/ThreadState.h"
#include "graph/ComPtr.h"

namespace kmm {
namespace {

// The handle's graph interfaces given back and cleared, after a failed reopening.
void releaseGraph(MovieHandle* handle) {
    if (auto* window = static_cast<IVideoWindow*>(handle->videoWindow)) window->Release();
    if (auto* control = static_cast<IMediaControl*>(handle->mediaControl)) control->Release();
    if (auto* graph = static_cast<IGraphBuilder*>(handle->graphBuilder)) graph->Release();
    handle->videoWindow = handle->mediaControl = handle->graphBuilder = nullptr;
}

}  // namespace

int32_t ReopenFromGraphFile(MovieHandle* handle, const WCHAR* graphFileName) {
    K_MMFree(handle);
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        !graph)
        return RC_FAIL;
    handle->graphBuilder = graph;
    graph->QueryInterface(IID_IMediaControl, &handle->mediaControl);
    graph->QueryInterface(IID_IVideoWindow, &handle->videoWindow);
    if (FAILED(graph->RenderFile(graphFileName, nullptr))) {
        releaseGraph(handle);
        return RC_FAIL;
    }
    // Video only where a renderer tells its size: the filter graph answers IBasicVideo also
    // without a video renderer, and a sound measured in frames would have no frames to count.
    if (ComPtr<IBasicVideo> video = queryAs<IBasicVideo>(graph, IID_IBasicVideo)) {
        LONG width = 0, height = 0;
        if (SUCCEEDED(video->get_VideoWidth(&width))) handle->width = width;
        if (SUCCEEDED(video->get_VideoHeight(&height))) handle->height = height;
    }
    const bool hasVideo = handle->width != 0;
    if (ComPtr<IMediaSeeking> seeking = queryAs<IMediaSeeking>(graph, IID_IMediaSeeking)) {
        LONGLONG duration = 0;
        if (hasVideo) {
            seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
            seeking->GetDuration(&duration);
            handle->length = static_cast<int32_t>(duration);
        } else {
            seeking->GetDuration(&duration);
            handle->length = static_cast<int32_t>(duration / 10000);
        }
    }
    handle->mode = 0;
    handle->flags |= MH_OPEN;
    if (ComPtr<IMediaEventEx> events = queryAs<IMediaEventEx>(graph, IID_IMediaEventEx)) {
        ThreadState* state = currentThreadState();
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(state ? state->eventWnd : nullptr),
                                EWM_GRAPHNOTIFY, reinterpret_cast<LONG_PTR>(handle));
    }
    return RC_OK;
}

}  // namespace kmm
