// The base of the framework's filters: state (stopped, paused, running), clock, graph, name,
// pin lookup and enumeration, and the setup interface.
//
// The derived filter supplies the lock (one critical section that guards the filter and all its
// pins), its pins (pinCount, pinAt) and, when it registers itself, its setup data. Every
// IBaseFilter method may be called from any thread: state, clock, graph and pins are read and
// changed under the filter's lock.
#pragma once

#include <dshowbase/ComObjectBase.h>
#include <host/strmif.h>

class PinBase;

class FilterBase : public ComObjectBase, public IBaseFilter, public IAMovieSetup {
  public:
    FilterBase(IUnknown* outer, CRITICAL_SECTION* lock, REFCLSID classId);
    ~FilterBase() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IBaseFilter, IMediaFilter and IPersist give the filter interface; IAMovieSetup the setup.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* classId) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** out) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;
    // IAMovieSetup: registers setupData() with the filter mapper; S_OK and nothing written when
    // the filter has none.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The clock's time minus the run start; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT streamTime(REFERENCE_TIME* time);
    // Changes whenever the set of pins changes, so that enumerators notice.
    virtual LONG pinVersion();
    virtual int pinCount() = 0;
    // Null for an index that has no pin.
    virtual PinBase* pinAt(int index) = 0;
    virtual const AMOVIESETUP_FILTER* setupData();

    // Read under lock() by the pins and the derived filter.
    FILTER_STATE state() const { return state_; }
    CRITICAL_SECTION* lock() const { return lock_; }
    IFilterGraph* graph() const { return graph_; }
    IMediaEventSink* eventSink() const { return eventSink_; }
    const WCHAR* name() const { return name_; }

  protected:
    // A derived filter that adds or removes pins calls this under its lock.
    void incrementPinVersion();

    FILTER_STATE state_ = State_Stopped;
    IReferenceClock* clock_ = nullptr;
    REFERENCE_TIME runStart_ = 0;
    CLSID classId_;
    CRITICAL_SECTION* lock_;
    WCHAR* name_ = nullptr;
    IFilterGraph* graph_ = nullptr;
    IMediaEventSink* eventSink_ = nullptr;
    LONG pinVersion_ = 1;
};
