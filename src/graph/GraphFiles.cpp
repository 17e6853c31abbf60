// Writing a graph to a temporary graph file and deleting it again.
#include "graph/GraphFiles.h"

#include <host/kernel.h>
#include <host/storage.h>
#include <krkrn10n.h>

#include "frame/GraphRef.h"
#include "frame/TempFileName.h"

namespace kmm {

void KernelMemoryFree::operator()(void* block) const {
    KrMemFree(block);
}

namespace {

// The graph saved into the document's one stream, committed so that a full disk is seen here.
HRESULT writeGraph(IPersistStream* persist, const WCHAR* name) {
    ComRef<IStorage> storage;
    // STGM_CREATE replaces a file already standing under this name instead of failing.
    HRESULT hr = StgCreateDocfile(name, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                  storage.put());
    if (FAILED(hr)) return hr;
    ComRef<IStream> stream;
    hr = storage->CreateStream(u"ActiveMovieGraph", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE,
                               0, 0, stream.put());
    if (FAILED(hr)) return hr;
    // TRUE asks the graph to clear its dirty flag as well.
    hr = persist->Save(stream.get(), TRUE);
    if (FAILED(hr)) return hr;
    // The stream is let go before the commit, so it is no longer open when Commit flushes the
    // storage and gives the final result.
    stream.reset();
    return storage->Commit(STGC_DEFAULT);
}

}  // namespace

GraphFileName SaveGraphToTempFile(IGraphBuilder* graph) {
    // Owned from the start, so each early return below frees the block.
    GraphFileName wide(static_cast<WCHAR*>(KrMemAlloc(kGraphFileNameChars * sizeof(WCHAR))));
    if (!wide || !graph) return nullptr;
    ComRef<IPersistStream> persist = queryAs<IPersistStream>(graph, IID_IPersistStream);
    if (!persist) return nullptr;
    char name[MAX_PATH];
    if (!makeTempFileName("K_", "GRF", name)) return nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.get(), kGraphFileNameChars) == 0)
        return nullptr;
    // writeGraph has released its stream and storage by the time it returns, so its exclusive hold
    // on the file is gone before the delete.
    if (FAILED(writeGraph(persist.get(), wide.get()))) {
        DeleteFileA(name);
        return nullptr;
    }
    return wide;
}

void DeleteTempFile(const WCHAR* wideName) {
    if (!wideName) return;
    char name[MAX_PATH];
    // A name that does not fit in MAX_PATH bytes gives 0, and nothing is deleted.
    if (WideCharToMultiByte(CP_ACP, 0, wideName, -1, name, sizeof name, nullptr, nullptr) > 0)
        DeleteFileA(name);
}

}  // namespace kmm
