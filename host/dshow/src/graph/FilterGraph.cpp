// The graph manager's object, its filter list, direct connections, state changes, clock,
// interface lookup (with the plug-in distributors) and the interfaces it forwards to its
// renderers.
#include "graph/FilterGraph.h"

#include <host/comclass.h>
#include <host/comobject.h>
#include <host/kernel.h>
#include <host/objbase.h>
#include <host/registry.h>

#include <algorithm>
#include <functional>
#include <new>

#include "clock/SystemClock.h"
#include "graph/GraphPins.h"
#include "mapper/GuidText.h"

// Keeps a list of filters, joins their pins and moves them together between stopped, paused and
// running against one shared clock. The list, the connections, the clock and the state are changed
// under lock_, which is recursive because these methods call one another while holding it. Run,
// Pause and Stop all end in changeState, which walks the filters in the order downstreamFirst
// finds from the pin connections. Adding or removing a filter, or a successful ConnectDirect,
// raises version_, and that puts existing filter enumerators out of sync. Interfaces the graph
// lacks come from aggregated objects under distributorLock_, and renderer interfaces are passed on
// to the first filter that has them.
FilterGraph::FilterGraph() : timeFormat_(TIME_FORMAT_MEDIA_TIME) {
    // Both events are manual-reset and start unsignalled: once set they stay set until code resets
    // them, however many threads wait.
    eventHandle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    completionHandle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

FilterGraph::~FilterGraph() {
    // Aggregated objects go first: they may still call the graph while they are released.
    {
        std::lock_guard<std::recursive_mutex> hold(distributorLock_);
        for (Distributed& d : distributed_) d.inner->Release();
        distributed_.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Stopping comes before removal, so no filter is still streaming when RemoveFilter pulls
        // its pins apart. On a graph already stopped this changes nothing.
        changeState(State_Stopped, false, 0);
        removeAllLocked();
        // RemoveFilter has already dropped the clock if one of the filters provided it; what is
        // left here is a system clock or one the caller set.
        if (clock_) clock_->Release();
        clock_ = nullptr;
    }
    if (eventHandle_) CloseHandle(eventHandle_);
    if (completionHandle_) CloseHandle(completionHandle_);
}

// ---- IUnknown ---------------------------------------------------------------------------------

STDMETHODIMP FilterGraph::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered with the same pointer on every call, which is how COM clients tell
    // whether two interfaces belong to one object. The casts matter too: each base interface has
    // its own place in the object, so a plain this would hand out the wrong table of methods.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IFilterGraph) ||
        IsEqualGUID(iid, IID_IGraphBuilder)) {
        *out = static_cast<IGraphBuilder*>(this);
    } else if (IsEqualGUID(iid, IID_IMediaControl)) {
        *out = static_cast<IMediaControl*>(this);
    } else if (IsEqualGUID(iid, IID_IMediaEvent) || IsEqualGUID(iid, IID_IMediaEventEx)) {
        *out = static_cast<IMediaEventEx*>(this);
    } else if (IsEqualGUID(iid, IID_IMediaEventSink)) {
        *out = static_cast<IMediaEventSink*>(this);
    } else if (IsEqualGUID(iid, IID_IMediaSeeking)) {
        *out = static_cast<IMediaSeeking*>(this);
    } else if (IsEqualGUID(iid, IID_IMediaPosition)) {
        *out = static_cast<IMediaPosition*>(this);
    } else if (IsEqualGUID(iid, IID_IMediaFilter) || IsEqualGUID(iid, IID_IPersist)) {
        *out = static_cast<IMediaFilter*>(this);
    } else if (IsEqualGUID(iid, IID_IPersistStream)) {
        *out = static_cast<IPersistStream*>(this);
    } else if (IsEqualGUID(iid, IID_IVideoWindow)) {
        *out = static_cast<IVideoWindow*>(this);
    } else if (IsEqualGUID(iid, IID_IBasicVideo)) {
        *out = static_cast<IBasicVideo*>(this);
    } else if (IsEqualGUID(iid, IID_IBasicAudio)) {
        *out = static_cast<IBasicAudio*>(this);
    }
    if (*out) {
        AddRef();
        return S_OK;
    }
    // Interfaces the graph does not know: an object registered as the interface's distributor,
    // made once with the graph as its outer object and kept for the graph's life.
    std::lock_guard<std::recursive_mutex> hold(distributorLock_);
    std::string path = "Interface\\" + guidText(iid) + "\\Distributor";
    char text[64];
    LONG size = sizeof text;
    CLSID clsid;
    // Reads the default value of the key, a class id in text form. A missing key, a value too long
    // for the buffer or text that is no GUID all mean that the interface is not supported.
    if (RegQueryValueA(HKEY_CLASSES_ROOT, path.c_str(), text, &size) != ERROR_SUCCESS ||
        !guidFromText(text, &clsid))
        return E_NOINTERFACE;
    // The match is on the class, not the interface, so two interfaces that name the same
    // distributor share one object and its state.
    for (Distributed& d : distributed_)
        if (IsEqualGUID(d.clsid, clsid)) return d.inner->QueryInterface(iid, out);
    IUnknown* inner = nullptr;
    // COM lets an aggregated object be created only by asking for IID_IUnknown. That pointer is
    // the object's own, non-delegating one, and the graph owns it; interfaces got through it later
    // count their references on the graph instead.
    HRESULT hr = CoCreateInstance(clsid, identity(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&inner));
    if (FAILED(hr) || !inner) return E_NOINTERFACE;
    try {
        // The list takes over the creation reference, which the destructor releases. If the list
        // cannot grow, the reference is given back at once so the object does not leak.
        distributed_.push_back({clsid, inner});
    } catch (const std::bad_alloc&) {
        inner->Release();
        return E_OUTOFMEMORY;
    }
    return inner->QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) FilterGraph::AddRef() {
    return ++refs_;
}

STDMETHODIMP_(ULONG) FilterGraph::Release() {
    // Kept in a local because refs_ no longer exists once delete this has run.
    ULONG left = --refs_;
    if (left == 0) {
        // Held at one while the graph comes apart, so that filters and aggregated objects that
        // take and drop references to it then do not destroy it a second time.
        refs_ = 1;
        delete this;
    }
    return left;
}

// ---- filter list ------------------------------------------------------------------------------

bool FilterGraph::contains(IBaseFilter* filter) {
    return std::any_of(filters_.begin(), filters_.end(),
                       [&](const Entry& e) { return e.filter == filter; });
}

// QueryPinInfo adds a reference to the filter it reports, and that reference passes to the caller,
// who must release it. The result is null when the query fails or the pin names no filter.
IBaseFilter* FilterGraph::filterOfPin(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;
}

// Each filter is returned with a reference of its own, so the caller can use the list after lock_
// is let go, even if a filter is removed meanwhile, and must release every entry.
std::vector<IBaseFilter*> FilterGraph::filterSnapshot() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<IBaseFilter*> out;
    for (Entry& e : filters_) {
        e.filter->AddRef();
        out.push_back(e.filter);
    }
    return out;
}

// Returns a name no listed filter has, to be called under lock_. A null or empty wish becomes
// "Filter". With "Decoder" already taken the result is "Decoder 0001", then "Decoder 0002".
// *changed reports only an added number, not a shortened name. An empty result means all 9999
// numbers are in use.
std::u16string FilterGraph::uniqueName(LPCWSTR wanted, bool* changed) {
    std::u16string base = wanted && *wanted ? std::u16string(wanted) : std::u16string(u"Filter");
    // Room for the terminating zero and a " 0001" suffix.
    if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
    auto taken = [&](const std::u16string& n) {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const Entry& e) { return e.name == n; });
    };
    *changed = false;
    if (!taken(base)) return base;
    *changed = true;
    for (int i = 1; i < 10000; ++i) {
        char digits[8];
        snprintf(digits, sizeof digits, " %04d", i);
        std::u16string candidate = base;
        for (const char* c = digits; *c; ++c) candidate.push_back(static_cast<char16_t>(*c));
        if (!taken(candidate)) return candidate;
    }
    return std::u16string();
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The same filter cannot be listed twice, whatever name it is given; this case shares its
    // error code with running out of names.
    if (contains(filter)) return VFW_E_DUPLICATE_NAME;
    bool renamed = false;
    std::u16string unique;
    try {
        unique = uniqueName(name, &renamed);
        if (unique.empty()) return VFW_E_DUPLICATE_NAME;
        // The entry is made before the filter is told, so running out of memory leaves the filter
        // untouched. If the filter then refuses to join, the entry and the reference are taken
        // back.
        filters_.push_back({filter, unique});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    filter->AddRef();
    HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
    if (FAILED(hr)) {
        filters_.pop_back();
        filter->Release();
        return hr;
    }
    // A filter added late gets the clock the others already have, since SetSyncSource reaches only
    // the filters listed when it is called.
    if (clock_) filter->SetSyncSource(clock_);
    ++version_;
    dirty_ = true;
    // A renamed filter is still a success: VFW_S_DUPLICATE_NAME passes SUCCEEDED, and the caller
    // can tell from it that the filter has another name than the one asked for.
    return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = std::find_if(filters_.begin(), filters_.end(),
                           [&](const Entry& e) { return e.filter == filter; });
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    if (state_ != State_Stopped) filter->Stop();
    // Disconnecting a pin does not disconnect its peer, so both ends are told. ConnectedTo gives a
    // reference on the peer, which keeps it alive through both calls.
    for (IPin* pin : pinsOf(filter)) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            peer->Disconnect();
            pin->Disconnect();
            peer->Release();
        }
        pin->Release();
    }
    // Only the entry goes here; the graph's reference is held until the Release near the end, so
    // the filter stays valid for the calls in between.
    filters_.erase(it);
    // A filter that was the clock leaves the graph without one, until a new choice.
    IReferenceClock* ownClock = nullptr;
    if (clock_ && SUCCEEDED(filter->QueryInterface(IID_IReferenceClock,
                                                   reinterpret_cast<void**>(&ownClock)))) {
        // The filter is the clock only if its IReferenceClock is the very pointer the graph holds.
        // In that case the remaining filters must lose it before the filter is released, or they
        // would go on using a clock that may be gone. Clearing clockChosen_ lets the next start
        // pick a new one.
        bool same = ownClock == clock_;
        ownClock->Release();
        if (same) {
            for (Entry& e : filters_) e.filter->SetSyncSource(nullptr);
            clock_->Release();
            clock_ = nullptr;
            clockChosen_ = false;
        }
    }
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    ++version_;
    dirty_ = true;
    return S_OK;
}

// Ends because RemoveFilter erases every filter it finds in the list, whatever the filter's own
// calls return. The caller holds lock_, which RemoveFilter takes again.
void FilterGraph::removeAllLocked() {
    while (!filters_.empty()) RemoveFilter(filters_.back().filter);
}

namespace {

// A snapshot of the graph's filters; out of sync once the graph changes, until Reset.
class FilterList final : public host::com::ComObject<IEnumFilters, IID_IEnumFilters> {
  public:
    FilterList(FilterGraph* graph, size_t at) : graph_(graph), at_(at) {
        // The reference keeps the graph alive as long as the enumerator, which reads the graph's
        // version on later calls.
        graph_->AddRef();
        filters_ = graph_->filterSnapshot();
        version_ = graph_->version();
    }
    ~FilterList() {
        for (IBaseFilter* f : filters_) f->Release();
        graph_->Release();
    }
    // With three filters, Next(2) gives two and S_OK, and a second Next(2) gives one and S_FALSE.
    // A caller asking for more than one must pass fetched, as it could not otherwise tell how many
    // entries were filled. Each filter handed out carries a reference for the caller.
    STDMETHODIMP Next(ULONG count, IBaseFilter** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        if (fetched) *fetched = 0;
        if (version_ != graph_->version()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < count && at_ < filters_.size()) {
            out[got] = filters_[at_++];
            out[got++]->AddRef();
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (version_ != graph_->version()) return VFW_E_ENUM_OUT_OF_SYNC;
        if (count > filters_.size() - at_) {
            at_ = filters_.size();
            return S_FALSE;
        }
        at_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        for (IBaseFilter* f : filters_) f->Release();
        filters_ = graph_->filterSnapshot();
        version_ = graph_->version();
        at_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFilters** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) FilterList(graph_, at_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    FilterGraph* graph_;
    std::vector<IBaseFilter*> filters_;
    LONG version_;
    size_t at_;
};

}  // namespace

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) FilterList(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** out) {
    if (!name || !out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (Entry& e : filters_) {
        if (e.name == name) {
            *out = e.filter;
            e.filter->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// Both pins must belong to listed filters before their directions are looked at, so a foreign pin
// gives VFW_E_NOT_IN_GRAPH even if its direction is wrong as well. Reads the list, so the caller
// holds lock_.
HRESULT FilterGraph::checkPinsInGraph(IPin* output, IPin* input) {
    for (IPin* pin : {output, input}) {
        IBaseFilter* f = filterOfPin(pin);
        bool inside = f && contains(f);
        if (f) f->Release();
        if (!inside) return VFW_E_NOT_IN_GRAPH;
    }
    PIN_DIRECTION outDir, inDir;
    if (FAILED(output->QueryDirection(&outDir)) || FAILED(input->QueryDirection(&inDir)) ||
        outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    if (!output || !input) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    HRESULT hr = checkPinsInGraph(output, input);
    if (FAILED(hr)) return hr;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    hr = output->Connect(input, type);
    if (SUCCEEDED(hr)) {
        ++version_;
        dirty_ = true;
    }
    return hr;
}

STDMETHODIMP FilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = pin->Disconnect();
    // A pin that was not connected answers S_FALSE, which changes nothing in the graph. Only the
    // given pin is disconnected; its peer needs a call of its own.
    if (hr == S_OK) dirty_ = true;
    return hr;
}

STDMETHODIMP FilterGraph::Reconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    // The caller may pass either end of the connection. It is always made again from the output
    // side, because Connect is called on the output pin with the input as its argument.
    IPin* output = dir == PINDIR_OUTPUT ? pin : peer;
    IPin* input = dir == PINDIR_OUTPUT ? peer : pin;
    AM_MEDIA_TYPE type{};
    // The type has to be read before the pins part, as a disconnected pin has none to give. The
    // copy owns its format block, which is freed after the last attempt.
    bool haveType = SUCCEEDED(output->ConnectionMediaType(&type));
    output->Disconnect();
    input->Disconnect();
    // The old type first; the pins may have changed what they take since, so then any type.
    HRESULT hr = output->Connect(input, haveType ? &type : nullptr);
    if (FAILED(hr) && haveType) hr = output->Connect(input, nullptr);
    if (haveType) freeMediaTypeFields(&type);
    peer->Release();
    return hr;
}

// ---- clock ------------------------------------------------------------------------------------

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A filter that provides a clock (the audio renderer) is preferred to the system clock.
    IReferenceClock* chosen = nullptr;
    // Filters come nearest the end of the stream first, so a renderer's clock wins over one
    // further upstream. The loop runs on after a clock is found because every filter in the list
    // carries a reference to release.
    for (IBaseFilter* f : downstreamFirst()) {
        if (!chosen) f->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&chosen));
        f->Release();
    }
    // A system clock an earlier default choice made stays the graph's.
    if (!chosen && clock_ && !clockChosen_) {
        chosen = clock_;
        chosen->AddRef();
    }
    if (!chosen) {
        HRESULT hr =
            createSystemClock(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(&chosen));
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = SetSyncSource(chosen);
    chosen->Release();
    // The default is made again at the next start, so that a filter with a clock added since
    // (an audio renderer) provides it; only the caller's own choice stands.
    clockChosen_ = false;
    return hr;
}

// Works only while stopped. A null clock also counts as the caller's choice: later starts leave
// the graph without one, and clockTime falls back to the system's tick count.
STDMETHODIMP FilterGraph::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    for (Entry& e : filters_) {
        HRESULT hr = e.filter->SetSyncSource(clock);
        if (FAILED(hr)) return hr;
    }
    // The new clock is referenced before the old one is released, because both may be the same
    // object, as when SetDefaultSyncSource keeps the present clock.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    clockChosen_ = true;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
}

STDMETHODIMP FilterGraph::GetClassID(CLSID* id) {
    if (!id) return E_POINTER;
    *id = CLSID_FilterGraph;
    return S_OK;
}

// ---- state ------------------------------------------------------------------------------------

std::vector<IBaseFilter*> FilterGraph::downstreamFirst() {
    // Depth-first over the downstream connections, each filter placed after everything it feeds.
    std::vector<IBaseFilter*> order;
    // Filters are entered here before their pins are followed and never taken out, so a loop in
    // the connections ends the walk instead of recursing for ever.
    std::vector<IBaseFilter*> visiting;
    auto placed = [&](IBaseFilter* f) {
        return std::find(order.begin(), order.end(), f) != order.end();
    };
    // For source, decoder, renderer joined in a row, visiting the source first goes down to the
    // renderer, and the order becomes renderer, decoder, source. Peers outside the graph are not
    // followed. Each placed filter gets a reference that the caller of downstreamFirst must
    // release.
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
        if (placed(f) || std::find(visiting.begin(), visiting.end(), f) != visiting.end()) return;
        visiting.push_back(f);
        for (IPin* pin : pinsOf(f)) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
                SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                IBaseFilter* next = filterOfPin(peer);
                if (next) {
                    if (contains(next)) visit(next);
                    next->Release();
                }
                peer->Release();
            }
            pin->Release();
        }
        f->AddRef();
        order.push_back(f);
    };
    for (Entry& e : filters_) visit(e.filter);
    return order;
}

REFERENCE_TIME FilterGraph::clockTime() {
    REFERENCE_TIME now = 0;
    if (clock_ && SUCCEEDED(clock_->GetTime(&now))) return now;
    // Ticks are milliseconds and reference time counts 100 ns units, so 1500 ms becomes 15000000.
    return static_cast<REFERENCE_TIME>(GetTickCount64()) * 10000;
}

// Time since the run began, not counting pauses. A start time still ahead of the clock would give
// a negative value, so it reads as 0 until the clock gets there. When not running, the value saved
// at the last pause is returned.
REFERENCE_TIME FilterGraph::streamTimeLocked() {
    if (state_ == State_Running) {
        REFERENCE_TIME t = clockTime() - runStart_;
        return t < 0 ? 0 : t;
    }
    return pausedStreamTime_;
}

void FilterGraph::countRenderers() {
    // A renderer is a filter with inputs and no outputs; only one fed through a connection will
    // ever reach the end of a stream, so an idle one does not hold back completion.
    int renderers = 0;
    for (Entry& e : filters_) {
        bool fed = false, output = false;
        for (IPin* pin : pinsOf(e.filter)) {
            bool connected = false;
            if (pinIs(pin, PINDIR_OUTPUT, nullptr))
                output = true;
            else if (pinIs(pin, PINDIR_INPUT, &connected) && connected)
                fed = true;
            pin->Release();
        }
        if (fed && !output) ++renderers;
    }
    // Taken only for the store, so no filter or pin is called while eventLock_ is held.
    std::lock_guard<std::mutex> hold(eventLock_);
    renderers_ = renderers;
}

// Caller holds lock_. A stopped graph asked to run is first paused and then run, so both steps
// below are passed in one call. If a filter fails, all are stopped and the graph ends up stopped.
// S_FALSE from a filter, meaning its change is not complete yet, is passed on to the caller.
HRESULT FilterGraph::changeState(FILTER_STATE target, bool haveStart, REFERENCE_TIME start) {
    std::vector<IBaseFilter*> order = downstreamFirst();
    auto release = [&] {
        for (IBaseFilter* f : order) f->Release();
    };
    HRESULT result = S_OK;
    if (target == State_Stopped) {
        if (state_ != State_Stopped) {
            // The position stays where the graph stopped: the next run goes on from there.
            LONGLONG position = currentMediaTimeLocked();
            for (IBaseFilter* f : order) f->Stop();
            state_ = State_Stopped;
            seekStart_ = position;
            pausedStreamTime_ = 0;
        }
        release();
        return S_OK;
    }
    if (state_ == State_Stopped) {
        // Has to come while state_ is still State_Stopped, as SetSyncSource refuses in other
        // states. A clock the caller set is left alone.
        if (!clockChosen_) SetDefaultSyncSource();
        countRenderers();
        resetCompletion();
        // Sources start again from the position the graph has.
        restartSourcesLocked();
        pausedStreamTime_ = 0;
    }
    if (state_ == State_Running && target == State_Paused) {
        // Must be taken before state_ changes, because streamTimeLocked reads the clock only in
        // the running state and would otherwise return the previous pause's value.
        pausedStreamTime_ = streamTimeLocked();
    }
    if (state_ != State_Paused && (target == State_Paused || state_ == State_Stopped)) {
        // Every receiver is paused before the filters that feed it, so a source's first sample
        // never meets a stopped pin.
        for (IBaseFilter* f : order) {
            HRESULT hr = f->Pause();
            if (FAILED(hr)) {
                for (IBaseFilter* g : order) g->Stop();
                state_ = State_Stopped;
                release();
                return hr;
            }
            if (hr == S_FALSE) result = S_FALSE;
        }
        state_ = State_Paused;
    }
    if (target == State_Running) {
        // Moves the start back by the time already played, so stream time goes on where it paused.
        // With the clock at 50 s and 3 s played, the start is 47 s and stream time reads 3 s
        // again. A start the caller gave is used as it is.
        runStart_ = haveStart ? start : clockTime() - pausedStreamTime_;
        // Upstream first.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            HRESULT hr = (*it)->Run(runStart_);
            if (FAILED(hr)) {
                for (IBaseFilter* g : order) g->Stop();
                state_ = State_Stopped;
                release();
                return hr;
            }
            if (hr == S_FALSE) result = S_FALSE;
        }
        state_ = State_Running;
    }
    release();
    return result;
}

STDMETHODIMP FilterGraph::Run() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State_Running) return S_OK;
    return changeState(State_Running, false, 0);
}

STDMETHODIMP FilterGraph::Run(REFERENCE_TIME start) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State_Running) return S_OK;
    return changeState(State_Running, true, start);
}

STDMETHODIMP FilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State_Paused) return S_OK;
    return changeState(State_Paused, false, 0);
}

STDMETHODIMP FilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return changeState(State_Stopped, false, 0);
}

// Goes through paused so that the filters can get their first data, waits for them to finish that
// change, and then stops. A failure to pause ends it early, with the graph already stopped by
// changeState.
STDMETHODIMP FilterGraph::StopWhenReady() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    HRESULT hr = changeState(State_Paused, false, 0);
    if (FAILED(hr)) return hr;
    FILTER_STATE ignored;
    GetState(INFINITE, &ignored);
    return changeState(State_Stopped, false, 0);
}

STDMETHODIMP FilterGraph::GetState(DWORD timeout, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    std::vector<IBaseFilter*> filters = filterSnapshot();
    FILTER_STATE target;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        target = state_;
    }
    // The filters are asked without the graph's lock: a renderer that waits for its first
    // sample must not keep other callers out of the graph meanwhile.
    ULONGLONG deadline = timeout == INFINITE ? 0 : GetTickCount64() + timeout;
    HRESULT result = S_OK;
    for (IBaseFilter* f : filters) {
        DWORD left = INFINITE;
        if (timeout != INFINITE) {
            ULONGLONG now = GetTickCount64();
            left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        FILTER_STATE fs;
        HRESULT hr = f->GetState(left, &fs);
        // The first failure is kept and outranks an intermediate state, which in turn replaces
        // S_OK. The state given back is the graph's own, not one the filters report.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        if (hr == VFW_S_STATE_INTERMEDIATE && result == S_OK) result = hr;
        f->Release();
    }
    *state = target;
    return result;
}

STDMETHODIMP FilterGraph::GetState(LONG timeout, OAFilterState* state) {
    if (!state) return E_POINTER;
    FILTER_STATE fs;
    // A timeout of -1 becomes INFINITE through the cast.
    HRESULT hr = GetState(static_cast<DWORD>(timeout), &fs);
    *state = fs;
    return hr;
}

// ---- IDispatch and the collections of automation: not offered ---------------------------------

STDMETHODIMP FilterGraph::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
STDMETHODIMP FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                 UINT*) {
    return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_FilterCollection(IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_RegFilterCollection(IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

// ---- forwarding to the renderers -------------------------------------------------------------

IUnknown* FilterGraph::firstWith(REFIID iid) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (Entry& e : filters_) {
        IUnknown* found = nullptr;
        if (SUCCEEDED(e.filter->QueryInterface(iid, reinterpret_cast<void**>(&found))) && found)
            return found;
    }
    return nullptr;
}

// The video window and video interfaces reach the first filter that has them (the video
// renderer), the audio interface the first audio renderer; E_NOINTERFACE when the graph has
// none. The call is made without the graph's lock, as a renderer's window may call back.
#define KR_GRAPH_DECLARE(iface, method, params, args)                \
    STDMETHODIMP FilterGraph::method params {                        \
        iface* target = static_cast<iface*>(firstWith(IID_##iface)); \
        if (!target) return E_NOINTERFACE;                           \
        HRESULT hr = target->method args;                            \
        target->Release();                                           \
        return hr;                                                   \
    }
#include "graph/ForwardedMethods.inc"
#undef KR_GRAPH_DECLARE

// ---- creation ---------------------------------------------------------------------------------

namespace {

HRESULT createFilterGraph(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    FilterGraph* graph = new (std::nothrow) FilterGraph();
    if (!graph) return E_OUTOFMEMORY;
    // On success the caller's reference comes from QueryInterface, and the Release below drops the
    // one held since creation. When the interface is not supported, that Release destroys the
    // graph.
    HRESULT hr = graph->QueryInterface(iid, out);
    graph->Release();
    return hr;
}

}  // namespace

HOST_COM_CLASS(CLSID_FilterGraph, createFilterGraph)
