// The graph extension: its COM identity, its forwards to the outer filter graph and its
// whole-graph operations over the library's enumerators and clean-ups.
#include "graph/GraphExtension.h"

#include <host/vfwmsgs.h>

#include <new>

#include "graph/FilterEnumerators.h"
#include "graph/GraphTeardown.h"
#include "graph/PinEnumerators.h"
#include "graph/ServerLifetime.h"

namespace kmm::graph {

// Returns the object even when its constructor stored a failure in *hr. It has no counted
// reference yet, so the class factory's AddRef and Release pair then deletes it.
IUnknown* GraphExtension::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* object = new (std::nothrow) GraphExtension(nullptr, outer, hr);
    if (!object) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    return object->innerUnknown();
}

GraphExtension::GraphExtension(const WCHAR*, IUnknown* outer, HRESULT* hr) : ComObjectBase(outer) {
    // Counted before the first early return, because the destructor counts down for failed objects
    // too.
    objectCreated();
    // The extension works only as part of a filter graph, which it reaches through outer; without
    // one there is nothing to forward to.
    if (!outer) {
        *hr = VFW_E_NEED_OWNER;
        return;
    }
    if (FAILED(*hr)) return;
    // Each reference is released at once: see the fields.
    struct Query {
        REFIID iid;
        void** into;
    };
    // All four interfaces must be present. The first one missing ends the loop and fails the
    // construction, so an object that is handed out has every pointer set.
    const Query queries[] = {{IID_IGraphBuilder, reinterpret_cast<void**>(&graph_)},
                             {IID_IMediaControl, reinterpret_cast<void**>(&control_)},
                             {IID_IMediaEvent, reinterpret_cast<void**>(&events_)},
                             {IID_IMediaPosition, reinterpret_cast<void**>(&position_)}};
    for (const Query& query : queries) {
        void* found = nullptr;
        HRESULT queried = outer->QueryInterface(query.iid, &found);
        // A query that succeeds but gives no pointer counts as a failure too, reported as
        // E_NOINTERFACE.
        if (FAILED(queried) || !found) {
            *hr = FAILED(queried) ? queried : E_NOINTERFACE;
            return;
        }
        *query.into = found;
        // The outer graph owns this object, so a reference kept here would hold the graph, and
        // with it this object, alive for ever. The pointers stay usable because the outer object
        // outlives its aggregated part.
        static_cast<IUnknown*>(found)->Release();
    }
}

// The four interface pointers are not released here: their references were given back in the
// constructor, and a second Release would take away one that belongs to somebody else.
GraphExtension::~GraphExtension() {
    objectDestroyed();
}

// This is the query on the object's own identity. IKoraMovie is the one interface added here; all
// other requests go to the base class.
HRESULT GraphExtension::innerQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Handed out through the delegating AddRef: the reference counts on the graph.
    if (IsEqualIID(riid, IID_IKoraMovie)) return handOut(static_cast<IKoraMovie*>(this), ppv);
    return ComObjectBase::innerQueryInterface(riid, ppv);
}

// ---- forwards ---------------------------------------------------------------------------------

STDMETHODIMP GraphExtension::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    // The forwards down to get_Rate pass arguments and results through without checks of their
    // own. They rely on the constructor's rule that an object in use has all four pointers, so a
    // change that lets one stay null must add tests here.
    return graph_->AddFilter(filter, name);
}
STDMETHODIMP GraphExtension::RemoveFilter(IBaseFilter* filter) {
    return graph_->RemoveFilter(filter);
}
STDMETHODIMP GraphExtension::EnumFilters(IEnumFilters** enumerator) {
    return graph_->EnumFilters(enumerator);
}
STDMETHODIMP GraphExtension::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    return graph_->FindFilterByName(name, filter);
}
STDMETHODIMP GraphExtension::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    return graph_->ConnectDirect(output, input, type);
}
STDMETHODIMP GraphExtension::Reconnect(IPin* pin) {
    return graph_->Reconnect(pin);
}
STDMETHODIMP GraphExtension::Disconnect(IPin* pin) {
    return graph_->Disconnect(pin);
}
STDMETHODIMP GraphExtension::SetDefaultSyncSource() {
    return graph_->SetDefaultSyncSource();
}
STDMETHODIMP GraphExtension::Connect(IPin* output, IPin* input) {
    return graph_->Connect(output, input);
}
STDMETHODIMP GraphExtension::Render(IPin* output) {
    return graph_->Render(output);
}
STDMETHODIMP GraphExtension::Run() {
    return control_->Run();
}
STDMETHODIMP GraphExtension::Pause() {
    return control_->Pause();
}
STDMETHODIMP GraphExtension::Stop() {
    return control_->Stop();
}
STDMETHODIMP GraphExtension::GetState(LONG msTimeout, OAFilterState* state) {
    return control_->GetState(msTimeout, state);
}
STDMETHODIMP GraphExtension::RenderFile(LPCWSTR file) {
    // The play-list argument is reserved and must be null, whatever graph this is.
    return graph_->RenderFile(file, nullptr);
}
STDMETHODIMP GraphExtension::AddSourceFilter(LPCWSTR file, IBaseFilter** filter) {
    // The path is given twice: once as the file to open and once as the name the source filter
    // bears in the graph, so FindFilterByName finds it by that path.
    return graph_->AddSourceFilter(file, file, filter);
}
STDMETHODIMP GraphExtension::GetEventHandle(OAEVENT* event) {
    return events_->GetEventHandle(event);
}
STDMETHODIMP GraphExtension::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2,
                                      LONG msTimeout) {
    // Parameters of a fetched event may own memory or references, so the caller hands the same
    // three values to FreeEventParams when done.
    return events_->GetEvent(code, param1, param2, msTimeout);
}
STDMETHODIMP GraphExtension::WaitForCompletion(LONG msTimeout, LONG* code) {
    return events_->WaitForCompletion(msTimeout, code);
}
STDMETHODIMP GraphExtension::CancelDefaultHandling(LONG code) {
    return events_->CancelDefaultHandling(code);
}
STDMETHODIMP GraphExtension::RestoreDefaultHandling(LONG code) {
    return events_->RestoreDefaultHandling(code);
}
STDMETHODIMP GraphExtension::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    return events_->FreeEventParams(code, param1, param2);
}
STDMETHODIMP GraphExtension::get_Duration(REFTIME* length) {
    return position_->get_Duration(length);
}
STDMETHODIMP GraphExtension::put_CurrentPosition(REFTIME time) {
    return position_->put_CurrentPosition(time);
}
STDMETHODIMP GraphExtension::get_CurrentPosition(REFTIME* time) {
    return position_->get_CurrentPosition(time);
}
STDMETHODIMP GraphExtension::get_StopTime(REFTIME* time) {
    return position_->get_StopTime(time);
}
STDMETHODIMP GraphExtension::put_StopTime(REFTIME time) {
    return position_->put_StopTime(time);
}
STDMETHODIMP GraphExtension::get_PrerollTime(REFTIME* time) {
    return position_->get_PrerollTime(time);
}
STDMETHODIMP GraphExtension::put_PrerollTime(REFTIME time) {
    return position_->put_PrerollTime(time);
}
STDMETHODIMP GraphExtension::put_Rate(double rate) {
    return position_->put_Rate(rate);
}
STDMETHODIMP GraphExtension::get_Rate(double* rate) {
    return position_->get_Rate(rate);
}

// ---- whole-graph operations -------------------------------------------------------------------

STDMETHODIMP GraphExtension::RemoveAllFilters() {
    // The qualified name is needed here and in the forwards at the end: inside the class the plain
    // name finds the member function, which hides the free one.
    return kmm::graph::RemoveAllFilters(graph_);
}

// Blocks the calling thread until playback ends. A duration of 0.0 returns the success of
// get_Duration at once; 12.5 seconds leads through Run, the wait and Stop. The test is written as
// a negated comparison, so a duration that is not a number also counts as nothing to play.
STDMETHODIMP GraphExtension::RunToCompletion() {
    REFTIME duration = 0.0;
    HRESULT hr = get_Duration(&duration);
    if (FAILED(hr)) return hr;
    // Nothing to play: neither run nor stop, so an empty graph's state is left as it was.
    if (!(duration > 0.0)) return hr;
    HRESULT ran = Run();
    if (SUCCEEDED(ran)) {
        LONG code = 0;
        // INFINITE cast to LONG is -1, which WaitForCompletion takes as no time limit. Its result
        // and the event code are not passed on.
        WaitForCompletion(static_cast<LONG>(INFINITE), &code);
    }
    // Stopped either way: a Run that failed half-way may have left filters running.
    Stop();
    // The caller learns whether the run started; the result of Stop does not replace it.
    return ran;
}

// A file that cannot be rendered is never run, and the caller gets the rendering error. Afterwards
// the graph is stopped but keeps its filters; RemoveAllFilters is a separate call.
STDMETHODIMP GraphExtension::RenderFileAndRun(LPCWSTR file) {
    HRESULT hr = RenderFileClean(file);
    if (FAILED(hr)) return hr;
    return RunToCompletion();
}

STDMETHODIMP GraphExtension::EnumFiltersWithInterface(REFIID iid, IEnumFilters** enumerator) {
    // The enumerator keeps the address of iid, not a copy. The caller's identifier must therefore
    // outlive the enumerator and its clones: a constant such as IID_IBasicAudio will do, a local
    // variable only while it is in scope.
    return kmm::graph::EnumFiltersWithInterface(graph_, &iid, enumerator);
}
STDMETHODIMP GraphExtension::EnumAllPins(IEnumPins** enumerator) {
    return kmm::graph::EnumAllPins(graph_, enumerator);
}
STDMETHODIMP GraphExtension::EnumInputPins(IEnumPins** enumerator) {
    return kmm::graph::EnumInputPins(graph_, enumerator);
}
STDMETHODIMP GraphExtension::EnumOutputPins(IEnumPins** enumerator) {
    return kmm::graph::EnumOutputPins(graph_, enumerator);
}
STDMETHODIMP GraphExtension::RenderOutputPins() {
    return kmm::graph::RenderOutputPins(graph_);
}
STDMETHODIMP GraphExtension::RenderFileClean(LPCWSTR file) {
    return kmm::graph::RenderFileClean(graph_, file);
}

}  // namespace kmm::graph
