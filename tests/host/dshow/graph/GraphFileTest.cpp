// Graphs saved and loaded through IPersistStream and from storage files, damaged records, and
// files opened with the source filter their first bytes choose.
#include <host/kernel.h>
#include <host/storage.h>

#include <host/registry.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "GraphFixture.h"

// The stock source filters' registration of their file types.
extern "C" void HostDshowAddFileType(REFGUID subtype, const char* checkBytes, REFCLSID source);

namespace {

// A fresh folder for one test, removed with its files afterwards.
class ScratchFolder {
  public:
    ScratchFolder() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal. If it fails, path_ stays empty.
        char pattern[] = "/tmp/krhost-graph-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // An empty path_ means no folder was made, so there is nothing to remove. The error_code
        // overload reports a failed removal through its argument instead of throwing out of the
        // destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Round-trip helpers over the fixture's graph: saved() turns it into bytes, loadInto() feeds bytes
// to some other graph, and expectChain() checks that graph against what buildChain() made.
class FileTest : public GraphTest {
  protected:
    // source(7 frames) -> transform -> renderer
    void buildChain() {
        // The frame count and the three filter names are what expectChain looks for later, so a
        // change here must be repeated there.
        TestSource* source = add(TestSource::create("source", 7), u"Source");
        TestTransform* transform = add(TestTransform::create(), u"Transform");
        TestRenderer* renderer = add(TestRenderer::create(), u"Renderer");
        ASSERT_EQ(S_OK, graph->ConnectDirect(pinOf(source->base(), u"Out"),
                                             pinOf(transform->base(), u"In"), nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(pinOf(transform->base(), u"Out"),
                                             pinOf(renderer->base(), u"In"), nullptr));
    }

    // Saves the fixture's graph to a memory stream and copies the stream out. Passing TRUE to Save
    // also clears the graph's dirty flag, which the first test relies on.
    std::vector<BYTE> saved() {
        IPersistStream* persist = as<IPersistStream>(IID_IPersistStream);
        IStream* stream = nullptr;
        // TRUE makes the stream own its memory block, so the Release below frees it. The bytes
        // must be copied out before that.
        EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
        EXPECT_EQ(S_OK, persist->Save(stream, TRUE));
        // STATFLAG_NONAME leaves the name out of the result, so there is no string to free.
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
        // Save leaves the stream position behind the last byte written; without going back to the
        // start, Read would return nothing.
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
        stream->Release();
        return bytes;
    }

    // Returns the result of Load unchanged, so callers can test for particular failures. An empty
    // vector gives an empty stream. The caller keeps its reference to the target.
    static HRESULT loadInto(IGraphBuilder* target, const std::vector<BYTE>& bytes) {
        IPersistStream* persist = nullptr;
        target->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
        IStream* stream = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        HRESULT hr = persist->Load(stream);
        stream->Release();
        persist->Release();
        return hr;
    }

    // The caller owns the returned reference and must release it.
    static IGraphBuilder* newGraph() {
        IGraphBuilder* g = nullptr;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&g));
        return g;
    }

    // Returns a borrowed pointer: the reference from FindFilterByName is dropped at once, and the
    // graph's own reference keeps the filter alive while it stays in the graph. An unknown name
    // gives null.
    static IBaseFilter* find(IGraphBuilder* g, const WCHAR* name) {
        IBaseFilter* f = nullptr;
        g->FindFilterByName(name, &f);
        if (f) f->Release();
        return f;
    }

    // The loaded graph has the same filters, connections and source state.
    static void expectChain(IGraphBuilder* g) {
        IBaseFilter* source = find(g, u"Source");
        IBaseFilter* transform = find(g, u"Transform");
        IBaseFilter* renderer = find(g, u"Renderer");
        // The checks below dereference all three filters, so a missing one has to end the function
        // here.
        ASSERT_TRUE(source && transform && renderer);
        EXPECT_TRUE(IsEqualGUID(CLSID_TestSource, classOf(source)));
        EXPECT_TRUE(IsEqualGUID(CLSID_TestTransform, classOf(transform)));
        EXPECT_TRUE(IsEqualGUID(CLSID_TestRenderer, classOf(renderer)));
        EXPECT_EQ(transform, peerFilter(pinOf(source, u"Out")));
        EXPECT_EQ(renderer, peerFilter(pinOf(transform, u"Out")));
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(S_OK, pinOf(renderer, u"In")->ConnectionMediaType(&type));
        EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB32, type.subtype));
        // ConnectionMediaType hands the format block to the caller, who must free it with
        // CoTaskMemFree.
        if (type.pbFormat) CoTaskMemFree(type.pbFormat);
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(S_OK, g->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
        LONGLONG duration = 0;
        EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
        EXPECT_EQ(7 * kFrameTime, duration);  // the source's own persisted state
        seeking->Release();
    }
};

TEST_F(FileTest, SavedGraphLoadsWithTheSameFiltersAndConnections) {
    buildChain();
    IPersistStream* persist = as<IPersistStream>(IID_IPersistStream);
    // S_OK means there are unsaved changes and S_FALSE means there are none. This has to be asked
    // before saved(), which clears the flag.
    EXPECT_EQ(S_OK, persist->IsDirty());
    std::vector<BYTE> bytes = saved();
    EXPECT_EQ(S_FALSE, persist->IsDirty());
    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, persist->GetSizeMax(&size));
    // The size reported is held to the exact number of bytes written, not merely to an upper
    // bound.
    EXPECT_EQ(bytes.size(), size.QuadPart);

    IGraphBuilder* loaded = newGraph();
    ASSERT_EQ(S_OK, loadInto(loaded, bytes));
    expectChain(loaded);
    // The loaded graph plays.
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    loaded->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    loaded->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    // Run can succeed with a code other than S_OK while the change of state is still under way,
    // hence SUCCEEDED.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    control->Stop();
    control->Release();
    events->Release();
    // Loading again replaces what the graph held.
    ASSERT_EQ(S_OK, loadInto(loaded, bytes));
    expectChain(loaded);
    loaded->Release();
}

TEST_F(FileTest, DamagedRecordsFailAndLeaveTheGraphEmpty) {
    buildChain();
    std::vector<BYTE> good = saved();
    std::vector<std::vector<BYTE>> damaged;
    // The order of these entries matters: the index is printed as the case number, and damaged[3]
    // is used by index at the end of the test. Entry 0 is the empty record and entries 1 to 5 are
    // the cuts.
    damaged.push_back({});
    // A cut at 8 ends just before the filter count, and a cut at 20 falls inside the first
    // filter's class id, which takes bytes 12 to 27. The last cut loses a single byte.
    for (size_t cut : {size_t(3), size_t(8), size_t(20), good.size() / 2, good.size() - 1})
        damaged.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    // Counts and lengths made huge, one field at a time.
    for (size_t at :
         {size_t(8), size_t(28), size_t(44)}) {  // filter count, name length, state length
        std::vector<BYTE> b = good;
        // The fields are little-endian, so the byte at offset 3 is the highest: a filter count of
        // 3 becomes 0x7F000003. Offset 44 holds the state length only because the first name,
        // "Source", takes 12 bytes after its length at 28. Renaming that filter moves the field.
        b[at + 3] = 0x7F;
        damaged.push_back(b);
    }
    std::vector<BYTE> badMagic = good;
    badMagic[0] = 'X';
    damaged.push_back(badMagic);
    std::vector<BYTE> badVersion = good;
    badVersion[4] = 9;
    damaged.push_back(badVersion);
    std::vector<BYTE> unknownClass = good;
    // Flipping the bits of one byte gives a class id that cannot be created, while the layout of
    // the record stays valid.
    unknownClass[12] ^= 0xFF;  // the first filter's class id
    damaged.push_back(unknownClass);

    // Each record gets a fresh graph, so filters left by one case cannot show up in another. Only
    // failure in general is required here; exact codes are checked after the loop.
    for (size_t i = 0; i < damaged.size(); ++i) {
        IGraphBuilder* g = newGraph();
        EXPECT_TRUE(FAILED(loadInto(g, damaged[i]))) << "case " << i;
        IEnumFilters* e = nullptr;
        g->EnumFilters(&e);
        IBaseFilter* f = nullptr;
        // S_FALSE for a request of one filter means the enumeration is empty, so f receives
        // nothing that needs releasing.
        EXPECT_EQ(S_FALSE, e->Next(1, &f, nullptr)) << "case " << i;
        e->Release();
        g->Release();
    }
    // One graph takes three failing loads in a row, so each has to report its own error whatever
    // came before it.
    IGraphBuilder* g = newGraph();
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, loadInto(g, badMagic));
    EXPECT_EQ(VFW_E_INVALID_FILE_VERSION, loadInto(g, badVersion));
    // Entry 3 is the record cut at 20 bytes. Being too short counts as a format error, the same as
    // a wrong first byte.
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, loadInto(g, damaged[3]));
    g->Release();
}

TEST_F(FileTest, RenderFileOfAStorageFileLoadsItsGraph) {
    ScratchFolder folder;
    buildChain();
    std::vector<BYTE> bytes = saved();
    std::string path = folder.path() + "/saved.grf";
    // Each char is widened on its own, which is right for ASCII only. The folder pattern and the
    // file names used here are ASCII.
    std::u16string wide(path.begin(), path.end());
    IStorage* storage = nullptr;
    ASSERT_EQ(S_OK,
              StgCreateDocfile(wide.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               &storage));
    IStream* stream = nullptr;
    // RenderFile finds the graph under this stream name; the second half of the test shows that a
    // storage file lacking it is refused.
    ASSERT_EQ(S_OK, storage->CreateStream(u"ActiveMovieGraph",
                                          STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                          &stream));
    IPersistStream* persist = as<IPersistStream>(IID_IPersistStream);
    ASSERT_EQ(S_OK, persist->Save(stream, TRUE));
    // The stream is released before the commit, and the storage before RenderFile, because the
    // file was opened with STGM_SHARE_EXCLUSIVE and must be closed before it can be opened again.
    stream->Release();
    ASSERT_EQ(S_OK, storage->Commit(0));
    storage->Release();

    IGraphBuilder* loaded = newGraph();
    ASSERT_EQ(S_OK, loaded->RenderFile(wide.c_str(), nullptr));
    expectChain(loaded);
    loaded->Release();

    // A storage file without the graph's stream.
    std::string empty = folder.path() + "/empty.grf";
    std::u16string emptyWide(empty.begin(), empty.end());
    ASSERT_EQ(S_OK,
              StgCreateDocfile(emptyWide.c_str(),
                               STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage));
    storage->Commit(0);
    storage->Release();
    loaded = newGraph();
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, loaded->RenderFile(emptyWide.c_str(), nullptr));
    loaded->Release();
}

// ---- source filters chosen by content -----------------------------------------------------

// {5E1F0A01-7C2B-4D3E-9A10-00000000B001}: a subtype of the tests' own.
DEFINE_GUID(MEDIASUBTYPE_TestStream, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xB0, 0x01);
// Differs from the subtype above only in its last byte. No class is registered under it, so a file
// type that names it leads to a source that cannot be created.
DEFINE_GUID(CLSID_NoSuchSource, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xB0, 0x02);

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so a caller can open it at once.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Adds two file types to the fixture, one written straight to the registry and one through
// HostDshowAddFileType, so that the content of a file decides which source class the graph tries.
class SourceTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        // "KRTS" at offset 4 opens with the test source; "NOPE" with a class nobody made.
        HKEY key = nullptr;
        // The last part of the key is MEDIASUBTYPE_TestStream spelled out as text. It must match
        // that definition and the key deleted in TearDown.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT,
                                               "Media "
                                               "Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{"
                                               "5E1F0A01-7C2B-4D3E-9A10-00000000B001}",
                                               &key));
        // The fields are offset, length, mask and value: four bytes at offset 4 must equal 4B 52
        // 54 53, the ASCII codes of K, R, T and S. The mask is left empty.
        const char check[] = "4,4,,4B525453";
        const char source[] = "{5E1F0A01-7C2B-4D3E-9A10-00000000A001}";
        // sizeof counts the terminating null, which the data of a REG_SZ value should include.
        RegSetValueExA(key, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(check), sizeof check);
        RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(source),
                       sizeof source);
        RegCloseKey(key);
        HostDshowAddFileType(MEDIASUBTYPE_TestStream, "0,4,FFFFFFFF,4E4F5045", CLSID_NoSuchSource);
    }
    void TearDown() override {
        RegDeleteKeyA(
            HKEY_CLASSES_ROOT,
            "Media "
            "Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{5E1F0A01-7C2B-4D3E-9A10-00000000B001}");
        FileTest::TearDown();
    }
    std::u16string file(const std::string& name, const std::string& bytes) {
        std::string path = folder.path() + "/" + name;
        writeFile(path, bytes);
        return std::u16string(path.begin(), path.end());
    }
    // Destroyed after TearDown has released the graph, so the files outlive the filters that
    // opened them.
    ScratchFolder folder;
};

TEST_F(SourceTest, TheFilesFirstBytesChooseTheSource) {
    // The four dots are filler that puts KRTS at offset 4, where the registered check looks.
    std::u16string path = file("movie.bin", std::string("....KRTS and the rest"));
    IBaseFilter* source = nullptr;
    ASSERT_EQ(S_OK, graph->AddSourceFilter(path.c_str(), u"Mine", &source));
    EXPECT_TRUE(IsEqualGUID(CLSID_TestSource, classOf(source)));
    IBaseFilter* named = nullptr;
    ASSERT_EQ(S_OK, graph->FindFilterByName(u"Mine", &named));
    EXPECT_EQ(source, named);
    named->Release();
    // The downcast relies on the class id checked above, and gives access to what the source
    // recorded when it was loaded.
    auto* test = static_cast<TestSource*>(source);
    EXPECT_EQ(path, test->loadedFile);
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_TestStream, test->loadedSubtype));
    source->Release();
}

TEST_F(SourceTest, RenderFileBuildsThePlayback) {
    // False marks the pin as an input. With this registration the graph can find a renderer by
    // itself; the fixture unregisters it at the end.
    registerFilter(CLSID_TestRenderer, u"Renderer", MERIT_NORMAL, {{false, MEDIASUBTYPE_RGB32}});
    std::u16string path = file("movie.bin", std::string("....KRTS"));
    ASSERT_EQ(S_OK, graph->RenderFile(path.c_str(), nullptr));
    std::vector<IBaseFilter*> filters = filtersInGraph();
    // Two filters means the renderer was joined straight to the source. The next line expects the
    // source to be enumerated first.
    ASSERT_EQ(2u, filters.size());
    EXPECT_TRUE(IsEqualGUID(CLSID_TestRenderer, classOf(peerFilter(pinOf(filters[0], u"Out")))));
}

TEST_F(SourceTest, FilesThatCannotBeOpenedOrRenderedFailCleanly) {
    // Nothing renders the source's stream.
    std::u16string path = file("movie.bin", std::string("....KRTS"));
    // Unlike the test before, no renderer is registered, so the source opens but its stream has
    // nowhere to go. The source must be taken out of the graph again.
    EXPECT_EQ(VFW_E_UNSUPPORTED_STREAM, graph->RenderFile(path.c_str(), nullptr));
    EXPECT_TRUE(filtersInGraph().empty());
    // The chosen source class is not there.
    IBaseFilter* f = nullptr;
    std::u16string nope = file("nope.bin", std::string("NOPE...."));
    EXPECT_EQ(VFW_E_CANNOT_LOAD_SOURCE_FILTER, graph->AddSourceFilter(nope.c_str(), nullptr, &f));
    EXPECT_EQ(nullptr, f);
    std::u16string missing = u"/nonexistent/folder/movie.avi";
    HRESULT hr = graph->AddSourceFilter(missing.c_str(), nullptr, &f);
    // The folder is missing as well as the file, so either code is a fair answer.
    EXPECT_TRUE(hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
                hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << std::hex << hr;
    EXPECT_TRUE(filtersInGraph().empty());
}

}  // namespace
