// The filter graph manager: one object that holds the filters of a graph and answers for the
// whole graph through its interfaces.
//
// Threads: every method may be called from any thread. The graph's lock (recursive) guards the
// filter list, the connections made through the graph, the state and the clock; filters are
// called under it. Events have a lock of their own, so that a streaming thread reporting through
// IMediaEventSink never waits for a caller that holds the graph's lock while it stops that
// thread. WaitForCompletion serves messages sent to the waiting thread meanwhile.
#pragma once

#include <host/dshow.h>
#include <host/storage.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct RegisteredFilter;

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IMediaFilter,
                          public IPersistStream,
                          public IVideoWindow,
                          public IBasicVideo,
                          public IBasicAudio {
  public:
    FilterGraph();
    ~FilterGraph();

    IUnknown* identity() { return static_cast<IGraphBuilder*>(this); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** out) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) override;
    STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Reconnect(IPin* pin) override;
    STDMETHODIMP Disconnect(IPin* pin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    // IGraphBuilder
    STDMETHODIMP Connect(IPin* output, IPin* input) override;
    STDMETHODIMP Render(IPin* output) override;
    STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR playList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) override;
    STDMETHODIMP SetLogFile(DWORD_PTR file) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;

    // IDispatch (no automation)
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override;

    // IMediaControl (Pause and Stop serve IMediaFilter too)
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG timeout, OAFilterState* state) override;
    STDMETHODIMP RenderFile(BSTR file) override;
    STDMETHODIMP AddSourceFilter(BSTR file, IDispatch** out) override;
    STDMETHODIMP get_FilterCollection(IDispatch** out) override;
    STDMETHODIMP get_RegFilterCollection(IDispatch** out) override;
    STDMETHODIMP StopWhenReady() override;

    // IMediaEvent, IMediaEventEx
    STDMETHODIMP GetEventHandle(OAEVENT* event) override;
    STDMETHODIMP GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override;
    STDMETHODIMP WaitForCompletion(LONG timeout, LONG* code) override;
    STDMETHODIMP CancelDefaultHandling(LONG code) override;
    STDMETHODIMP RestoreDefaultHandling(LONG code) override;
    STDMETHODIMP FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
    STDMETHODIMP SetNotifyFlags(LONG flags) override;
    STDMETHODIMP GetNotifyFlags(LONG* flags) override;
    // IMediaEventSink
    STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    // IMediaPosition: seconds of media time, whatever the seeking time format.
    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP CanSeekForward(LONG* can) override;
    STDMETHODIMP CanSeekBackward(LONG* can) override;

    // IMediaFilter (with IPersist's GetClassID shared by IPersistStream)
    STDMETHODIMP GetClassID(CLSID* id) override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IPersistStream
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

#define KR_GRAPH_DECLARE(iface, method, params, args) STDMETHODIMP method params override;
#include "graph/ForwardedMethods.inc"
#undef KR_GRAPH_DECLARE

    // Filters in the order they were added; each with a reference added.
    std::vector<IBaseFilter*> filterSnapshot();
    LONG version() const {
        return version_.load();
    }

  private:
    struct Entry {
        IBaseFilter* filter;
        std::u16string name;
    };
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    struct Distributed {
        CLSID clsid;
        IUnknown* inner;
    };

    bool contains(IBaseFilter* filter);
    IBaseFilter* filterOfPin(IPin* pin);  // with a reference, or null
    std::u16string uniqueName(LPCWSTR wanted, bool* changed);
    HRESULT checkPinsInGraph(IPin* output, IPin* input);
    void removeAllLocked();

    // State
    HRESULT changeState(FILTER_STATE target, bool haveStart, REFERENCE_TIME start);
    std::vector<IBaseFilter*> downstreamFirst();
    REFERENCE_TIME clockTime();
    REFERENCE_TIME streamTimeLocked();
    void countRenderers();

    // Building
    HRESULT connectVia(IPin* output, IPin* target, int depth);
    HRESULT renderPin(IPin* output, int depth);
    HRESULT tryCandidate(const RegisteredFilter& candidate, IPin* output, IPin* target, int depth);
    HRESULT loadGraphFile(LPCWSTR file);

    // Seeking
    // fromRenderers, when given, says whether the list is the renderers' (else other filters').
    std::vector<IMediaSeeking*> seekers(bool* fromRenderers = nullptr);
    HRESULT toMediaTime(LONGLONG value, const GUID& format, LONGLONG* out);
    HRESULT fromMediaTime(LONGLONG value, const GUID& format, LONGLONG* out);
    LONGLONG currentMediaTimeLocked();
    // Frames as a time format. Filters that do not count frames (a demultiplexer's pins, an audio
    // renderer) stay in media time and the graph counts the frames itself, from the frame time of
    // the video it renders.
    LONGLONG videoFrameTime();
    const GUID& filterFormat() const {
        return framesByGraph_ ? TIME_FORMAT_MEDIA_TIME : timeFormat_;
    }
    HRESULT toFilterFormat(LONGLONG value, LONGLONG* out);
    HRESULT fromFilterFormat(LONGLONG value, LONGLONG* out);
    // The latest of what every seeking filter reads (duration, stop), in the graph's format.
    HRESULT latestOfSeekers(HRESULT (IMediaSeeking::*read)(LONGLONG*), LONGLONG* out);
    // Seeks the sources to the graph's position, before a run from stopped.
    void restartSourcesLocked();
    HRESULT seekLocked(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags);

    // Events
    void queueEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    void resetCompletion();

    // Forwarding
    IUnknown* firstWith(REFIID iid);

    // Persistence
    HRESULT loadLocked(IStream* stream);

    std::atomic<ULONG> refs_{1};
    std::recursive_mutex lock_;
    std::vector<Entry> filters_;
    std::atomic<LONG> version_{1};
    bool dirty_ = false;
    std::atomic<bool> abort_{false};

    FILTER_STATE state_ = State_Stopped;
    IReferenceClock* clock_ = nullptr;
    bool clockChosen_ = false;  // SetSyncSource was called (null included): keep that choice
    REFERENCE_TIME runStart_ = 0;
    REFERENCE_TIME pausedStreamTime_ = 0;

    GUID timeFormat_;
    bool framesByGraph_ = false;
    LONGLONG frameTime_ = 0;  // 100 ns a frame of the rendered video, once asked for
    LONGLONG seekStart_ = 0;  // media time where the stream time 0 is
    double rate_ = 1.0;

    std::mutex eventLock_;
    std::deque<Event> events_;
    HANDLE eventHandle_ = nullptr;       // set while events are queued
    HANDLE completionHandle_ = nullptr;  // set once the graph completed or aborted
    LONG completionCode_ = 0;
    int renderers_ = 0;
    int completed_ = 0;
    bool defaultComplete_ = true;
    OAHWND notifyWindow_ = 0;
    LONG notifyMessage_ = 0;
    LONG_PTR notifyInstance_ = 0;
    LONG notifyFlags_ = 0;

    std::recursive_mutex distributorLock_;
    std::vector<Distributed> distributed_;
};
