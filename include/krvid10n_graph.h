// The library's interface on every filter graph of the process.
//
// Query any filter graph (CLSID_FilterGraph, or a handle's graphBuilder) for IID_IKoraMovie: the
// graph creates the library's graph extension, aggregated in itself, and hands out its IKoraMovie.
// The interface gathers the graph-building, run-control, event and position methods of the graph
// in one place and adds whole-graph operations of its own. Its QueryInterface, AddRef and Release
// are the graph's: every reference counts on the graph, and querying it for IGraphBuilder gives
// the graph itself.
//
// Threads: any method may be called from any thread the graph's own method it reaches may be
// called from (the graph's methods say so); the whole-graph operations (RemoveAllFilters,
// RenderFileClean, RenderOutputPins) change the graph and must not overlap with other changes
// of it. RunToCompletion and RenderFileAndRun block the calling thread until the graph is done.
//
// Usable with krvid10n.h; the identifiers are C as well, the interface is C++ only.
#pragma once

#include <host/com.h>

#ifdef __cplusplus

#include <host/control.h>
#include <host/strmif.h>

// The library's interface on every filter graph, and the class that distributes it.
DEFINE_GUID(IID_IKoraMovie, 0x3B7D4C62, 0xA91E, 0x4F08, 0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B, 0x7D,
            0x43);
DEFINE_GUID(CLSID_GraphExtension, 0x3B7D4C61, 0xA91E, 0x4F08, 0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B,
            0x7D, 0x43);

// The methods that name a graph interface return what that method of the graph returns.
struct IKoraMovie : public IUnknown {
    // The graph's IGraphBuilder.
    STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* filter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** enumerator) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) PURE;
    STDMETHOD(ConnectDirect)(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) PURE;
    STDMETHOD(Reconnect)(IPin* pin) PURE;
    STDMETHOD(Disconnect)(IPin* pin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
    STDMETHOD(Connect)(IPin* output, IPin* input) PURE;
    STDMETHOD(Render)(IPin* output) PURE;
    // The graph's IMediaControl.
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* state) PURE;
    // IGraphBuilder's RenderFile (its reserved play-list argument null); AddSourceFilter naming
    // the new filter after the file.
    STDMETHOD(RenderFile)(LPCWSTR file) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR file, IBaseFilter** filter) PURE;
    // The graph's IMediaEvent.
    STDMETHOD(GetEventHandle)(OAEVENT* event) PURE;
    STDMETHOD(GetEvent)(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) PURE;
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* code) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG code) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG code) PURE;
    // The graph's IMediaPosition: times in seconds.
    STDMETHOD(get_Duration)(REFTIME* length) PURE;
    STDMETHOD(put_CurrentPosition)(REFTIME time) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* time) PURE;
    STDMETHOD(get_StopTime)(REFTIME* time) PURE;
    STDMETHOD(put_StopTime)(REFTIME time) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME* time) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME time) PURE;
    STDMETHOD(put_Rate)(double rate) PURE;
    STDMETHOD(get_Rate)(double* rate) PURE;

    // Removes every filter. S_OK for an empty graph, the graph's EnumFilters failure at once,
    // else the first RemoveFilter failure (the other filters still go).
    STDMETHOD(RemoveAllFilters)() PURE;
    // Runs the graph to its end and stops it. A graph whose duration is not positive is not run
    // (S_OK); a failing duration query comes back as it is; otherwise Run's result, with Stop
    // called whether Run succeeded or not.
    STDMETHOD(RunToCompletion)() PURE;
    // RenderFileClean, then (when it succeeded) RunToCompletion.
    STDMETHOD(RenderFileAndRun)(LPCWSTR file) PURE;
    // An enumerator over the filters that expose iid, yielding each as that interface (the items
    // are to be used as iid's interface, not as filters). iid is kept by address: it must outlive
    // the enumerator and its clones. E_POINTER for a null out pointer.
    STDMETHOD(EnumFiltersWithInterface)(REFIID iid, IEnumFilters** enumerator) PURE;
    // Enumerators over every pin, the input pins and the output pins of every filter, in the
    // graph's filter order. Any thread may call their methods. E_POINTER for a null out pointer.
    STDMETHOD(EnumAllPins)(IEnumPins** enumerator) PURE;
    STDMETHOD(EnumInputPins)(IEnumPins** enumerator) PURE;
    STDMETHOD(EnumOutputPins)(IEnumPins** enumerator) PURE;
    // Renders every output pin of every filter that is there when it starts; Render's results are
    // ignored. S_OK, also for a graph without filters, or the failure of walking the graph.
    STDMETHOD(RenderOutputPins)() PURE;
    // Breaks every connection and drops the filters without pins, renders the file, then removes
    // every filter the new chain left unconnected: a graph that held another movie ends up with
    // only the new one. RenderFile's result.
    STDMETHOD(RenderFileClean)(LPCWSTR file) PURE;
    // The graph's IMediaEvent FreeEventParams.
    STDMETHOD(FreeEventParams)(LONG code, LONG_PTR param1, LONG_PTR param2) PURE;
};

#else

static const GUID IID_IKoraMovie = {
    0x3B7D4C62, 0xA91E, 0x4F08, {0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B, 0x7D, 0x43}};
static const GUID CLSID_GraphExtension = {
    0x3B7D4C61, 0xA91E, 0x4F08, {0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B, 0x7D, 0x43}};
typedef struct IKoraMovie IKoraMovie;

#endif  // __cplusplus
