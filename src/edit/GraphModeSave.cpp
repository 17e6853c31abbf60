// The graph-mode AVI save and the window, time format and position it keeps.
#include "edit/GraphModeSave.h"

#include <host/dshow.h>
#include <host/kernel.h>
#include <host/user.h>

#include <optional>

#include "frame/ThreadState.h"
#include "frame/GraphRef.h"
#include "graph/GraphFiles.h"
#include "graph/SaveGraphMovie.h"

namespace kmm {
namespace {

// The video window as it was before the save.
struct WindowPlacement {
    HWND owner = nullptr;
    HWND drain = nullptr;
    LONG style = 0;
    LONG left = 0, top = 0, width = 0, height = 0;
    bool visible = false;
};

ComRef<IVideoWindow> videoWindowOf(const MovieHandle* handle) {
    return queryAs<IVideoWindow>(static_cast<IUnknown*>(handle->graphBuilder), IID_IVideoWindow);
}

// Nothing for a movie without a video window (a sound, or a graph without a renderer).
std::optional<WindowPlacement> readPlacement(const MovieHandle* handle) {
    ComRef<IVideoWindow> window = videoWindowOf(handle);
    if (!window) return std::nullopt;
    WindowPlacement p;
    OAHWND owner = 0, drain = 0;
    LONG visible = OAFALSE;
    if (FAILED(window->get_Owner(&owner))) return std::nullopt;
    window->get_MessageDrain(&drain);
    window->get_WindowStyle(&p.style);
    window->get_Visible(&visible);
    if (FAILED(window->GetWindowPosition(&p.left, &p.top, &p.width, &p.height)))
        return std::nullopt;
    p.owner = reinterpret_cast<HWND>(owner);
    p.drain = reinterpret_cast<HWND>(drain);
    p.visible = visible != OAFALSE;
    // The renderer reports its place in the coordinates it is placed in (its owner's client
    // area when owned), so the numbers go back as they came: converting them to the owner's
    // client coordinates once more would move an owned window by the owner's own offset.
    return p;
}

void restorePlacement(MovieHandle* handle, const WindowPlacement& p) {
    K_MMSetPlayExt(handle, p.owner, p.left, p.top, p.width, p.height, static_cast<DWORD>(p.style));
    if (p.drain && IsWindow(p.drain)) K_MMSetMessageWin(handle, p.drain);
    K_MMSetWinVisible(handle, p.visible ? TRUE : FALSE);
}

// True when every file source of the graph still finds its file.
bool sourcesPresent(IGraphBuilder* graph) {
    ComRef<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put())) || !filters) return true;
    for (;;) {
        ComRef<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK || !filter) break;
        ComRef<IFileSourceFilter> source =
            queryAs<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter);
        if (!source) continue;
        LPOLESTR file = nullptr;
        if (FAILED(source->GetCurFile(&file, nullptr)) || !file) continue;
        char name[MAX_PATH];
        const bool converted =
            WideCharToMultiByte(CP_ACP, 0, file, -1, name, sizeof name, nullptr, nullptr) > 0;
        CoTaskMemFree(file);
        if (converted && GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES) return false;
    }
    return true;
}

}  // namespace

int32_t saveGraphAvi(const char* fileName, MovieHandle* handle, const char* videoCompressorName,
                     const char* audioCompressorName) {
    auto* graph = static_cast<IGraphBuilder*>(handle->graphBuilder);
    if (!graph) return RC_GRAPH_FAILED;
    WCHAR wideName[kGraphFileNameChars];
    if (MultiByteToWideChar(CP_ACP, 0, fileName, -1, wideName, kGraphFileNameChars) == 0)
        return RC_INVALID_PARAM;
    // The save rebuilds the graph from its sources and opens them again; a source whose file is
    // gone could be neither saved nor reopened, and the movie would be lost. It still plays from
    // the file it holds open, so it is left as it is.
    if (!sourcesPresent(graph)) return RC_FILE_READ;
    // The graph is rebuilt only when stopped.
    if (ComRef<IMediaControl> control = queryAs<IMediaControl>(graph, IID_IMediaControl))
        control->Stop();

    const std::optional<WindowPlacement> placement = readPlacement(handle);
    int32_t timeFormat = TF_FRAMES, position = 0;
    const bool haveFormat = K_MMGetTimeFormat(handle, &timeFormat) == RC_OK;
    const bool havePosition = K_MMGetCurrentPos(handle, &position) == RC_OK;

    const int32_t result =
        SaveGraphMovie(wideName, handle, videoCompressorName, audioCompressorName);

    if (!(handle->flags & MH_OPEN)) return result;  // the movie could not be reopened
    if (placement) restorePlacement(handle, *placement);
    if (haveFormat) K_MMSetTimeFormat(handle, timeFormat);
    if (havePosition) K_MMSetCurrentPos(handle, position);
    if (ComRef<IMediaEventEx> events = queryAs<IMediaEventEx>(
            static_cast<IUnknown*>(handle->graphBuilder), IID_IMediaEventEx)) {
        ThreadState* state = currentThreadState();
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(state ? state->eventWnd : nullptr),
                                EWM_GRAPHNOTIFY, reinterpret_cast<LONG_PTR>(handle));
    }
    return result;
}

}  // namespace kmm
