// A small filter graph of the tests' own over the framework's filters: it keeps its filters in
// order, connects and disconnects through the pins, and hands out filter enumerators that report
// VFW_E_ENUM_OUT_OF_SYNC once the graph changed, until Reset. Render and RenderFile do what a
// test says. Every method may be called from any thread.
#pragma once

#include <dshowbase/ScopedLock.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "TestFilters.h"

// Keeps a locked list of filters whose every add and remove raises a version number, which is how
// an enumerator notices that its position is stale. Enumerators share the graph's lock and hold a
// reference on it, so the graph outlives them. Connecting and disconnecting go straight to the
// pins and leave the version alone. Tests steer the results through public hooks and refusal
// pointers, and read the call counters afterwards.
class TestGraph final : public IGraphBuilder {
  public:
    // With one reference for the caller.
    static TestGraph* create() { return new TestGraph(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IGraphBuilder derives from IFilterGraph, so the one pointer serves all three interfaces.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph) ||
            IsEqualIID(iid, IID_IGraphBuilder)) {
            *out = static_cast<IGraphBuilder*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because no member may be read once the object has deleted
        // itself.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        ScopedLock hold(lock_);
        if (contains(filter)) return E_INVALIDARG;
        filter->AddRef();
        filters_.push_back(filter);
        ++version_;
        // The filter joins while the lock is still held, so filters() cannot show it before this
        // call returns. The name is only passed on, not kept.
        return filter->JoinFilterGraph(this, name);
    }
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
        ScopedLock hold(lock_);
        ++removeCalls;
        // Checked before the list is searched, so the refused filter need not be in the graph.
        // While no refusal is set, a null filter matches here and gets E_FAIL.
        if (filter == refuseRemoval) return E_FAIL;
        auto at = std::find(filters_.begin(), filters_.end(), filter);
        if (at == filters_.end()) return VFW_E_NOT_IN_GRAPH;
        filters_.erase(at);
        ++version_;
        // The filter leaves the graph before the list's reference goes, since that may be the last
        // one. Its pins are not disconnected here; the caller does that first.
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
        return S_OK;
    }
    STDMETHODIMP EnumFilters(IEnumFilters** out) override;
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
        if (!output || !input) return E_POINTER;
        return output->Connect(input, type);
    }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    // Frees only the pin given; its peer needs a call of its own. A refused call is counted too.
    STDMETHODIMP Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        ++disconnectCalls;
        if (pin == refuseDisconnect) return E_FAIL;
        return pin->Disconnect();
    }
    STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }

    // Tries the two pins directly with no media type given, and never inserts filters between
    // them.
    STDMETHODIMP Connect(IPin* output, IPin* input) override {
        return ConnectDirect(output, input, nullptr);
    }
    STDMETHODIMP Render(IPin* output) override {
        {
            ScopedLock hold(lock_);
            rendered.push_back(output);
        }
        // Runs after the lock is released, so the hook may add filters or connect pins on this
        // graph from any thread. Without a hook rendering succeeds.
        return onRender ? onRender(output) : S_OK;
    }
    STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR playList) override {
        ++renderFileCalls;
        // Tells only about the latest call.
        playListGiven = playList != nullptr;
        return onRenderFile ? onRenderFile(file) : E_NOTIMPL;
    }
    STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // A copy of the list without added references: the pointers last only as long as the graph or
    // the caller holds the filters.
    std::vector<IBaseFilter*> filters() {
        ScopedLock hold(lock_);
        return filters_;
    }
    bool holds(IBaseFilter* filter) {
        ScopedLock hold(lock_);
        return contains(filter);
    }

    // What the tests set and read.
    std::function<HRESULT(IPin*)> onRender;
    std::function<HRESULT(LPCWSTR)> onRenderFile;
    // Only a failure code has an effect; a success code lets EnumFilters go on as usual.
    std::atomic<HRESULT> enumFiltersResult{S_OK};
    IBaseFilter* refuseRemoval = nullptr;
    IPin* refuseDisconnect = nullptr;
    // Pins in the order of the Render calls, without references.
    std::vector<IPin*> rendered;
    std::atomic<int> removeCalls{0};
    std::atomic<int> disconnectCalls{0};
    int renderFileCalls = 0;
    bool playListGiven = false;

  private:
    friend class TestGraphFilterEnum;
    TestGraph() = default;
    ~TestGraph() {
        // Filters may outlive the graph, so each is told that it has left before its reference is
        // dropped.
        for (IBaseFilter* filter : filters_) {
            filter->JoinFilterGraph(nullptr, nullptr);
            filter->Release();
        }
    }
    bool contains(IBaseFilter* filter) const {
        return std::find(filters_.begin(), filters_.end(), filter) != filters_.end();
    }

    std::atomic<ULONG> references_{1};
    CriticalSection lock_;
    std::vector<IBaseFilter*> filters_;
    // Guarded by lock_ and changed together with filters_; enumerators compare their own copy with
    // it.
    LONG version_ = 0;
};

// The graph's filter enumerator: a position in the graph's list, valid for the version of the
// list it was made or reset on.
class TestGraphFilterEnum final : public IEnumFilters {
  public:
    TestGraphFilterEnum(TestGraph* graph, size_t position, LONG version)
        : graph_(graph), position_(position), version_(version) {
        graph_->AddRef();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumFilters)) {
            *out = static_cast<IEnumFilters*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        // As COM enumerators require, the fetched count may be omitted only when a single item is
        // asked for.
        if (!filters || (!fetched && count > 1)) return E_POINTER;
        if (fetched) *fetched = 0;
        ScopedLock hold(graph_->lock_);
        // Compared under the graph's lock, so the list cannot change between this check and the
        // copying below. The fetched count is already 0 by then.
        if (version_ != graph_->version_) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < count && position_ < graph_->filters_.size()) {
            filters[got] = graph_->filters_[position_++];
            filters[got]->AddRef();
            ++got;
        }
        if (fetched) *fetched = got;
        // With two filters left, a request for three hands out both and returns S_FALSE.
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        ScopedLock hold(graph_->lock_);
        if (version_ != graph_->version_) return VFW_E_ENUM_OUT_OF_SYNC;
        // Cannot wrap below zero: a matching version means the list is the one the position was
        // counted on. With 5 filters and position 3, Skip(4) stops at 5 and returns S_FALSE, while
        // Skip(2) returns S_OK.
        size_t left = graph_->filters_.size() - position_;
        position_ += std::min<size_t>(left, count);
        return left >= count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        ScopedLock hold(graph_->lock_);
        version_ = graph_->version_;
        position_ = 0;
        return S_OK;
    }
    // The copy takes over the version as well, so a clone of a stale enumerator is stale until its
    // own Reset.
    STDMETHODIMP Clone(IEnumFilters** out) override {
        if (!out) return E_POINTER;
        ScopedLock hold(graph_->lock_);
        *out = new TestGraphFilterEnum(graph_, position_, version_);
        return S_OK;
    }

  private:
    ~TestGraphFilterEnum() { graph_->Release(); }

    std::atomic<ULONG> references_{1};
    TestGraph* graph_;
    size_t position_;
    LONG version_;
};

// Defined down here because it needs the complete enumerator type. List and version are taken
// under one lock, so the new enumerator starts in step with the graph.
inline STDMETHODIMP TestGraph::EnumFilters(IEnumFilters** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT refusal = enumFiltersResult;
    if (FAILED(refusal)) return refusal;
    ScopedLock hold(lock_);
    *out = new TestGraphFilterEnum(this, 0, version_);
    return S_OK;
}

// An interface some test filters have and others lack.
DEFINE_GUID(IID_ITestMark, 0x6C1E2A40, 0x5B7D, 0x4F21, 0x9A, 0x3E, 0x71, 0x0D, 0x44, 0x2B, 0x8C,
            0x19);
struct ITestMark : public IUnknown {
    STDMETHOD_(int, mark)() PURE;
};

class MarkedFilter final : public TestFilter, public ITestMark {
  public:
    explicit MarkedFilter(int value) : value_(value) {}
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        // A null out skips this branch and is left to the base class to answer.
        if (out && IsEqualIID(iid, IID_ITestMark)) {
            return handOut(static_cast<ITestMark*>(this), out);
        }
        return TestFilter::innerQueryInterface(iid, out);
    }
    STDMETHODIMP_(int) mark() override { return value_; }

  private:
    int value_;
};

// A filter whose pins cannot be listed.
class PinlessFailingFilter final : public TestFilter {
  public:
    STDMETHODIMP EnumPins(IEnumPins** out) override {
        // Cleared so that a caller ignoring the failure does not use an old pointer.
        if (out) *out = nullptr;
        return E_FAIL;
    }
};
