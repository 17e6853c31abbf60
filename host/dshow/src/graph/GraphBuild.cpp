// Building graphs: connections through intermediate filters, rendering by the registered filters'
// merit, and opening files (a saved graph, or a source filter chosen by the file's first bytes).
#include <host/kernel.h>
#include <host/objbase.h>

#include "graph/FilterGraph.h"
#include "graph/GraphPins.h"
#include "mapper/FilterRegistry.h"

namespace {

// Deep enough for a splitter, a decoder and a converter before the renderer, shallow enough that
// filters that accept their own output cannot loop for long.
constexpr int kMaxDepth = 6;

struct PinList {
    explicit PinList(std::vector<IPin*> pins) : pins(std::move(pins)) {}
    ~PinList() {
        for (IPin* p : pins) p->Release();
    }
    std::vector<IPin*> pins;
};

std::u16string nameOf(const RegisteredFilter& f) {
    return f.name.empty() ? std::u16string(u"Filter") : f.name;
}

}  // namespace

STDMETHODIMP FilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}

STDMETHODIMP FilterGraph::Abort() {
    abort_ = true;
    return S_OK;
}

STDMETHODIMP FilterGraph::ShouldOperationContinue() {
    return abort_ ? S_FALSE : S_OK;
}

// Adds the candidate, connects output to it and goes on from its outputs: to target when there is
// one, else rendering them. The candidate leaves the graph again when that fails.
HRESULT FilterGraph::tryCandidate(const RegisteredFilter& candidate, IPin* output, IPin* target,
                                  int depth) {
    IBaseFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))) ||
        !filter)
        return VFW_E_CANNOT_CONNECT;
    if (FAILED(AddFilter(filter, nameOf(candidate).c_str()))) {
        filter->Release();
        return VFW_E_CANNOT_CONNECT;
    }
    HRESULT result = VFW_E_CANNOT_CONNECT;
    bool connected = false;
    {
        PinList pins(pinsOf(filter));
        for (IPin* in : pins.pins) {
            bool busy = false;
            if (pinIs(in, PINDIR_INPUT, &busy) && !busy &&
                SUCCEEDED(ConnectDirect(output, in, nullptr))) {
                connected = true;
                break;
            }
        }
        if (connected) {
            // A parser makes its output pins once its input is connected: they are read again.
            PinList outputs(pinsOf(filter));
            bool anyOutput = false, anyDone = false, allDone = true;
            for (IPin* out : outputs.pins) {
                bool busy = false;
                if (!pinIs(out, PINDIR_OUTPUT, &busy)) continue;
                anyOutput = true;
                if (busy) continue;
                HRESULT hr =
                    target ? connectVia(out, target, depth + 1) : renderPin(out, depth + 1);
                if (SUCCEEDED(hr)) {
                    anyDone = true;
                    if (target) break;
                } else {
                    allDone = false;
                }
            }
            if (target)
                result = anyDone ? S_OK : VFW_E_CANNOT_CONNECT;
            else if (!anyOutput)
                result = S_OK;  // a renderer
            else
                result = anyDone ? (allDone ? S_OK : VFW_S_PARTIAL_RENDER) : VFW_E_CANNOT_RENDER;
        }
    }
    if (FAILED(result)) RemoveFilter(filter);
    filter->Release();
    return result;
}

HRESULT FilterGraph::connectVia(IPin* output, IPin* target, int depth) {
    if (ShouldOperationContinue() != S_OK) return E_ABORT;
    if (SUCCEEDED(ConnectDirect(output, target, nullptr))) return S_OK;
    if (depth >= kMaxDepth) return VFW_E_CANNOT_CONNECT;
    FilterQuery query;
    query.minimumMerit = MERIT_DO_NOT_USE + 1;
    query.inputNeeded = true;
    query.inputTypes = offeredTypes(output);
    for (const RegisteredFilter& candidate : matchingFilters(query)) {
        if (ShouldOperationContinue() != S_OK) return E_ABORT;
        if (SUCCEEDED(tryCandidate(candidate, output, target, depth))) return S_OK;
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::renderPin(IPin* output, int depth) {
    if (ShouldOperationContinue() != S_OK) return E_ABORT;
    // Filters already in the graph with a free input first (a renderer the caller added).
    IBaseFilter* own = filterOfPin(output);
    // Every filter of the snapshot holds a reference, released whether or not it took the pin.
    bool done = false;
    for (IBaseFilter* f : filterSnapshot()) {
        if (!done && f != own) {
            PinList pins(pinsOf(f));
            bool hasOutput = false;
            for (IPin* p : pins.pins) hasOutput |= pinIs(p, PINDIR_OUTPUT, nullptr);
            // Only filters that end a stream: an intermediate in the graph would need its own
            // outputs rendered, which is the mapper's path below.
            if (!hasOutput) {
                for (IPin* in : pins.pins) {
                    bool busy = false;
                    if (pinIs(in, PINDIR_INPUT, &busy) && !busy &&
                        SUCCEEDED(ConnectDirect(output, in, nullptr))) {
                        done = true;
                        break;
                    }
                }
            }
        }
        f->Release();
    }
    if (own) own->Release();
    if (done) return S_OK;
    if (depth >= kMaxDepth) return VFW_E_CANNOT_RENDER;
    FilterQuery query;
    query.minimumMerit = MERIT_DO_NOT_USE + 1;
    query.inputNeeded = true;
    query.inputTypes = offeredTypes(output);
    for (const RegisteredFilter& candidate : matchingFilters(query)) {
        if (ShouldOperationContinue() != S_OK) return E_ABORT;
        HRESULT hr = tryCandidate(candidate, output, nullptr, depth);
        if (SUCCEEDED(hr)) return hr;
    }
    return VFW_E_CANNOT_RENDER;
}

STDMETHODIMP FilterGraph::Connect(IPin* output, IPin* input) {
    if (!output || !input) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    HRESULT hr = checkPinsInGraph(output, input);
    if (FAILED(hr)) return hr;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    bool busy = false;
    pinIs(output, PINDIR_OUTPUT, &busy);
    if (busy) return VFW_E_ALREADY_CONNECTED;
    pinIs(input, PINDIR_INPUT, &busy);
    if (busy) return VFW_E_ALREADY_CONNECTED;
    hr = connectVia(output, input, 0);
    abort_ = false;
    return hr;
}

STDMETHODIMP FilterGraph::Render(IPin* output) {
    if (!output) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    IBaseFilter* f = filterOfPin(output);
    bool inside = f && contains(f);
    if (f) f->Release();
    if (!inside) return VFW_E_NOT_IN_GRAPH;
    bool busy = false;
    if (!pinIs(output, PINDIR_OUTPUT, &busy)) return VFW_E_INVALID_DIRECTION;
    if (busy) return VFW_E_ALREADY_CONNECTED;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = renderPin(output, 0);
    abort_ = false;
    return hr;
}

namespace {

std::string narrowPath(LPCWSTR file) {
    int size = WideCharToMultiByte(CP_UTF8, 0, file, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, file, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// The file's first bytes; a failure code when it cannot be opened.
HRESULT readStart(LPCWSTR file, std::vector<BYTE>* start) {
    std::string path = narrowPath(file);
    if (path.empty()) return E_INVALIDARG;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error ? error : ERROR_FILE_NOT_FOUND);
    }
    start->resize(4096);
    DWORD got = 0;
    BOOL ok = ReadFile(h, start->data(), static_cast<DWORD>(start->size()), &got, nullptr);
    CloseHandle(h);
    if (!ok) return HRESULT_FROM_WIN32(GetLastError());
    start->resize(got);
    return S_OK;
}

}  // namespace

STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) {
    if (!file || !out) return E_POINTER;
    *out = nullptr;
    std::vector<BYTE> start;
    HRESULT hr = readStart(file, &start);
    if (FAILED(hr)) return hr;
    CLSID source = CLSID_AsyncReader;
    GUID subtype = GUID_NULL;
    // A file no registered type recognises is read by the plain file source; the parser behind
    // it decides whether it is media at all.
    sourceForFileStart(start.data(), start.size(), &source, &subtype);
    IBaseFilter* filter = nullptr;
    hr = CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&filter));
    if (FAILED(hr) || !filter) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    IFileSourceFilter* loader = nullptr;
    if (FAILED(filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&loader))) ||
        !loader) {
        filter->Release();
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    hr = AddFilter(filter, name ? name : file);
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Stream;
        type.subtype = subtype;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = 1;
        hr = loader->Load(file, &type);
        if (FAILED(hr)) RemoveFilter(filter);
    }
    loader->Release();
    if (FAILED(hr)) {
        filter->Release();
        return hr;
    }
    *out = filter;
    return S_OK;
}

HRESULT FilterGraph::loadGraphFile(LPCWSTR file) {
    IStorage* storage = nullptr;
    HRESULT hr =
        StgOpenStorage(file, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
    if (FAILED(hr)) return VFW_E_INVALID_FILE_FORMAT;
    IStream* stream = nullptr;
    hr = storage->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                             &stream);
    if (SUCCEEDED(hr)) {
        hr = Load(stream);
        stream->Release();
    } else {
        hr = VFW_E_INVALID_FILE_FORMAT;
    }
    storage->Release();
    return hr;
}

STDMETHODIMP FilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
    if (!file) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (StgIsStorageFile(file) == S_OK) return loadGraphFile(file);
    IBaseFilter* source = nullptr;
    HRESULT hr = AddSourceFilter(file, file, &source);
    if (FAILED(hr)) return hr;
    bool any = false, all = true, pins = false;
    {
        PinList list(pinsOf(source));
        for (IPin* out : list.pins) {
            if (!pinIs(out, PINDIR_OUTPUT, nullptr)) continue;
            pins = true;
            HRESULT r = renderPin(out, 0);
            if (r == S_OK) {
                any = true;
            } else if (SUCCEEDED(r)) {
                any = true;
                all = false;
            } else {
                all = false;
            }
        }
    }
    abort_ = false;
    if (!any) {
        RemoveFilter(source);
        source->Release();
        // A source whose streams nothing can take.
        return pins ? VFW_E_UNSUPPORTED_STREAM : VFW_E_CANNOT_RENDER;
    }
    source->Release();
    return all ? S_OK : VFW_S_PARTIAL_RENDER;
}

STDMETHODIMP FilterGraph::RenderFile(BSTR file) {
    return RenderFile(file, nullptr);
}

STDMETHODIMP FilterGraph::AddSourceFilter(BSTR file, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IBaseFilter* filter = nullptr;
    HRESULT hr = AddSourceFilter(file, file, &filter);
    if (FAILED(hr)) return hr;
    // The automation collection of filters is not offered, so there is no dispatch object to
    // hand out; the filter stays in the graph.
    filter->Release();
    return S_OK;
}
