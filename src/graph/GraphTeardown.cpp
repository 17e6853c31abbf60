#include "graph/GraphTeardown.h"

#include <dshowbase/PtrList.h>

#include "graph/PinEnumerators.h"

namespace kmm::graph {

namespace {

// The first failure of an operation that goes on after failures; S_OK while there is none.
class FirstFailure {
  public:
    void note(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result_)) result_ = hr;
    }
    HRESULT result() const { return result_; }

  private:
    HRESULT result_ = S_OK;
};

// Appends the item with the reference the walk handed out; when it cannot be listed it is
// released and stays as it is.
template <class T>
void collect(TypedPtrList<T>& list, T* item, FirstFailure& outcome) {
    if (!list.addTail(item)) {
        item->Release();
        outcome.note(E_OUTOFMEMORY);
    }
}

void removeListed(IFilterGraph* graph, TypedPtrList<IBaseFilter>& filters, FirstFailure& outcome) {
    while (IBaseFilter* filter = filters.removeHead()) {
        outcome.note(graph->RemoveFilter(filter));
        filter->Release();
    }
}

// The pins of a filter as the graph walks see them: walked one at a time until the first result
// other than S_OK. False when the pins cannot be listed.
template <class Visit>
bool walkPins(IBaseFilter* filter, Visit visit) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return false;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
        bool goOn = visit(pin);
        pin = nullptr;
        if (!goOn) break;
    }
    pins->Release();
    return true;
}

// The filters of the graph, walked one at a time; the visitor takes over each reference. An
// EnumFilters failure is returned; a walk cut short by an error is noted in outcome, and what
// was visited until then is still changed.
template <class Visit>
HRESULT walkFilters(IFilterGraph* graph, FirstFailure& outcome, Visit visit) {
    if (!graph) return E_POINTER;
    IEnumFilters* filters = nullptr;
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    if (!filters) return E_UNEXPECTED;
    IBaseFilter* filter = nullptr;
    while ((hr = filters->Next(1, &filter, nullptr)) == S_OK && filter) {
        visit(filter);
        filter = nullptr;
    }
    outcome.note(hr);
    filters->Release();
    return S_OK;
}

bool isConnected(IPin* pin) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK || !peer) return false;
    peer->Release();
    return true;
}

}  // namespace

HRESULT RemoveAllFilters(IFilterGraph* graph) {
    FirstFailure outcome;
    TypedPtrList<IBaseFilter> doomed("List of filters to be removed");
    HRESULT hr =
        walkFilters(graph, outcome, [&](IBaseFilter* filter) { collect(doomed, filter, outcome); });
    if (FAILED(hr)) return hr;
    removeListed(graph, doomed, outcome);
    return outcome.result();
}

HRESULT PreRenderCleanup(IFilterGraph* graph) {
    FirstFailure outcome;
    TypedPtrList<IPin> connected("List of pins to be disconnected");
    TypedPtrList<IBaseFilter> doomed("List of filters to be removed");
    HRESULT hr = walkFilters(graph, outcome, [&](IBaseFilter* filter) {
        bool anyPin = false;
        bool listed = walkPins(filter, [&](IPin* pin) {
            anyPin = true;
            if (isConnected(pin)) {
                collect(connected, pin, outcome);
            } else {
                pin->Release();
            }
            return true;
        });
        // A filter without pins can take no part in the new chain.
        if (!listed || !anyPin) {
            collect(doomed, filter, outcome);
        } else {
            filter->Release();
        }
    });
    if (FAILED(hr)) return hr;
    // Both ends of every connection were listed, so each is broken on both sides.
    while (IPin* pin = connected.removeHead()) {
        outcome.note(graph->Disconnect(pin));
        pin->Release();
    }
    removeListed(graph, doomed, outcome);
    return outcome.result();
}

HRESULT PostRenderCleanup(IFilterGraph* graph) {
    FirstFailure outcome;
    TypedPtrList<IBaseFilter> doomed("List of filters to be removed");
    HRESULT hr = walkFilters(graph, outcome, [&](IBaseFilter* filter) {
        bool anyPin = false;
        bool anyConnected = false;
        bool listed = walkPins(filter, [&](IPin* pin) {
            anyPin = true;
            anyConnected = isConnected(pin);
            pin->Release();
            return !anyConnected;
        });
        if (listed && anyPin && !anyConnected) {
            collect(doomed, filter, outcome);
        } else {
            filter->Release();
        }
    });
    if (FAILED(hr)) return hr;
    removeListed(graph, doomed, outcome);
    return outcome.result();
}

HRESULT RenderFileClean(IGraphBuilder* graph, LPCWSTR file) {
    if (!graph) return E_POINTER;
    PreRenderCleanup(graph);
    // The play-list argument is reserved and must be null.
    HRESULT rendered = graph->RenderFile(file, nullptr);
    PostRenderCleanup(graph);
    return rendered;
}

HRESULT RenderOutputPins(IGraphBuilder* graph) {
    IEnumPins* outputs = nullptr;
    HRESULT hr = EnumOutputPins(graph, &outputs);
    if (FAILED(hr)) return hr;
    TypedPtrList<IPin> toRender("List of pins to be rendered");
    FirstFailure outcome;
    IPin* pin = nullptr;
    HRESULT walked;
    while ((walked = outputs->Next(1, &pin, nullptr)) == S_OK && pin) {
        collect(toRender, pin, outcome);
        pin = nullptr;
    }
    outputs->Release();
    outcome.note(walked);
    while (IPin* next = toRender.removeHead()) {
        graph->Render(next);
        next->Release();
    }
    return outcome.result();
}

}  // namespace kmm::graph
