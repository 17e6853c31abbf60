// Saved graphs: the input is loaded into a filter graph through IPersistStream, as RenderFile
// does with the stream of a graph file. A record that loads must save again and load the same
// way into a second graph: what the reader accepts, the writer must be able to write back.
#include <host/dshow.h>
#include <host/objbase.h>
#include <host/storage.h>

#include <cstdlib>
#include <vector>

namespace {

IStream* streamOver(const uint8_t* data, size_t size) {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    if (size) stream->Write(data, static_cast<ULONG>(size), nullptr);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

IPersistStream* newGraph() {
    IPersistStream* graph = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream,
                     reinterpret_cast<void**>(&graph));
    return graph;
}

int filterCount(IPersistStream* graph) {
    IFilterGraph* g = nullptr;
    graph->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&g));
    IEnumFilters* e = nullptr;
    int n = 0;
    if (g && SUCCEEDED(g->EnumFilters(&e))) {
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            f->Release();
            ++n;
        }
        e->Release();
    }
    if (g) g->Release();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (!initialised) return 0;
    IPersistStream* graph = newGraph();
    IStream* input = streamOver(data, size);
    if (!graph || !input) abort();
    HRESULT hr = graph->Load(input);
    input->Release();
    int loaded = filterCount(graph);
    // A failed load leaves nothing behind.
    if (FAILED(hr) && loaded != 0) abort();
    if (SUCCEEDED(hr)) {
        IStream* copy = streamOver(nullptr, 0);
        if (!copy || FAILED(graph->Save(copy, TRUE))) abort();
        LARGE_INTEGER zero{};
        copy->Seek(zero, STREAM_SEEK_SET, nullptr);
        IPersistStream* second = newGraph();
        if (FAILED(second->Load(copy)) || filterCount(second) != loaded) abort();
        second->Release();
        copy->Release();
    }
    graph->Release();
    return 0;
}
