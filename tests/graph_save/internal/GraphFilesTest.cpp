// The save's temporary graph files, the reopening of a handle from one, and the paths of the
// save that end before a transcoding graph exists: the movie is kept and no graph file stays.
#include <gtest/gtest.h>
#include <host/comclass.h>
#include <host/dshow.h>
#include <host/objbase.h>
#include <host/storage.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "../../host/vfw/VfwTestSupport.h"
#include "TestMovie.h"
#include "graph/GraphFiles.h"
#include "graph/ReopenFromGraphFile.h"
#include "graph/SaveGraphMovie.h"

namespace {

// Each byte becomes one UTF-16 unit with no decoding, which is right for ASCII only, so the paths
// a test builds must stay ASCII.
std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// The reverse of wide: every unit is cut to its low byte, up to the closing zero. w must point to
// a terminated string.
std::string narrow(const WCHAR* w) {
    std::string s;
    for (; *w; ++w) s.push_back(static_cast<char>(*w));
    return s;
}

// Two folders are kept apart: temp is where TMPDIR points, files holds the movies and the saved
// output. So whatever graphFiles() finds in temp was put there by the code under test.
class GraphFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // The graph files go to the temporary folder: this test's own.
        const char* old = getenv("TMPDIR");
        // The string is copied before setenv below, because the pointer from getenv need not
        // survive a change of the variable.
        if (old) oldTmp = old;
        setenv("TMPDIR", (temp.path() + "/").c_str(), 1);
        movie = files / "movie.avi";
        testmovie::MovieShape shape;
        // Five frames is the length the reopening test expects when lengths are counted in frames.
        shape.frames = 5;
        ASSERT_TRUE(testmovie::write(movie, shape));
    }
    void TearDown() override {
        // COM objects must be gone before CoUninitialize, so the handle is freed first. The flag
        // is tested because a failed reopening leaves the handle closed already.
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
        CoUninitialize();
    }
    // Bare file names without the folder, in a set, since a directory is listed in no fixed order.
    std::set<std::string> graphFiles() {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp.path()))
            names.insert(e.path().filename().string());
        return names;
    }
    // A graph-mode handle on a graph of the movie's file source connected to the AVI splitter,
    // built by hand so that it needs no decoder or renderer.
    void openGraph(const std::string& file) {
        K_MMInit(&handle);
        IGraphBuilder* graph = nullptr;
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        // The reference from CoCreateInstance passes to the handle, so graph is not released here.
        // The two interfaces asked for next are held by the handle in the same way.
        handle.graphBuilder = graph;
        graph->QueryInterface(IID_IMediaControl, &handle.mediaControl);
        graph->QueryInterface(IID_IVideoWindow, &handle.videoWindow);
        IBaseFilter* source = nullptr;
        ASSERT_EQ(graph->AddSourceFilter(wide(file).c_str(), u"Source", &source), S_OK);
        IUnknown* persist = nullptr;
        // Only the answer matters, so the reference is given back at once. Without IPersistStream
        // a saved graph cannot name the source's file, and the tests that load one are skipped.
        sourcePersists = SUCCEEDED(
            source->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
        if (persist) persist->Release();
        IBaseFilter* splitter = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(&splitter)),
                  S_OK);
        ASSERT_EQ(graph->AddFilter(splitter, u"Splitter"), S_OK);
        IPin* out = nullptr;
        IPin* in = nullptr;
        ASSERT_EQ(source->FindPin(u"Output", &out), S_OK);
        IEnumPins* pins = nullptr;
        // The first pin listed is taken to be the splitter's input; were it an output,
        // ConnectDirect would refuse the pair.
        ASSERT_EQ(splitter->EnumPins(&pins), S_OK);
        ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
        pins->Release();
        // ConnectDirect puts no filter in between, so the graph holds exactly the two filters
        // added above. EXPECT rather than ASSERT lets the releases below run after a failure.
        EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
        // The graph holds its own references on filters added to it, so these local ones can go.
        source->Release();
        splitter->Release();
        handle.mode = 0;
        // Set last, once the graph is whole, because TearDown frees the handle only when this flag
        // is on.
        handle.flags |= MH_OPEN;
    }
    IGraphBuilder* graph() { return static_cast<IGraphBuilder*>(handle.graphBuilder); }
    // Gives -1 when the graph cannot be enumerated, which no real count can equal. Each filter
    // handed out carries a reference and is released after counting.
    int filterCount(IGraphBuilder* g) {
        IEnumFilters* e = nullptr;
        if (FAILED(g->EnumFilters(&e))) return -1;
        int n = 0;
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            ++n;
            f->Release();
        }
        e->Release();
        return n;
    }

    vfwtest::ScratchFolder temp, files;
    bool sourcePersists = false;  // a graph file then opens the source's file again
    std::string oldTmp, movie;
    MovieHandle handle{};
};

TEST_F(GraphFilesTest, AGraphFileHoldsTheGraphAndGoesWhenDeleted) {
    openGraph(movie);
    if (!sourcePersists) GTEST_SKIP() << "the file source does not save its file";
    const int filters = filterCount(graph());
    ASSERT_EQ(filters, 2);
    kmm::GraphFileName name = kmm::SaveGraphToTempFile(graph());
    ASSERT_TRUE(name);
    const std::string path = narrow(name.get());
    const std::string base = std::filesystem::path(path).filename().string();
    EXPECT_EQ(base.substr(0, 2), "K_");
    EXPECT_EQ(base.substr(base.size() - 4), ".GRF");
    // Comparing the whole set also catches a second file left beside the graph file.
    EXPECT_EQ(graphFiles(), std::set<std::string>{base}) << "the placeholder is gone";
    // S_FALSE is the answer for a file that is not a compound file and counts as success, so the
    // result is compared with S_OK itself.
    EXPECT_EQ(StgIsStorageFile(name.get()), S_OK);

    IGraphBuilder* fresh = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&fresh)),
              S_OK);
    // For a saved graph RenderFile loads the filters in it instead of building a playback chain,
    // so the new graph must again have two filters and no renderer.
    EXPECT_EQ(fresh->RenderFile(name.get(), nullptr), S_OK);
    EXPECT_EQ(filterCount(fresh), filters);
    fresh->Release();

    kmm::DeleteTempFile(name.get());
    EXPECT_TRUE(graphFiles().empty());
}

TEST_F(GraphFilesTest, ReopeningGivesANewGraphOfTheSameMovie) {
    openGraph(movie);
    if (!sourcePersists) GTEST_SKIP() << "the file source does not save its file";
    const int filters = filterCount(graph());
    // The length the reopened handle must give: frames when a renderer tells the video's size,
    // milliseconds otherwise.
    IMediaSeeking* seeking = nullptr;
    // The duration is read now because the reopening replaces the graph that answers for it.
    ASSERT_EQ(graph()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG duration = 0;
    seeking->GetDuration(&duration);
    seeking->Release();
    kmm::GraphFileName name = kmm::SaveGraphToTempFile(graph());
    ASSERT_TRUE(name);
    ASSERT_EQ(kmm::ReopenFromGraphFile(&handle, name.get()), RC_OK);
    // The whole word is compared, so any other flag left on fails the test too.
    EXPECT_EQ(handle.flags, static_cast<uint32_t>(MH_OPEN));
    EXPECT_EQ(handle.mode, 0);
    EXPECT_NE(handle.graphBuilder, nullptr);
    EXPECT_NE(handle.mediaControl, nullptr);
    EXPECT_NE(handle.videoWindow, nullptr);
    EXPECT_EQ(filterCount(graph()), filters);
    // The duration is in units of 100 ns, and 10000 of them make a millisecond: 2,000,000 would
    // give a length of 200.
    if (handle.width != 0)
        EXPECT_EQ(handle.length, 5);  // five frames
    else
        EXPECT_EQ(handle.length, duration / 10000);
    kmm::DeleteTempFile(name.get());
}

TEST_F(GraphFilesTest, AFileThatIsNoGraphLeavesTheHandleClosedAndEmpty) {
    openGraph(movie);
    // No file of this name is ever created, so the failure comes from a path that cannot be
    // opened.
    const std::u16string notAGraph = wide(temp.path() + "/nothing.GRF");
    EXPECT_EQ(kmm::ReopenFromGraphFile(&handle, notAGraph.c_str()), RC_FAIL);
    // A failed reopening does not bring the old graph back: the handle was open before the call
    // and is closed after it.
    EXPECT_EQ(handle.flags & MH_OPEN, 0u);
    EXPECT_EQ(handle.graphBuilder, nullptr);
    EXPECT_EQ(handle.mediaControl, nullptr);
    EXPECT_EQ(handle.videoWindow, nullptr);
}

// An object that is no filter graph: it cannot save itself.
struct NotAGraph : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on the test's stack: Release must never delete
    // it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

TEST_F(GraphFilesTest, AGraphThatCannotSaveItselfIsNotSaved) {
    NotAGraph object;
    // A separate handle, because TearDown would pass the fixture's own to K_MMFree, and this graph
    // pointer is no real graph.
    MovieHandle h{};
    K_MMInit(&h);
    h.graphBuilder = &object;
    h.flags = MH_OPEN;
    const std::u16string out = wide(files / "out.avi");
    EXPECT_EQ(kmm::SaveGraphMovie(out.c_str(), &h, nullptr, nullptr), RC_FILE_WRITE);
    EXPECT_EQ(h.graphBuilder, &object) << "the movie is untouched";
    EXPECT_EQ(h.flags, static_cast<uint32_t>(MH_OPEN));
    EXPECT_TRUE(graphFiles().empty());
}

// The host's capture graph builder replaced, for one test, by a class that cannot be made.
class WithoutCaptureGraphBuilder {
  public:
    // The present creator is fetched in the initialiser, before the body puts the failing one in
    // its place.
    WithoutCaptureGraphBuilder() : real_(HostComFindClass(CLSID_CaptureGraphBuilder)) {
        HostComAddClass(CLSID_CaptureGraphBuilder, [](IUnknown*, REFIID, void** out) -> HRESULT {
            *out = nullptr;
            return REGDB_E_CLASSNOTREG;
        });
    }
    // Runs also when an ASSERT leaves the test early, so later tests in the same process get the
    // real class back.
    ~WithoutCaptureGraphBuilder() {
        if (real_) HostComAddClass(CLSID_CaptureGraphBuilder, real_);
    }

  private:
    HostClassCreate real_;
};

TEST_F(GraphFilesTest, WithoutACaptureGraphBuilderTheMovieStaysAsItIs) {
    WithoutCaptureGraphBuilder missing;
    IUnknown* builder = nullptr;
    // Shows that the replacement took effect; otherwise the RC_FAIL below could have another
    // cause.
    ASSERT_FALSE(
        SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, reinterpret_cast<void**>(&builder))));
    openGraph(movie);
    // Kept only to compare addresses: the handle must hold the very same graph, and the filter
    // count shows that the attempt left no filter in it.
    void* before = handle.graphBuilder;
    const int filters = filterCount(graph());
    const std::u16string out = wide(files / "out.avi");
    EXPECT_EQ(kmm::SaveGraphMovie(out.c_str(), &handle, nullptr, nullptr), RC_FAIL);
    EXPECT_EQ(handle.graphBuilder, before);
    EXPECT_EQ(filterCount(graph()), filters);
    EXPECT_TRUE(graphFiles().empty());
}

TEST_F(GraphFilesTest, AMovieWhoseFileWasDeletedIsRefusedAndKept) {
    const std::string doomed = files / "doomed.avi";
    std::filesystem::copy_file(movie, doomed);
    openGraph(doomed);
    void* before = handle.graphBuilder;
    // The file goes only after the graph is built, so the handle is open while the path it came
    // from no longer exists.
    std::filesystem::remove(doomed);
    EXPECT_EQ(K_MMSaveFile((files / "out.avi").c_str(), &handle, MM_FILE_AVI, nullptr, nullptr),
              RC_FILE_READ);
    EXPECT_EQ(handle.graphBuilder, before);
    EXPECT_TRUE(handle.flags & MH_OPEN);
    EXPECT_TRUE(graphFiles().empty());
    // The refusal must come before the output is created, so not even an empty file may be there.
    EXPECT_FALSE(std::filesystem::exists(files / "out.avi"));
}

}  // namespace
