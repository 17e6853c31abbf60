// RenderFileAndRun on the real filter graph, over a source and a renderer of the tests' own that
// play ten frames: the file is rendered, played to its end and the graph stopped.
#include <gtest/gtest.h>
#include <host/objbase.h>
#include <host/registry.h>
#include <krvid10n.h>
#include <krvid10n_graph.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GraphTestFilters.h"

namespace {

// The test source opens files with "KRTS" at offset 4.
const char* const fileTypeKey =
    "Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{5E1F0A01-7C2B-4D3E-9A10-00000000B001}";

// Sets up COM, a graph with its extension, and the registry entries that lead the graph to the
// test source and renderer. The entries outlast the graph, so TearDown has to remove them for the
// next test to start from the same state.
class PlayingGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        // S_FALSE, for a thread already initialised, counts as success too and must also be
        // balanced by CoUninitialize, so the flag records any success.
        initialised = SUCCEEDED(CoInitialize(nullptr));
        ASSERT_TRUE(initialised);
        addTestClasses();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        // The extension is asked of the graph rather than created here, so the tests go through
        // the graph's own way of finding and aggregating it.
        ASSERT_EQ(graph->QueryInterface(IID_IKoraMovie, reinterpret_cast<void**>(&kora)), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)),
                  S_OK);
        // The renderer takes the source's RGB32 video.
        REGPINTYPES types{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
        REGFILTERPINS2 pin{};
        pin.nMediaTypes = 1;
        pin.lpMediaType = &types;
        REGFILTER2 data{};
        // Version 2 tells the mapper to read the cPins2 and rgPins2 members of the structure's
        // union, which are filled in below.
        data.dwVersion = 2;
        // The graph passes over filters with a merit of MERIT_DO_NOT_USE or less when it looks for
        // one to connect, so the renderer needs a higher one to be found.
        data.dwMerit = MERIT_NORMAL;
        data.cPins2 = 1;
        data.rgPins2 = &pin;
        ASSERT_EQ(mapper->RegisterFilter(CLSID_TestRenderer, u"Renderer", nullptr, nullptr, nullptr,
                                         &data),
                  S_OK);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, fileTypeKey, &key), ERROR_SUCCESS);
        // Offset, length, mask and value: 4 bytes at offset 4, no mask, and 4B 52 54 53, which are
        // the letters KRTS. The files that movieFile writes must keep matching this.
        const char check[] = "4,4,,4B525453";
        const char source[] = "{5E1F0A01-7C2B-4D3E-9A10-00000000A001}";
        // Both sizes come from arrays, so they include the terminating zero that a REG_SZ value
        // should carry.
        RegSetValueExA(key, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(check), sizeof check);
        RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(source),
                       sizeof source);
        RegCloseKey(key);
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters. folder is set only once the directory exists.
        char pattern[] = "/tmp/kmm-graph-ext-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    // Also runs when an ASSERT ended SetUp early, hence the tests for null and for an empty
    // folder. The interfaces are released before CoUninitialize, after which they could no longer
    // be used.
    void TearDown() override {
        if (kora) kora->Release();
        if (graph) graph->Release();
        if (mapper) {
            mapper->UnregisterFilter(nullptr, nullptr, CLSID_TestRenderer);
            mapper->Release();
        }
        RegDeleteKeyA(HKEY_CLASSES_ROOT, fileTypeKey);
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        if (initialised) CoUninitialize();
    }

    // Four filler bytes put KRTS at offset 4, where the registered check looks. The stream is a
    // temporary, so the file is written and closed before its name is returned. Widening the path
    // byte by byte is right only for ASCII names.
    std::u16string movieFile(const std::string& name) {
        std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << "....KRTS";
        return std::u16string(path.begin(), path.end());
    }

    // The pointers returned carry no reference, so they are good only while their filters stay in
    // the graph. A failed enumeration gives an empty list.
    std::vector<IBaseFilter*> filters() {
        std::vector<IBaseFilter*> all;
        IEnumFilters* e = nullptr;
        if (FAILED(kora->EnumFilters(&e))) return all;
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            all.push_back(f);
            f->Release();  // the graph keeps it
        }
        e->Release();
        return all;
    }

    // The class id is what justifies the static_cast. It starts as GUID_NULL, so a filter whose
    // GetClassID fails without writing one is passed over.
    TestRenderer* renderer() {
        for (IBaseFilter* f : filters()) {
            CLSID id = GUID_NULL;
            f->GetClassID(&id);
            if (IsEqualGUID(id, CLSID_TestRenderer)) return static_cast<TestRenderer*>(f);
        }
        return nullptr;
    }

    bool initialised = false;
    IGraphBuilder* graph = nullptr;
    IKoraMovie* kora = nullptr;
    IFilterMapper2* mapper = nullptr;
    std::string folder;
};

TEST_F(PlayingGraph, RenderFileAndRunPlaysTheFileToItsEndAndStops) {
    ASSERT_EQ(kora->RenderFileAndRun(movieFile("first.bin").c_str()), S_OK);
    // -1 is none of the filter states, so the comparison below can pass only if GetState wrote a
    // value.
    OAFilterState state = -1;
    ASSERT_TRUE(SUCCEEDED(kora->GetState(0, &state)));
    EXPECT_EQ(state, State_Stopped);
    TestRenderer* renderer = this->renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->endOfStreams(), 1) << "the run ended at the end of the stream";
    EXPECT_EQ(filters().size(), 2u);
}

// A second file into a graph that played one: the old connections are broken, the renderer left
// over takes the new source, the old source goes, and the new chain plays.
TEST_F(PlayingGraph, ASecondFileLeavesOnlyItsOwnChainAndPlays) {
    ASSERT_EQ(kora->RenderFileAndRun(movieFile("first.bin").c_str()), S_OK);
    // Kept to compare addresses only: the old source may be destroyed by the second run, so
    // nothing may be called through these pointers afterwards.
    std::vector<IBaseFilter*> before = filters();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(kora->RenderFileAndRun(movieFile("second.bin").c_str()), S_OK);
    std::vector<IBaseFilter*> after = filters();
    ASSERT_EQ(after.size(), 2u);
    TestRenderer* renderer = this->renderer();
    ASSERT_NE(renderer, nullptr);
    // One end of stream from each run, 1 + 1, which also shows that this is the first run's
    // renderer and not a new one with a count of its own.
    EXPECT_EQ(renderer->endOfStreams(), 2) << "the left-over renderer played both files";
    // The source is a new one, loaded from the second file.
    for (IBaseFilter* f : after) {
        // Of the two filters one is the renderer, so the one left must be the source, and the cast
        // below relies on that.
        if (f == renderer) continue;
        EXPECT_TRUE(f != before[0] && f != before[1]) << "the old source stayed";
        auto* source = static_cast<TestSource*>(f);
        EXPECT_NE(source->loadedFile.find(u"second.bin"), std::u16string::npos);
    }
}

}  // namespace
