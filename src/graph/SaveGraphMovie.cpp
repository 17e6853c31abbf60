// The graph-mode transcoding save.
#include "graph/SaveGraphMovie.h"

#include <dshowbase/PtrList.h>
#include <host/evcode.h>
#include <krkrn10n.h>
#include <krvid10n_graph.h>

#include <cstring>
#include <vector>

#include "edit/CompressorMonikers.h"
#include "frame/GraphRef.h"
#include "frame/ThreadState.h"
#include "graph/CompressorSettings.h"
#include "graph/GraphFiles.h"
#include "graph/ReopenFromGraphFile.h"

namespace kmm {
namespace {

// How often a running save reports its progress.
constexpr LONG kProgressIntervalMs = 100;

CompressionOptions threadOptions() {
    ThreadState* state = currentThreadState();
    return state ? state->compressionOptions : CompressionOptions{-1, -1, -1, -1};
}

// One pass of the save: the sources rendered into the multiplexer through the named compressor,
// or through none when no name is given. A name that matches nothing renders through none as
// well: skipping the pass would leave its stream to the next pass, whose builder takes the first
// stream not yet rendered, so a movie saved with an unknown video compressor lost its sound.
void renderPass(ICaptureGraphBuilder* builder, IBaseFilter* multiplexer, const char* name,
                CompressorKind kind) {
    ComRef<IBaseFilter> compressor(name && *name ? FindCompressor(name, kind) : nullptr);
    RenderSourcesThrough(builder, compressor.get(), multiplexer);
}

// The handle's graph made into the transcoding graph by `builder`: sources, compressors,
// multiplexer, file writer. S_OK, or the builder's failure (the graph is stripped already).
HRESULT buildTranscodingGraph(ICaptureGraphBuilder* builder, IGraphBuilder* graph,
                              const WCHAR* outputName, const char* videoCompressorName,
                              const char* audioCompressorName) {
    StripGraphToSources(graph);
    HRESULT hr = builder->SetFiltergraph(graph);
    if (FAILED(hr)) return hr;
    ComRef<IBaseFilter> multiplexer;
    hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, outputName, multiplexer.put(), nullptr);
    if (FAILED(hr)) return hr;
    if (!multiplexer) return E_UNEXPECTED;
    renderPass(builder, multiplexer.get(), videoCompressorName, kVideoCompressor);
    renderPass(builder, multiplexer.get(), audioCompressorName, kAudioCompressor);
    return S_OK;
}

// The compression options on every output pin of the loaded transcoding graph.
void applySettings(IKoraMovie* kora) {
    const CompressionOptions options = threadOptions();
    ComRef<IEnumPins> pins;
    if (FAILED(kora->EnumOutputPins(pins.put())) || !pins) return;
    for (;;) {
        ComRef<IPin> pin;
        if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin) break;
        applyPinSettings(pin.get(), options);
    }
}

// Runs the graph to its end as RunToCompletion does (Stop whether Run succeeded or not), waiting
// in steps so that the imaging kernel's progress callback sees the graph's position; a callback
// answer other than 1 stops the run: E_ABORT. Two outcomes RunToCompletion would call success
// are not: a graph without a positive duration is not run and writes nothing (S_FALSE), and a
// run that ends with an error event instead of EC_COMPLETE has not written the movie (E_FAIL).
// The graph runs without a clock: nothing is shown, so it goes as fast as its filters go.
HRESULT runWithProgress(IKoraMovie* kora, IGraphBuilder* graph) {
    REFTIME duration = 0.0;
    // A graph that cannot tell its duration (no filter answers for the whole stream) is run all
    // the same: its file sources end, and the save would otherwise fail for want of a number it
    // only needs for the progress.
    const bool known = SUCCEEDED(kora->get_Duration(&duration));
    if (known && !(duration > 0.0)) return S_FALSE;
    if (ComRef<IMediaFilter> filter = queryAs<IMediaFilter>(graph, IID_IMediaFilter))
        filter->SetSyncSource(nullptr);
    const KrProgressCallback progress = KrGetProgressCallback();
    HRESULT result = kora->Run();
    bool stopped = false;
    LONG code = 0;
    if (SUCCEEDED(result)) {
        for (;;) {
            const HRESULT waited =
                kora->WaitForCompletion(progress && known ? kProgressIntervalMs : INFINITE, &code);
            if (waited != E_ABORT || !progress) break;
            REFTIME position = 0.0;
            kora->get_CurrentPosition(&position);
            const double share = position / duration * 100.0;
            const int32_t percent = share < 0.0 ? 0 : share > 100.0 ? 100 : int32_t(share);
            if (progress(percent) != 1) {
                stopped = true;
                break;
            }
        }
    }
    kora->Stop();
    if (stopped) return E_ABORT;
    if (FAILED(result)) return result;
    if (code != EC_COMPLETE) return E_FAIL;
    if (progress) progress(100);
    return result;
}

// The transcoding graph run in a fresh filter graph loaded from its graph file.
HRESULT runTranscodingFile(const WCHAR* transcodeFile) {
    ComRef<IGraphBuilder> fresh;
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                         IID_IGraphBuilder, fresh.out());
    if (FAILED(hr) || !fresh) return FAILED(hr) ? hr : E_NOINTERFACE;
    ComRef<IKoraMovie> kora = queryAs<IKoraMovie>(fresh.get(), IID_IKoraMovie);
    if (!kora) return E_NOINTERFACE;
    // A graph file that does not load leaves the fresh graph empty: it has no duration and is
    // not run, which would report a save that wrote nothing; its failure is the save's.
    hr = kora->RenderFile(transcodeFile);
    if (FAILED(hr)) return hr;
    applySettings(kora.get());
    return runWithProgress(kora.get(), fresh.get());
}

}  // namespace

void StripGraphToSources(IGraphBuilder* graph) {
    ComRef<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put())) || !filters) return;
    TypedPtrList<IBaseFilter> removed("List of filters to be removed");
    for (;;) {
        ComRef<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK || !filter) break;
        ComRef<IEnumPins> pins;
        if (SUCCEEDED(filter->EnumPins(pins.put())) && pins) {
            for (;;) {
                ComRef<IPin> pin;
                if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin) break;
                ComRef<IPin> peer;
                if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) graph->Disconnect(pin.get());
            }
        }
        if (queryAs<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter)) continue;
        // Kept in the list with its reference; a filter that cannot be listed stays.
        if (removed.addTail(filter.get())) filter.detach();
    }
    filters.reset();
    while (IBaseFilter* filter = removed.removeHead()) {
        graph->RemoveFilter(filter);
        filter->Release();
    }
}

IBaseFilter* FindCompressor(const char* name, CompressorKind kind) {
    if (!name) return nullptr;
    const CLSID& category =
        kind == kVideoCompressor ? CLSID_VideoCompressorCategory : CLSID_AudioCompressorCategory;
    IBaseFilter* found = nullptr;
    forEachCompressor(category, [&](IMoniker* moniker, const char* friendly) {
        if (strcmp(friendly, name) != 0) return true;
        void* filter = nullptr;
        if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &filter)))
            found = static_cast<IBaseFilter*>(filter);
        return false;  // the first match decides
    });
    return found;
}

void RenderSourcesThrough(ICaptureGraphBuilder* builder, IBaseFilter* compressor,
                          IBaseFilter* multiplexer) {
    ComRef<IGraphBuilder> graph;
    if (FAILED(builder->GetFiltergraph(graph.put())) || !graph) return;
    if (compressor) graph->AddFilter(compressor, nullptr);
    ComRef<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put())) || !filters) return;
    // The sources first, so that rendering (which adds filters) does not change the walk.
    std::vector<ComRef<IFileSourceFilter>> sources;
    for (;;) {
        ComRef<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK || !filter) break;
        if (auto source = queryAs<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter))
            sources.push_back(std::move(source));
    }
    for (auto& source : sources)
        builder->RenderStream(nullptr, source.get(), compressor, multiplexer);
}

int32_t SaveGraphMovie(const WCHAR* outputName, MovieHandle* handle,
                       const char* videoCompressorName, const char* audioCompressorName) {
    auto* graph = static_cast<IGraphBuilder*>(handle->graphBuilder);
    if (!graph || !outputName) return RC_INVALID_PARAM;
    GraphFileName restoreFile = SaveGraphToTempFile(graph);
    if (!restoreFile) return RC_FILE_WRITE;

    ComRef<ICaptureGraphBuilder> builder;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICaptureGraphBuilder, builder.out())) ||
        !builder) {
        // The graph is untouched: the movie stays as it is, and only the file goes.
        DeleteTempFile(restoreFile.get());
        return RC_FAIL;
    }
    int32_t result = RC_OK;
    const HRESULT built = buildTranscodingGraph(builder.get(), graph, outputName,
                                                videoCompressorName, audioCompressorName);
    // The builder holds the graph; the run and the reopening need it let go.
    builder.reset();
    if (FAILED(built)) {
        result = RC_FAIL;
    } else {
        // A transcoding graph that cannot be written cannot be run: nothing would be saved.
        GraphFileName transcodeFile = SaveGraphToTempFile(graph);
        if (!transcodeFile) {
            result = RC_FILE_WRITE;
        } else {
            const HRESULT ran = runTranscodingFile(transcodeFile.get());
            DeleteTempFile(transcodeFile.get());
            result = ran == S_OK ? RC_OK : ran == E_ABORT ? RC_FAIL : RC_COMPRESSOR;
        }
    }
    // Also when building failed: the graph is stripped then, and a failed save must not leave
    // the movie without its chain.
    ReopenFromGraphFile(handle, restoreFile.get());
    DeleteTempFile(restoreFile.get());
    return result;
}

}  // namespace kmm
