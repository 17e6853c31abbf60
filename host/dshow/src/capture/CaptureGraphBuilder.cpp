/*
 * Builds file-writing graphs in two separate steps: one call sets up the multiplexer and writer,
 * and later calls route streams into them. A stream call given a filter walks its pins, inserting
 * splitters where byte streams are still open, and then tries the streams found until one is
 * connected. Connected elementary streams are skipped, so repeating the call on the same source
 * takes the next stream. Both steps get the graph through GetFiltergraph, which makes one on first
 * use. Pins and filters are passed around as counted references, held by two small scope guards.
 */
#include "capture/CaptureGraphBuilder.h"

#include <host/comclass.h>
#include <host/comobject.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <mutex>
#include <new>
#include <vector>

#include "graph/GraphPins.h"
#include "mapper/FilterRegistry.h"

namespace {

// Splitters in front of splitters are not looked for deeper than this.
constexpr int kMaxDepth = 4;

// Owns one COM reference and releases it at scope end. The constructor takes over the caller's
// reference without adding one, so a pointer that is merely borrowed must not be put in here.
template <typename T>
class Ref {
  public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    // For calls that return a counted pointer. The old pointer is not released, so use this only
    // while the Ref is empty.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// Releases every pin of a list at the end of a scope.
struct Pins {
    explicit Pins(std::vector<IPin*> list) : list(std::move(list)) {}
    ~Pins() {
        for (IPin* p : list) p->Release();
    }
    std::vector<IPin*> list;
};

// The reference that QueryPinInfo puts in pFilter passes to the caller, who must release it. Null
// when the query fails.
IBaseFilter* filterOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;
}

IPin* peerOf(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
    return peer;
}

// Judges a pin by the types it offers, not by the type it is connected with, so it serves free and
// connected pins alike.
bool offersMajor(IPin* pin, const GUID& major) {
    for (const auto& type : offeredTypes(pin))
        if (IsEqualGUID(type.first, major)) return true;
    return false;
}

bool isElementaryStream(IPin* pin) {
    return offersMajor(pin, MEDIATYPE_Video) || offersMajor(pin, MEDIATYPE_Audio);
}

bool isByteStream(IPin* pin) {
    return offersMajor(pin, MEDIATYPE_Stream);
}

// The first unconnected input in pin order, or null when there is none. The extra AddRef is needed
// because the list releases its own references on return; the caller releases the result.
IPin* freeInputOf(IBaseFilter* filter) {
    Pins pins(pinsOf(filter));
    for (IPin* pin : pins.list) {
        bool busy = false;
        if (pinIs(pin, PINDIR_INPUT, &busy) && !busy) {
            pin->AddRef();
            return pin;
        }
    }
    return nullptr;
}

IPin* freeOutputOf(IBaseFilter* filter) {
    Pins pins(pinsOf(filter));
    for (IPin* pin : pins.list) {
        bool busy = false;
        if (pinIs(pin, PINDIR_OUTPUT, &busy) && !busy) {
            pin->AddRef();
            return pin;
        }
    }
    return nullptr;
}

class CaptureGraphBuilder final
    : public host::com::ComObject<ICaptureGraphBuilder, IID_ICaptureGraphBuilder> {
  public:
    ~CaptureGraphBuilder() override {
        if (graph_) graph_->Release();
    }

    // Works only before the builder has a graph: after GetFiltergraph has made one, this fails
    // just as a second call does.
    STDMETHODIMP SetFiltergraph(IGraphBuilder* graph) override {
        if (!graph) return E_POINTER;
        std::lock_guard<std::mutex> hold(lock_);
        // The builder works on one graph for its whole life, as callers expect.
        if (graph_) return E_UNEXPECTED;
        graph->AddRef();
        graph_ = graph;
        return S_OK;
    }

    // Returns a counted reference, which callers in this class wrap in a Ref. It takes lock_, and
    // std::mutex is not recursive, so it must not be called with the lock held.
    STDMETHODIMP GetFiltergraph(IGraphBuilder** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        HRESULT hr = ensureGraph();
        if (FAILED(hr)) return hr;
        graph_->AddRef();
        *out = graph_;
        return S_OK;
    }

    // On success the multiplexer and writer are in the graph and connected, and the caller gets a
    // reference to the multiplexer and, if sink is given, to the writer's file interface. On
    // failure the filters added are taken out again.
    STDMETHODIMP SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                                   IFileSinkFilter** sink) override {
        // Cleared before the checks so that failing calls leave null in the outputs. mux is
        // required, sink is optional.
        if (mux) *mux = nullptr;
        if (sink) *sink = nullptr;
        if (!type || !file || !mux) return E_POINTER;
        // Only AVI files are written here.
        if (!IsEqualGUID(*type, MEDIASUBTYPE_Avi)) return E_INVALIDARG;
        if (!*file) return E_INVALIDARG;
        IGraphBuilder* graph = nullptr;
        HRESULT hr = GetFiltergraph(&graph);
        if (FAILED(hr)) return hr;
        Ref<IGraphBuilder> graphRef(graph);
        Ref<IBaseFilter> multiplexer, writer;
        Ref<IFileSinkFilter> fileSink;
        hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(multiplexer.out()));
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(writer.out()));
        if (SUCCEEDED(hr))
            hr = writer->QueryInterface(IID_IFileSinkFilter,
                                        reinterpret_cast<void**>(fileSink.out()));
        // The name is set before either filter joins the graph, so a refused name or a class that
        // can't be created leaves nothing to undo.
        if (SUCCEEDED(hr)) hr = fileSink->SetFileName(file, nullptr);
        if (FAILED(hr)) return hr;
        hr = graph->AddFilter(multiplexer.get(), u"AVI Mux");
        if (FAILED(hr)) return hr;
        hr = graph->AddFilter(writer.get(), file);
        if (SUCCEEDED(hr)) {
            Ref<IPin> out(freeOutputOf(multiplexer.get()));
            Ref<IPin> in(freeInputOf(writer.get()));
            // Both pins are known here, so ConnectDirect is used, which puts no other filters
            // between them; the null type leaves the choice to the pins.
            hr = out && in ? graph->ConnectDirect(out.get(), in.get(), nullptr) : E_UNEXPECTED;
            if (FAILED(hr)) graph->RemoveFilter(writer.get());
        }
        // Reached when adding the writer or connecting it failed. The writer is already out by
        // now, or never got in, which leaves the multiplexer to remove.
        if (FAILED(hr)) {
            graph->RemoveFilter(multiplexer.get());
            return hr;
        }
        // The Ref drops its own reference on return, so the caller's needs adding here.
        multiplexer->AddRef();
        *mux = multiplexer.get();
        if (sink) {
            fileSink->AddRef();
            *sink = fileSink.get();
        }
        return S_OK;
    }

    STDMETHODIMP FindInterface(const GUID* category, IBaseFilter* filter, REFIID iid,
                               void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!filter) return E_POINTER;
        if (category) return E_INVALIDARG;
        // The filter, its pins, then the filters downstream and upstream of it.
        std::vector<IBaseFilter*> seen;
        return findFrom(filter, iid, out, seen, 0) ? S_OK : E_NOINTERFACE;
    }

    STDMETHODIMP RenderStream(const GUID* category, IUnknown* source, IBaseFilter* compressor,
                              IBaseFilter* renderer) override {
        if (!source) return E_POINTER;
        if (category) return E_INVALIDARG;
        IGraphBuilder* graph = nullptr;
        HRESULT hr = GetFiltergraph(&graph);
        if (FAILED(hr)) return hr;
        Ref<IGraphBuilder> graphRef(graph);
        Ref<IPin> pin;
        // An object that answers IPin is taken as the exact stream wanted; otherwise it must be a
        // filter, whose streams are then searched.
        if (FAILED(source->QueryInterface(IID_IPin, reinterpret_cast<void**>(pin.out())))) {
            Ref<IBaseFilter> filter;
            if (FAILED(source->QueryInterface(IID_IBaseFilter,
                                              reinterpret_cast<void**>(filter.out()))))
                return E_NOINTERFACE;
            return routeFromFilter(graph, filter.get(), compressor, renderer);
        }
        bool busy = false;
        if (!pinIs(pin.get(), PINDIR_OUTPUT, &busy)) return E_INVALIDARG;
        if (busy) return VFW_E_ALREADY_CONNECTED;
        return route(graph, pin.get(), compressor, renderer);
    }

    STDMETHODIMP ControlStream(const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                               WORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override {
        return E_NOTIMPL;
    }

  private:
    // Must be called with lock_ held, since it tests and sets graph_; otherwise two threads could
    // each create a graph.
    HRESULT ensureGraph() {
        if (graph_) return S_OK;
        return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph_));
    }

    // Depth-first search over connections in both directions. On success out holds the counted
    // reference from QueryInterface.
    bool findFrom(IBaseFilter* filter, REFIID iid, void** out, std::vector<IBaseFilter*>& seen,
                  int depth) {
        // Each connection can be followed back the way it came, so without this list two connected
        // filters would send the search to and fro. The pointers are compared, not owned.
        for (IBaseFilter* f : seen)
            if (f == filter) return false;
        seen.push_back(filter);
        if (SUCCEEDED(filter->QueryInterface(iid, out)) && *out) return true;
        Pins pins(pinsOf(filter));
        for (IPin* pin : pins.list)
            if (SUCCEEDED(pin->QueryInterface(iid, out)) && *out) return true;
        // A filter at depth 16 is still asked, with its pins, but its neighbours are not.
        if (depth >= 16) return false;
        for (IPin* pin : pins.list) {
            Ref<IPin> peer(peerOf(pin));
            if (!peer) continue;
            Ref<IBaseFilter> next(filterOf(peer.get()));
            if (next && findFrom(next.get(), iid, out, seen, depth + 1)) return true;
        }
        return false;
    }

    // The splitter a byte stream's file needs, connected to it and left in the graph.
    IBaseFilter* insertSplitter(IGraphBuilder* graph, IPin* output) {
        FilterQuery query;
        // Filters registered at MERIT_DO_NOT_USE or below are meant to be created only by explicit
        // request, so the search starts one above.
        query.minimumMerit = MERIT_DO_NOT_USE + 1;
        query.inputNeeded = true;
        query.inputTypes = offeredTypes(output);
        query.outputNeeded = true;
        for (const RegisteredFilter& candidate : matchingFilters(query)) {
            IBaseFilter* filter = nullptr;
            if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, reinterpret_cast<void**>(&filter))) ||
                !filter)
                continue;
            if (SUCCEEDED(graph->AddFilter(filter, candidate.name.c_str()))) {
                Ref<IPin> in(freeInputOf(filter));
                // The graph holds its own reference to the filter; the one from CoCreateInstance
                // goes to the caller, who must release it.
                if (in && SUCCEEDED(graph->ConnectDirect(output, in.get(), nullptr))) return filter;
                // A candidate that can't be connected is taken out again, so failed tries don't
                // pile up in the graph before the next one is tested.
                graph->RemoveFilter(filter);
            }
            filter->Release();
        }
        return nullptr;
    }

    // The unconnected elementary streams of filter and of the splitters its byte streams feed,
    // in pin order; a byte stream not yet connected gets its splitter on the way.
    void collectStreams(IGraphBuilder* graph, IBaseFilter* filter, IBaseFilter* sink,
                        std::vector<IPin*>& streams, int depth) {
        // The source is depth 0, its splitter depth 1, and so on: filters down to depth 4 are
        // searched. Stopping at sink keeps the outputs of the target itself from being taken for
        // source streams.
        if (depth > kMaxDepth || filter == sink) return;
        Pins pins(pinsOf(filter));
        for (IPin* pin : pins.list) {
            bool busy = false;
            if (!pinIs(pin, PINDIR_OUTPUT, &busy)) continue;
            if (busy) {
                // A connected byte stream leads to the splitter whose streams these are; a
                // connected elementary stream is routed already, whatever follows it.
                if (!isByteStream(pin)) continue;
                Ref<IPin> peer(peerOf(pin));
                Ref<IBaseFilter> next(peer ? filterOf(peer.get()) : nullptr);
                if (next) collectStreams(graph, next.get(), sink, streams, depth + 1);
                continue;
            }
            // Tested before the byte stream case, so a free pin offering both kinds is collected
            // as it is and gets no splitter. Each collected pin carries a reference for the
            // caller's Pins to release.
            if (isElementaryStream(pin)) {
                pin->AddRef();
                streams.push_back(pin);
            } else if (isByteStream(pin)) {
                Ref<IBaseFilter> splitter(insertSplitter(graph, pin));
                if (splitter) collectStreams(graph, splitter.get(), sink, streams, depth + 1);
            }
        }
    }

    HRESULT routeFromFilter(IGraphBuilder* graph, IBaseFilter* filter, IBaseFilter* compressor,
                            IBaseFilter* renderer) {
        std::vector<IPin*> found;
        collectStreams(graph, filter, renderer, found, 0);
        Pins streams(std::move(found));
        // Video first, then audio, then anything else, each in pin order.
        std::vector<IPin*> order;
        // order borrows its pointers from streams, which keeps the pins alive until return. A pin
        // offering both video and audio is listed once, as video.
        for (IPin* pin : streams.list)
            if (offersMajor(pin, MEDIATYPE_Video)) order.push_back(pin);
        for (IPin* pin : streams.list)
            if (!offersMajor(pin, MEDIATYPE_Video) && offersMajor(pin, MEDIATYPE_Audio))
                order.push_back(pin);
        if (order.empty()) return VFW_E_CANNOT_RENDER;
        HRESULT first = S_OK;
        for (IPin* pin : order) {
            HRESULT hr = route(graph, pin, compressor, renderer);
            // One call routes one stream. With free video and audio pins and an audio compressor,
            // video is refused and audio is connected; if both fail, the video pin's error is
            // returned.
            if (SUCCEEDED(hr)) return hr;
            if (first == S_OK) first = hr;
            // A compressor takes one kind of stream: the others are tried in turn. Without
            // one, the first stream is the one asked for.
            if (!compressor) break;
        }
        return first;
    }

    // One stream through the compressor (when given) to the sink (or rendered, without one).
    HRESULT route(IGraphBuilder* graph, IPin* stream, IBaseFilter* compressor,
                  IBaseFilter* renderer) {
        IPin* last = stream;
        Ref<IPin> compressorOut;
        if (compressor) {
            // The compressor joins the graph when the caller has not added it.
            FILTER_INFO info{};
            if (SUCCEEDED(compressor->QueryFilterInfo(&info))) {
                // QueryFilterInfo adds a reference to pGraph, which is wanted here only as a sign
                // that the filter is in a graph.
                if (info.pGraph)
                    info.pGraph->Release();
                else if (FAILED(graph->AddFilter(compressor, nullptr)))
                    return VFW_E_CANNOT_CONNECT;
            }
            Ref<IPin> in(freeInputOf(compressor));
            if (!in) return VFW_E_ALREADY_CONNECTED;
            // Connect may add filters in between, such as a decoder when the stream is compressed
            // and the compressor wants plain pictures.
            HRESULT hr = graph->Connect(stream, in.get());
            if (FAILED(hr)) return hr;
            *compressorOut.out() = freeOutputOf(compressor);
            if (!compressorOut) return VFW_E_CANNOT_CONNECT;
            last = compressorOut.get();
        }
        if (!renderer) return graph->Render(last);
        Ref<IPin> sinkIn(freeInputOf(renderer));
        // A renderer with no free input is reported as already connected. For a multiplexer this
        // relies on it having an open input for each further stream.
        HRESULT hr = sinkIn ? graph->Connect(last, sinkIn.get()) : VFW_E_ALREADY_CONNECTED;
        // Without this, the next stream tried by routeFromFilter would find no free input on the
        // compressor and fail with VFW_E_ALREADY_CONNECTED.
        if (FAILED(hr) && compressor) {
            // The compressor is left free for another stream.
            Pins pins(pinsOf(compressor));
            for (IPin* pin : pins.list) {
                bool busy = false;
                if (pinIs(pin, PINDIR_INPUT, &busy) && busy) graph->Disconnect(pin);
            }
            // Disconnect breaks one pin's side only, so both ends are done. The peer is looked up
            // first because the stream can't name it once disconnected.
            Ref<IPin> peer(peerOf(stream));
            if (peer) {
                graph->Disconnect(peer.get());
                graph->Disconnect(stream);
            }
        }
        return hr;
    }

    // Guards the setting of graph_, not the building: methods take their own counted reference
    // through GetFiltergraph and work on after the lock is released.
    std::mutex lock_;
    IGraphBuilder* graph_ = nullptr;
};

}  // namespace

// Aggregation is refused, and nothrow new turns lack of memory into an HRESULT instead of an
// exception leaving a COM call.
HRESULT createCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* builder = new (std::nothrow) CaptureGraphBuilder;
    if (!builder) return E_OUTOFMEMORY;
    HRESULT hr = builder->QueryInterface(iid, out);
    // Drops the creator's reference: after a successful query the caller's remains, after a failed
    // one the object is destroyed here.
    builder->Release();
    return hr;
}

HOST_COM_CLASS(CLSID_CaptureGraphBuilder, createCaptureGraphBuilder)
