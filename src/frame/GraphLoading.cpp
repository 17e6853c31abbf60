// Building and destroying the filter graph of a graph-mode handle.
#include "frame/GraphLoading.h"

#include <host/kernel.h>
#include <host/oleauto.h>

#include "frame/GraphRef.h"
#include "frame/ThreadState.h"

namespace kmm {
namespace {

int32_t renderFailure(HRESULT hr) {
    if (hr == VFW_E_NOT_FOUND) return RC_NOT_FOUND;
    if (hr == E_FAIL || hr == VFW_E_UNSUPPORTED_STREAM) return RC_BAD_FORMAT;
    return RC_FAIL;
}

void clearGraphFields(MovieHandle* handle) {
    if (auto* control = controlOf(handle)) control->Release();
    if (auto* graph = graphOf(handle)) graph->Release();
    handle->mediaControl = nullptr;
    handle->graphBuilder = nullptr;
}

// Size from the renderer, length in frames with video and in milliseconds without.
void readVideoSizeAndLength(MovieHandle* handle) {
    handle->width = handle->height = 0;
    if (IVideoWindow* window = videoWindowOf(handle)) {
        ComRef<IBasicVideo> basic;
        if (SUCCEEDED(window->QueryInterface(IID_IBasicVideo, basic.out())) && basic) {
            LONG width = 0, height = 0;
            if (SUCCEEDED(basic->get_VideoWidth(&width))) handle->width = width;
            if (SUCCEEDED(basic->get_VideoHeight(&height))) handle->height = height;
        }
    }
    ComRef<IMediaSeeking> seeking;
    if (!queryGraph(handle, IID_IMediaSeeking, seeking)) return;
    LONGLONG duration = 0;
    if (handle->width != 0) {
        seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
        if (SUCCEEDED(seeking->GetDuration(&duration)))
            handle->length = static_cast<int32_t>(static_cast<uint32_t>(duration));
    } else if (SUCCEEDED(seeking->GetDuration(&duration))) {
        handle->length = static_cast<int32_t>(duration / 10000);
    }
}

}  // namespace

bool setGraphCaption(const MovieHandle* handle, const char* caption) {
    IVideoWindow* window = videoWindowOf(handle);
    if (!window || !caption) return false;
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, caption, -1, wide, MAX_PATH) <= 0) return false;
    BSTR text = SysAllocString(wide);
    if (!text) return false;
    HRESULT hr = window->put_Caption(text);
    SysFreeString(text);
    return SUCCEEDED(hr);
}

int32_t adoptRenderedGraph(MovieHandle* handle) {
    ComRef<IVideoWindow> window;
    if (queryGraph(handle, IID_IVideoWindow, window)) {
        handle->videoWindow = window.get();
        window.get()->AddRef();  // the handle's own reference; the scoped one goes at return
    }
    readVideoSizeAndLength(handle);
    handle->flags |= MH_OPEN;
    ComRef<IMediaEventEx> events;
    ThreadState* state = currentThreadState();
    if (state && queryGraph(handle, IID_IMediaEventEx, events))
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(state->eventWnd), EWM_GRAPHNOTIFY,
                                reinterpret_cast<LONG_PTR>(handle));
    return RC_OK;
}

int32_t buildGraph(const WCHAR* wideName, MovieHandle* handle) {
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        !graph)
        return RC_GRAPH_FAILED;
    handle->graphBuilder = graph;
    IMediaControl* control = nullptr;
    if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
        control = nullptr;
    handle->mediaControl = control;
    HRESULT hr = graph->RenderFile(wideName, nullptr);
    if (FAILED(hr)) {
        clearGraphFields(handle);
        return renderFailure(hr);
    }
    return adoptRenderedGraph(handle);
}

void releaseGraph(MovieHandle* handle) {
    // Until the renderer walk of the window functions exists, hiding the video is hiding the
    // graph's one forwarded video window.
    if (IVideoWindow* window = videoWindowOf(handle)) window->put_Visible(OAFALSE);
    ComRef<IMediaEventEx> events;
    if (queryGraph(handle, IID_IMediaEventEx, events)) events->SetNotifyWindow(0, 0, 0);
    events.reset();
    if (IMediaControl* control = controlOf(handle)) control->Release();
    handle->mediaControl = nullptr;
    if (IVideoWindow* window = videoWindowOf(handle)) {
        if (SUCCEEDED(window->put_Owner(0))) window->put_MessageDrain(0);
        window->Release();
    }
    handle->videoWindow = nullptr;
    if (auto* source = static_cast<IUnknown*>(handle->memorySource)) source->Release();
    handle->memorySource = nullptr;
    // References taken during the movie's life and never given back must not keep the graph
    // (and its threads, windows and files) alive after the free.
    if (IGraphBuilder* graph = graphOf(handle))
        while (graph->Release() != 0) {
        }
    handle->graphBuilder = nullptr;
}

}  // namespace kmm
