// An outer object of the tests' own that aggregates the graph extension the way a filter graph
// does: it answers for the four graph interfaces (or refuses the one a test names, with the
// result the test chooses), hands IID_IKoraMovie to the aggregated object, and records every
// graph method the extension reaches, with its arguments. Each method returns the result the
// test set for it, S_OK unless told.
#pragma once

#include <gtest/gtest.h>
#include <host/objbase.h>
#include <host/vfwmsgs.h>
#include <krvid10n.h>
#include <krvid10n_graph.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

// A filter enumerator over no filters.
class EmptyFilters final : public IEnumFilters {
  public:
    // A refused iid leaves null in *out, because it is cleared before the comparison. A granted
    // one counts a reference that the caller must release.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IEnumFilters))
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // The count is copied into left before the delete, since refs_ goes with the object and can't
    // be read afterwards.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Reports the end at once: fetched, when given, becomes 0 and S_FALSE ends a loop that runs
    // while Next returns S_OK, before its first pass. The filter array is not written.
    STDMETHODIMP Next(ULONG, IBaseFilter**, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        return S_FALSE;
    }
    STDMETHODIMP Skip(ULONG) override { return S_FALSE; }
    STDMETHODIMP Reset() override { return S_OK; }
    // There is no position to carry over, so a clone is simply a fresh enumerator. Its count
    // starts at one and that reference belongs to the caller.
    STDMETHODIMP Clone(IEnumFilters** out) override {
        if (!out) return E_POINTER;
        *out = new EmptyFilters();
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// One COM object made of several parts: each nested struct implements one interface and points
// back here through self, so they share one reference count, one result table and one call log.
// The self pointers stay right because the atomic count makes the class impossible to copy. Its
// lifetime is that of an ordinary C++ object; references are counted but never destroy it.
class OuterGraph {
  public:
    // refuse: the interface the outer object does not give, answered with refusal.
    explicit OuterGraph(const IID* refuse = nullptr, HRESULT refusal = E_NOINTERFACE)
        : refuse_(refuse), refusal_(refusal) {}
    // Runs before the members are destroyed, so the extension can still call the graph interfaces
    // and the count while it is being let go.
    ~OuterGraph() {
        if (inner) inner->Release();
    }

    // Aggregates a new graph extension made through the library's class object; its result.
    HRESULT aggregate() {
        // Passes identity_ as the controlling unknown and asks for IID_IUnknown, the one interface
        // COM lets an aggregating caller request at creation. Until CreateInstance has filled
        // inner, a query for IID_IKoraMovie gets E_NOINTERFACE. Call it once per object, since
        // inner holds a single reference.
        IClassFactory* factory = nullptr;
        HRESULT hr = DllGetClassObject(CLSID_GraphExtension, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        hr = factory->CreateInstance(&identity_, IID_IUnknown, reinterpret_cast<void**>(&inner));
        // The factory is needed only for the creation, so it is released whether that succeeded or
        // not.
        factory->Release();
        return hr;
    }

    // The extension's interface, with a reference on this object.
    IKoraMovie* movie() {
        // Asks through identity_ rather than inner, so a refusal set in the constructor applies
        // here too. EXPECT_EQ is used because an ASSERT can't return from a function with a value;
        // a refused query is therefore reported as a failure and null is returned.
        IKoraMovie* movie = nullptr;
        EXPECT_EQ(identity_.QueryInterface(IID_IKoraMovie, reinterpret_cast<void**>(&movie)), S_OK);
        return movie;
    }

    IUnknown* identity() { return &identity_; }
    // Starts at 1 with nothing handed out, so tests should compare with that or with an earlier
    // reading, not with 0.
    ULONG references() const { return refs_; }

    // The method's result from now on.
    void answer(const std::string& method, HRESULT hr) { results_[method] = hr; }

    // The aggregated object's own IUnknown, null until aggregate() succeeds and released by the
    // destructor. Holding it adds nothing to references().
    IUnknown* inner = nullptr;
    // One line per recorded call, in the order the calls arrive: the method's name, then its
    // arguments separated by spaces. Pointers appear as decimal addresses, so Connect with a pin
    // at 0x1000 and a null pin reads "Connect 4096 null".
    std::vector<std::string> calls;
    REFTIME duration = 0.0;
    // The pins given to Render, kept as bare pointers with no reference taken, so they are good
    // for comparison but may outlive their pins.
    std::vector<IPin*> rendered;

  private:
    // Logs the call before looking up its result, so calls that are told to fail appear in calls
    // as well. The method name is passed apart from the text because the text also holds arguments
    // and couldn't serve as the key.
    HRESULT record(std::string call, const std::string& method) {
        calls.push_back(std::move(call));
        auto at = results_.find(method);
        return at == results_.end() ? S_OK : at->second;
    }
    // Takes pointers of every type except strings, which match the overload below exactly. Only
    // the address is logged, never what it points to.
    static std::string text(const void* p) {
        return p ? std::to_string(reinterpret_cast<uintptr_t>(p)) : "null";
    }
    // Keeps the low byte of each character, which leaves ASCII readable but can make other
    // characters look alike: 0x0142 becomes 0x42, the letter B. A null string gives the same text
    // as a null pointer.
    static std::string text(LPCWSTR s) {
        if (!s) return "null";
        std::string out;
        for (; *s; ++s) out += static_cast<char>(*s);
        return out;
    }

    // Every part's QueryInterface ends here, so the answer doesn't depend on which interface
    // pointer was asked, as COM requires of one object.
    HRESULT query(REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Tested before everything else, so even IID_IUnknown or IID_IKoraMovie can be refused.
        // Only the exact iid is matched: refusing IID_IGraphBuilder still leaves IID_IFilterGraph
        // answered.
        if (refuse_ && IsEqualIID(iid, *refuse_)) return refusal_;
        // IID_IUnknown yields the same address from every part, which is how COM callers tell
        // whether two pointers are one object. The casts below turn each part into the interface
        // pointer asked for before it is stored as void*.
        if (IsEqualIID(iid, IID_IUnknown))
            *out = &identity_;
        else if (IsEqualIID(iid, IID_IGraphBuilder) || IsEqualIID(iid, IID_IFilterGraph))
            *out = static_cast<IGraphBuilder*>(&builder_);
        else if (IsEqualIID(iid, IID_IMediaControl))
            *out = static_cast<IMediaControl*>(&control_);
        else if (IsEqualIID(iid, IID_IMediaEvent))
            *out = static_cast<IMediaEvent*>(&events_);
        else if (IsEqualIID(iid, IID_IMediaPosition))
            *out = static_cast<IMediaPosition*>(&position_);
        else if (IsEqualIID(iid, IID_IKoraMovie) && inner)
            return inner->QueryInterface(iid, out);
        else
            return E_NOINTERFACE;
        // Reached only for the parts held here. The IID_IKoraMovie branch returns earlier because
        // the inner object counts the reference it gives out; counting here too would leave one
        // that nobody releases.
        ++refs_;
        return S_OK;
    }

// Sends a part's IUnknown methods to the owner, so a reference taken through one interface can be
// released through another. Release only counts down and deletes nothing, since the parts are
// members of the OuterGraph.
#define OUTER_IUNKNOWN                                             \
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { \
        return self->query(iid, out);                              \
    }                                                              \
    STDMETHODIMP_(ULONG) AddRef() override {                       \
        return ++self->refs_;                                      \
    }                                                              \
    STDMETHODIMP_(ULONG) Release() override {                      \
        return --self->refs_;                                      \
    }
// Stubs for the automation methods that the three interfaces below inherit. They leave no entry in
// calls, so a test can't tell from the log that one was used.
#define OUTER_IDISPATCH                                                                       \
    STDMETHODIMP GetTypeInfoCount(UINT*) override {                                           \
        return E_NOTIMPL;                                                                     \
    }                                                                                         \
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override {                              \
        return E_NOTIMPL;                                                                     \
    }                                                                                         \
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {             \
        return E_NOTIMPL;                                                                     \
    }                                                                                         \
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) \
        override {                                                                            \
        return E_NOTIMPL;                                                                     \
    }

    // The plain IUnknown handed to the extension as its outer object. It is separate from the
    // interface parts so that the identity pointer favours none of them.
    struct Identity final : IUnknown {
        OuterGraph* self;
        explicit Identity(OuterGraph* s) : self(s) {}
        OUTER_IUNKNOWN
    };

    struct Builder final : IGraphBuilder {
        OuterGraph* self;
        explicit Builder(OuterGraph* s) : self(s) {}
        OUTER_IUNKNOWN
        STDMETHODIMP AddFilter(IBaseFilter* f, LPCWSTR name) override {
            return self->record("AddFilter " + text(f) + " " + text(name), "AddFilter");
        }
        STDMETHODIMP RemoveFilter(IBaseFilter* f) override {
            return self->record("RemoveFilter " + text(f), "RemoveFilter");
        }
        // The enumerator is made only when the chosen result is a success, and the caller owns its
        // one reference. With a failure set, *out becomes null, so nothing is left to release.
        STDMETHODIMP EnumFilters(IEnumFilters** out) override {
            HRESULT hr = self->record("EnumFilters " + text(out), "EnumFilters");
            if (out) *out = SUCCEEDED(hr) ? new EmptyFilters() : nullptr;
            return hr;
        }
        // Logs the address in out but doesn't write through it, even when the result is S_OK. A
        // caller that reads the filter afterwards sees whatever it put there first;
        // AddSourceFilter behaves the same way.
        STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) override {
            return self->record("FindFilterByName " + text(name) + " " + text(out),
                                "FindFilterByName");
        }
        // The media type is logged by address, so a test can check that the same structure was
        // passed on, not what is in it.
        STDMETHODIMP ConnectDirect(IPin* o, IPin* i, const AM_MEDIA_TYPE* t) override {
            return self->record("ConnectDirect " + text(o) + " " + text(i) + " " + text(t),
                                "ConnectDirect");
        }
        STDMETHODIMP Reconnect(IPin* p) override {
            return self->record("Reconnect " + text(p), "Reconnect");
        }
        STDMETHODIMP Disconnect(IPin* p) override {
            return self->record("Disconnect " + text(p), "Disconnect");
        }
        STDMETHODIMP SetDefaultSyncSource() override {
            return self->record("SetDefaultSyncSource", "SetDefaultSyncSource");
        }
        STDMETHODIMP Connect(IPin* o, IPin* i) override {
            return self->record("Connect " + text(o) + " " + text(i), "Connect");
        }
        // The pin is kept both as a pointer and as text, and both are stored even when Render is
        // told to fail. The order in rendered is therefore the order of the attempts, not of the
        // successes.
        STDMETHODIMP Render(IPin* o) override {
            self->rendered.push_back(o);
            return self->record("Render " + text(o), "Render");
        }
        STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR list) override {
            return self->record("RenderFile " + text(file) + " " + text(list), "RenderFile");
        }
        STDMETHODIMP AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) override {
            return self->record(
                "AddSourceFilter " + text(file) + " " + text(name) + " " + text(out),
                "AddSourceFilter");
        }
        STDMETHODIMP SetLogFile(DWORD_PTR) override { return self->record("SetLogFile", ""); }
        STDMETHODIMP Abort() override { return self->record("Abort", ""); }
        STDMETHODIMP ShouldOperationContinue() override {
            return self->record("ShouldOperationContinue", "");
        }
    };

    struct Control final : IMediaControl {
        OuterGraph* self;
        explicit Control(OuterGraph* s) : self(s) {}
        OUTER_IUNKNOWN
        OUTER_IDISPATCH
        STDMETHODIMP Run() override { return self->record("Run", "Run"); }
        STDMETHODIMP Pause() override { return self->record("Pause", "Pause"); }
        STDMETHODIMP Stop() override { return self->record("Stop", "Stop"); }
        // The timeout is logged as a number and state as an address; no state is written, so the
        // caller's variable keeps its value.
        STDMETHODIMP GetState(LONG timeout, OAFilterState* state) override {
            return self->record("GetState " + std::to_string(timeout) + " " + text(state),
                                "GetState");
        }
        // Logged with a prefix because IGraphBuilder has a RenderFile too, and the log must show
        // which interface was used. The argument is left out.
        STDMETHODIMP RenderFile(BSTR) override { return self->record("Control.RenderFile", ""); }
        STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override {
            return self->record("Control.AddSourceFilter", "");
        }
        STDMETHODIMP get_FilterCollection(IDispatch**) override {
            return self->record("get_FilterCollection", "");
        }
        STDMETHODIMP get_RegFilterCollection(IDispatch**) override {
            return self->record("get_RegFilterCollection", "");
        }
        STDMETHODIMP StopWhenReady() override { return self->record("StopWhenReady", ""); }
    };

    struct Events final : IMediaEvent {
        OuterGraph* self;
        explicit Events(OuterGraph* s) : self(s) {}
        OUTER_IUNKNOWN
        OUTER_IDISPATCH
        STDMETHODIMP GetEventHandle(OAEVENT* e) override {
            return self->record("GetEventHandle " + text(e), "GetEventHandle");
        }
        // The three pointers come first and the timeout last, in the order of the parameters: null
        // pointers with a timeout of 5 give "GetEvent null null null 5". No event is written.
        STDMETHODIMP GetEvent(LONG* c, LONG_PTR* p1, LONG_PTR* p2, LONG timeout) override {
            return self->record("GetEvent " + text(c) + " " + text(p1) + " " + text(p2) + " " +
                                    std::to_string(timeout),
                                "GetEvent");
        }
        STDMETHODIMP WaitForCompletion(LONG timeout, LONG* c) override {
            return self->record("WaitForCompletion " + std::to_string(timeout) + " " + text(c),
                                "WaitForCompletion");
        }
        STDMETHODIMP CancelDefaultHandling(LONG c) override {
            return self->record("CancelDefaultHandling " + std::to_string(c),
                                "CancelDefaultHandling");
        }
        STDMETHODIMP RestoreDefaultHandling(LONG c) override {
            return self->record("RestoreDefaultHandling " + std::to_string(c),
                                "RestoreDefaultHandling");
        }
        // The parameters arrive as values here, not as places to store them, so they are logged as
        // plain numbers and a zero reads "0" rather than "null".
        STDMETHODIMP FreeEventParams(LONG c, LONG_PTR p1, LONG_PTR p2) override {
            return self->record("FreeEventParams " + std::to_string(c) + " " + std::to_string(p1) +
                                    " " + std::to_string(p2),
                                "FreeEventParams");
        }
    };

    struct Position final : IMediaPosition {
        OuterGraph* self;
        explicit Position(OuterGraph* s) : self(s) {}
        OUTER_IUNKNOWN
        OUTER_IDISPATCH
        STDMETHODIMP get_Duration(REFTIME* length) override {
            // The only getter of this part that gives a value back. It writes duration only on
            // success, so after a failure the caller's variable is unchanged.
            HRESULT hr = self->record("get_Duration " + text(length), "get_Duration");
            if (length && SUCCEEDED(hr)) *length = self->duration;
            return hr;
        }
        // std::to_string writes a double with six decimals, so 1.5 is logged as
        // "put_CurrentPosition 1.500000". Expected texts need the same form, and differences below
        // a millionth don't show.
        STDMETHODIMP put_CurrentPosition(REFTIME t) override {
            return self->record("put_CurrentPosition " + std::to_string(t), "put_CurrentPosition");
        }
        STDMETHODIMP get_CurrentPosition(REFTIME* t) override {
            return self->record("get_CurrentPosition " + text(t), "get_CurrentPosition");
        }
        STDMETHODIMP get_StopTime(REFTIME* t) override {
            return self->record("get_StopTime " + text(t), "get_StopTime");
        }
        STDMETHODIMP put_StopTime(REFTIME t) override {
            return self->record("put_StopTime " + std::to_string(t), "put_StopTime");
        }
        STDMETHODIMP get_PrerollTime(REFTIME* t) override {
            return self->record("get_PrerollTime " + text(t), "get_PrerollTime");
        }
        STDMETHODIMP put_PrerollTime(REFTIME t) override {
            return self->record("put_PrerollTime " + std::to_string(t), "put_PrerollTime");
        }
        STDMETHODIMP put_Rate(double r) override {
            return self->record("put_Rate " + std::to_string(r), "put_Rate");
        }
        STDMETHODIMP get_Rate(double* r) override {
            return self->record("get_Rate " + text(r), "get_Rate");
        }
        STDMETHODIMP CanSeekForward(LONG*) override { return self->record("CanSeekForward", ""); }
        STDMETHODIMP CanSeekBackward(LONG*) override { return self->record("CanSeekBackward", ""); }
    };

#undef OUTER_IUNKNOWN
#undef OUTER_IDISPATCH

    // Points at the caller's IID without copying it, so that IID must outlive this object. Null
    // refuses nothing.
    const IID* refuse_;
    HRESULT refusal_;
    // The first reference stands for the test that owns the object. The count is atomic so that
    // calls from several threads don't lose an update.
    std::atomic<ULONG> refs_{1};
    // Holds only the methods a test has called answer() for; a name that is absent means S_OK.
    std::map<std::string, HRESULT> results_;
    // The parts get this while the OuterGraph is still being built, which works because their
    // constructors only store the pointer.
    Identity identity_{this};
    Builder builder_{this};
    Control control_{this};
    Events events_{this};
    Position position_{this};
};
