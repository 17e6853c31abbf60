// Building and destroying the filter graph of a graph-mode handle.
#include "frame/GraphLoading.h"

#include <host/kernel.h>
#include <host/oleauto.h>

#include <cmath>

#include "frame/GraphRef.h"
#include "frame/ThreadState.h"

namespace kmm {
namespace {

// Size from the renderer, length in frames with video and in milliseconds without.
void readVideoSizeAndLength(MovieHandle* handle) {
    handle->width = handle->height = 0;
    REFTIME frameSeconds = 0;
    if (IVideoWindow* window = videoWindowOf(handle)) {
        ComRef<IBasicVideo> basic;
        if (SUCCEEDED(window->QueryInterface(IID_IBasicVideo, basic.out())) && basic) {
            LONG width = 0, height = 0;
            if (SUCCEEDED(basic->get_VideoWidth(&width))) handle->width = width;
            if (SUCCEEDED(basic->get_VideoHeight(&height))) handle->height = height;
            if (FAILED(basic->get_AvgTimePerFrame(&frameSeconds))) frameSeconds = 0;
        }
    }
    ComRef<IMediaSeeking> seeking;
    if (!queryGraph(handle, IID_IMediaSeeking, seeking)) return;
    LONGLONG duration = 0;
    if (handle->width != 0 && seeking->SetTimeFormat(&TIME_FORMAT_FRAME) == S_OK) {
        if (SUCCEEDED(seeking->GetDuration(&duration)))
            handle->length = static_cast<int32_t>(static_cast<uint32_t>(duration));
    } else if (SUCCEEDED(seeking->GetDuration(&duration))) {
        // A graph whose filters seek in media time only still gives a video movie its length in
        // frames, by the renderer's frame duration (a count, so to the nearest frame: the
        // duration is the frame count times a frame time already rounded); positions then stay
        // in milliseconds.
        if (handle->width != 0 && frameSeconds > 0)
            handle->length = static_cast<int32_t>(
                std::llround(static_cast<double>(duration) / 1e7 / frameSeconds));
        else
            handle->length = static_cast<int32_t>(duration / 10000);
    }
}

}  // namespace

int32_t graphLoadResult(HRESULT hr) {
    if (hr == VFW_E_NOT_FOUND) return RC_NOT_FOUND;
    if (hr == E_FAIL || hr == VFW_E_UNSUPPORTED_STREAM) return RC_BAD_FORMAT;
    return RC_FAIL;
}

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

int32_t adoptRenderedGraph(MovieHandle* handle, IGraphBuilder* graph) {
    handle->graphBuilder = graph;
    IMediaControl* control = nullptr;
    if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
        control = nullptr;
    handle->mediaControl = control;
    IVideoWindow* window = nullptr;
    if (FAILED(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window))))
        window = nullptr;
    handle->videoWindow = window;
    readVideoSizeAndLength(handle);
    handle->flags |= MH_OPEN;
    ComRef<IMediaEventEx> events;
    ThreadState* state = currentThreadState();
    if (state && queryGraph(handle, IID_IMediaEventEx, events))
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(state->eventWnd), EWM_GRAPHNOTIFY,
                                reinterpret_cast<LONG_PTR>(handle));
    setGraphCaption(handle, "Video Window");
    handle->clipStart = 0;
    handle->mode = 0;
    return RC_OK;
}

int32_t buildGraph(const WCHAR* wideName, MovieHandle* handle) {
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        !graph)
        return RC_GRAPH_FAILED;
    HRESULT hr = graph->RenderFile(wideName, nullptr);
    if (FAILED(hr)) {
        graph->Release();
        return graphLoadResult(hr);
    }
    return adoptRenderedGraph(handle, graph);
}

void releaseGraph(MovieHandle* handle) {
    // Every video renderer of the graph is hidden, as K_MMSetWinVisible reaches them.
    K_MMSetWinVisible(handle, FALSE);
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
