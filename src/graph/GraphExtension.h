// The graph extension: the object behind IKoraMovie on every filter graph. It exists only
// aggregated, with a filter graph as its outer object, which creates it when it is asked for the
// interface.
#pragma once

#include <dshowbase/ComObjectBase.h>
#include <krvid10n_graph.h>

namespace kmm::graph {

class GraphExtension final : public IKoraMovie, public ComObjectBase {
  public:
    // The class table's creation function: a new object aggregated in `outer`, returned as its
    // non-delegating IUnknown with no reference counted yet. Null with E_OUTOFMEMORY when it
    // cannot be allocated; with a failure in *hr the object is still returned, for the caller to
    // delete through its IUnknown.
    static IUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    // Fails with VFW_E_NEED_OWNER without an outer object, and with the outer object's answer
    // when it lacks one of the graph interfaces the methods reach.
    GraphExtension(const WCHAR* name, IUnknown* outer, HRESULT* hr);
    ~GraphExtension() override;

    HRESULT innerQueryInterface(REFIID riid, void** ppv) override;

    KRDSHOW_DELEGATING_IUNKNOWN

    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** enumerator) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Reconnect(IPin* pin) override;
    STDMETHODIMP Disconnect(IPin* pin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    STDMETHODIMP Connect(IPin* output, IPin* input) override;
    STDMETHODIMP Render(IPin* output) override;
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* state) override;
    STDMETHODIMP RenderFile(LPCWSTR file) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR file, IBaseFilter** filter) override;
    STDMETHODIMP GetEventHandle(OAEVENT* event) override;
    STDMETHODIMP GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* code) override;
    STDMETHODIMP CancelDefaultHandling(LONG code) override;
    STDMETHODIMP RestoreDefaultHandling(LONG code) override;
    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP RemoveAllFilters() override;
    STDMETHODIMP RunToCompletion() override;
    STDMETHODIMP RenderFileAndRun(LPCWSTR file) override;
    STDMETHODIMP EnumFiltersWithInterface(REFIID iid, IEnumFilters** enumerator) override;
    STDMETHODIMP EnumAllPins(IEnumPins** enumerator) override;
    STDMETHODIMP EnumInputPins(IEnumPins** enumerator) override;
    STDMETHODIMP EnumOutputPins(IEnumPins** enumerator) override;
    STDMETHODIMP RenderOutputPins() override;
    STDMETHODIMP RenderFileClean(LPCWSTR file) override;
    STDMETHODIMP FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  private:
    // The outer filter graph's interfaces, uncounted: the object lives only as long as the
    // graph that aggregates it, and a counted reference would keep that graph alive forever.
    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    IMediaEvent* events_ = nullptr;
    IMediaPosition* position_ = nullptr;
};

}  // namespace kmm::graph
