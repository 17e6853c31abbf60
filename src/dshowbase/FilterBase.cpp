/*
 * Implements the filter side of DirectShow: state changes, clock, graph membership, pin lookup and
 * registration. State changes walk the pins through pinCount and pinAt and pass activate,
 * startRunning or deactivate to the connected ones, then record the new state. State, clock, name
 * and graph pointer are guarded by lock_, which the creator supplies and this class neither
 * initialises nor deletes. The clock is held by reference, while the graph and its event sink are
 * held without one.
 */
#include <dshowbase/FilterBase.h>

#include <dshowbase/PinBase.h>
#include <dshowbase/PinEnumerator.h>
#include <dshowbase/ScopedLock.h>
#include <dshowbase/WideStrings.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <new>

FilterBase::FilterBase(IUnknown* outer, CRITICAL_SECTION* lock, REFCLSID classId)
    : ComObjectBase(outer), classId_(classId), lock_(lock) {}

FilterBase::~FilterBase() {
    if (clock_) {
        clock_->Release();
    }
    delete[] name_;
}

HRESULT FilterBase::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
        IsEqualIID(iid, IID_IPersist)) {
        // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer
        // serves all three requests.
        return handOut(static_cast<IBaseFilter*>(this), out);
    }
    if (IsEqualIID(iid, IID_IAMovieSetup)) {
        return handOut(static_cast<IAMovieSetup*>(this), out);
    }
    // IUnknown also ends up here and is answered with the inner unknown, which aggregation depends
    // on.
    return ComObjectBase::innerQueryInterface(iid, out);
}

STDMETHODIMP FilterBase::GetClassID(CLSID* classId) {
    if (!classId) {
        return E_POINTER;
    }
    *classId = classId_;
    return S_OK;
}

STDMETHODIMP FilterBase::Stop() {
    ScopedLock hold(lock_);
    HRESULT first = S_OK;
    if (state_ != State_Stopped) {
        // Every connected pin is told, even after one fails.
        for (int i = 0, n = pinCount(); i < n; ++i) {
            PinBase* pin = pinAt(i);
            if (pin && pin->isConnected()) {
                HRESULT hr = pin->deactivate();
                // Keeps the first failure for the return value; the filter still becomes stopped
                // whatever the pins answered.
                if (FAILED(hr) && SUCCEEDED(first)) {
                    first = hr;
                }
            }
        }
    }
    state_ = State_Stopped;
    return first;
}

STDMETHODIMP FilterBase::Pause() {
    ScopedLock hold(lock_);
    // Only the step from stopped activates pins; coming from running, just the recorded state
    // changes.
    if (state_ == State_Stopped) {
        for (int i = 0, n = pinCount(); i < n; ++i) {
            PinBase* pin = pinAt(i);
            if (pin && pin->isConnected()) {
                HRESULT hr = pin->activate();
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

STDMETHODIMP FilterBase::Run(REFERENCE_TIME start) {
    ScopedLock hold(lock_);
    // Stored before any pin is started, so streamTime already counts from the new start. On a
    // filter that is already running this is the only effect, since the pins are not told again.
    runStart_ = start;
    if (state_ == State_Stopped) {
        // Pause takes lock_ a second time on this thread, which works because a critical section
        // is reentrant. It activates the pins, so they never see startRunning before activate.
        HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (state_ != State_Running) {
        for (int i = 0, n = pinCount(); i < n; ++i) {
            PinBase* pin = pinAt(i);
            if (pin && pin->isConnected()) {
                HRESULT hr = pin->startRunning(start);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    state_ = State_Running;
    return S_OK;
}

STDMETHODIMP FilterBase::GetState(DWORD, FILTER_STATE* state) {
    if (!state) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    *state = state_;
    return S_OK;
}

STDMETHODIMP FilterBase::SetSyncSource(IReferenceClock* clock) {
    ScopedLock hold(lock_);
    // The new clock is referenced before the old one is released: when both are the same object,
    // the opposite order could destroy it in between.
    if (clock) {
        clock->AddRef();
    }
    if (clock_) {
        clock_->Release();
    }
    clock_ = clock;
    return S_OK;
}

STDMETHODIMP FilterBase::GetSyncSource(IReferenceClock** clock) {
    if (!clock) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    *clock = clock_;
    if (clock_) {
        clock_->AddRef();
    }
    return S_OK;
}

// Gives the time since the start passed to Run, in units of 100 ns. With the clock at 5,000,000
// and runStart_ at 3,000,000 the result is 2,000,000, or 0.2 seconds. The output is left untouched
// on failure.
HRESULT FilterBase::streamTime(REFERENCE_TIME* time) {
    if (!time) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    if (!clock_) {
        return VFW_E_NO_CLOCK;
    }
    REFERENCE_TIME now = 0;
    HRESULT hr = clock_->GetTime(&now);
    if (FAILED(hr)) {
        return hr;
    }
    *time = now - runStart_;
    // Passes on the clock's own success code, which need not be S_OK.
    return hr;
}

LONG FilterBase::pinVersion() {
    return pinVersion_;
}

void FilterBase::incrementPinVersion() {
    ++pinVersion_;
}

// Null means there is nothing to register; Register and Unregister then succeed without doing
// anything.
const AMOVIESETUP_FILTER* FilterBase::setupData() {
    return nullptr;
}

STDMETHODIMP FilterBase::EnumPins(IEnumPins** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = new (std::nothrow) PinEnumerator(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FilterBase::FindPin(LPCWSTR id, IPin** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!id) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    for (int i = 0, n = pinCount(); i < n; ++i) {
        PinBase* pin = pinAt(i);
        // Pins without a name are passed over. If two pins share a name, the one with the lower
        // index is found.
        if (pin && pin->name() && wideCompare(pin->name(), id) == 0) {
            *out = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterBase::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    wideCopyLimited(info->achName, name_, MAX_FILTER_NAME);
    info->pGraph = graph_;
    // The graph pointer in the filled structure carries a reference that the caller must release.
    if (graph_) {
        graph_->AddRef();
    }
    return S_OK;
}

STDMETHODIMP FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    ScopedLock hold(lock_);
    // The graph owns the filter: holding a reference back would keep both alive forever.
    graph_ = graph;
    // Cleared first so that leaving the graph, or joining one without an event sink, does not keep
    // the previous sink.
    eventSink_ = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(
                graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
            sink) {
            eventSink_ = sink;
            // The reference from QueryInterface is dropped at once, for the same reason as with
            // the graph. The stored pointer therefore stays usable only while the graph lives, and
            // the graph has to call here with null before it goes.
            sink->Release();
        }
    }
    WCHAR* copy = nullptr;
    if (name) {
        // One extra element holds the terminator. The old name is deleted only once the copy
        // exists, and a null name leaves name_ null.
        copy = new (std::nothrow) WCHAR[wideLength(name) + 1];
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        wideCopy(copy, name);
    }
    delete[] name_;
    name_ = copy;
    return S_OK;
}

STDMETHODIMP FilterBase::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

namespace {

// Needs COM to be initialised on the calling thread; otherwise CoCreateInstance fails and the
// error reaches the caller of Register or Unregister.
HRESULT createMapper(IFilterMapper2** mapper) {
    *mapper = nullptr;
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(mapper));
}

}  // namespace

STDMETHODIMP FilterBase::Register() {
    const AMOVIESETUP_FILTER* setup = setupData();
    if (!setup) {
        return S_OK;
    }
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = createMapper(&mapper);
    if (FAILED(hr)) {
        return hr;
    }
    REGFILTER2 data = {};
    // Version 1 selects the member of the REGFILTER2 union that holds cPins and rgPins, so these
    // must be filled in together with it.
    data.dwVersion = 1;
    data.dwMerit = setup->dwMerit;
    data.cPins = setup->nPins;
    data.rgPins = setup->lpPin;
    hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, nullptr, nullptr, &data);
    mapper->Release();
    return hr;
}

STDMETHODIMP FilterBase::Unregister() {
    const AMOVIESETUP_FILTER* setup = setupData();
    if (!setup) {
        return S_OK;
    }
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = createMapper(&mapper);
    if (FAILED(hr)) {
        return hr;
    }
    // Registration is undone by class id alone, so setupData must still return the same clsID that
    // Register used.
    hr = mapper->UnregisterFilter(nullptr, nullptr, *setup->clsID);
    mapper->Release();
    return hr;
}
