// The library's class object: the graph extension made through DllGetClassObject, aggregated in
// an outer object that stands in for a filter graph.
#include <gtest/gtest.h>
#include <host/objbase.h>
#include <krvid10n.h>

#include <atomic>
#include <thread>
#include <vector>

extern "C" HRESULT classObjectFromC(void** object);

namespace {

DEFINE_GUID(CLSID_GraphExtension, 0x3B7D4C61, 0xA91E, 0x4F08, 0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B,
            0x7D, 0x43);
DEFINE_GUID(IID_IKoraMovie, 0x3B7D4C62, 0xA91E, 0x4F08, 0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B, 0x7D,
            0x43);
// The filter graph's interfaces the extension asks its outer object for, in the order it asks.
DEFINE_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7,
            0x70);
DEFINE_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7,
            0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7,
            0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
            0xa7, 0x70);
DEFINE_GUID(CLSID_Unknown, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77,
            0x77);

constexpr HRESULT needOwner = static_cast<HRESULT>(0x80040202L);

// Stands in for a filter graph: answers for the interfaces it is given, each by itself, and
// records what it was asked.
class FakeGraph final : public IUnknown {
  public:
    explicit FakeGraph(std::vector<GUID> answers) : answers_(std::move(answers)) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        asked.push_back(riid);
        bool answers = IsEqualIID(riid, IID_IUnknown);
        for (const GUID& iid : answers_) answers = answers || IsEqualIID(riid, iid);
        if (!answers) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    std::atomic<ULONG> refs{1};
    std::vector<GUID> asked;

  private:
    std::vector<GUID> answers_;
};

const std::vector<GUID> allFour = {IID_IGraphBuilder, IID_IMediaControl, IID_IMediaEvent,
                                   IID_IMediaPosition};

IClassFactory* factory() {
    IClassFactory* f = nullptr;
    EXPECT_EQ(
        DllGetClassObject(CLSID_GraphExtension, IID_IClassFactory, reinterpret_cast<void**>(&f)),
        S_OK);
    return f;
}

TEST(ClassObject, OnlyTheGraphExtensionIsServed) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(CLSID_Unknown, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // A null out pointer is refused first, whatever the class.
    EXPECT_EQ(DllGetClassObject(CLSID_Unknown, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(DllGetClassObject(CLSID_GraphExtension, IID_IClassFactory, nullptr), E_POINTER);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(CLSID_GraphExtension, IID_IKoraMovie, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // The same call from C, which passes the identifiers by pointer.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(classObjectFromC(&object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST(ClassObject, TheExtensionExistsOnlyAggregated) {
    IClassFactory* f = factory();
    ASSERT_NE(f, nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, &object), needOwner);
    EXPECT_EQ(object, nullptr);
    FakeGraph graph(allFour);
    EXPECT_EQ(f->CreateInstance(&graph, IID_IKoraMovie, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(f->CreateInstance(&graph, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_TRUE(graph.asked.empty());
    f->Release();
    // The refused objects are gone.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassObject, AggregatedWithoutACountedReferenceOnTheOuterObject) {
    IClassFactory* f = factory();
    ASSERT_NE(f, nullptr);
    FakeGraph graph(allFour);
    IUnknown* inner = nullptr;
    ASSERT_EQ(f->CreateInstance(&graph, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    f->Release();
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(graph.asked.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(IsEqualIID(graph.asked[i], allFour[i])) << i;
    EXPECT_EQ(graph.refs.load(), 1u);

    // The inner IUnknown is the object's own identity, counted on the object.
    IUnknown* again = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, inner);
    EXPECT_EQ(graph.refs.load(), 1u);
    again->Release();
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(inner->QueryInterface(CLSID_Unknown, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(graph.refs.load(), 1u);
}

TEST(ClassObject, AnOuterObjectWithoutAGraphInterfaceFailsAtTheFirstMissingOne) {
    IClassFactory* f = factory();
    ASSERT_NE(f, nullptr);
    FakeGraph graph({IID_IGraphBuilder, IID_IMediaControl, IID_IMediaPosition});
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(&graph, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(graph.asked.size(), 3u) << "asked on after the first failure";
    EXPECT_TRUE(IsEqualIID(graph.asked[2], IID_IMediaEvent));
    EXPECT_EQ(graph.refs.load(), 1u);
    f->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassObject, ServerLocksAndFactoriesKeepTheLibrary) {
    IClassFactory* f = factory();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a held factory may still be called";
    ASSERT_EQ(f->LockServer(TRUE), S_OK);
    f->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    f = factory();
    ASSERT_EQ(f->LockServer(FALSE), S_OK);
    ASSERT_EQ(f->LockServer(FALSE), S_OK);  // one unlock too many is ignored
    f->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    f = factory();
    ASSERT_EQ(f->LockServer(TRUE), S_OK);
    f->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the extra unlock was counted";
    f = factory();
    f->LockServer(FALSE);
    f->Release();
}

// Objects made and released on several threads while others ask whether the library can go and
// rewrite its keys.
TEST(ClassObject, ManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        while (!stop) {
            DllCanUnloadNow();
            if (FAILED(DllRegisterServer())) ++failures;
        }
    });
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t) {
        makers.emplace_back([&] {
            FakeGraph graph(allFour);
            for (int i = 0; i < 200; ++i) {
                IUnknown* inner = nullptr;
                if (CoCreateInstance(CLSID_GraphExtension, &graph, CLSCTX_INPROC_SERVER,
                                     IID_IUnknown, reinterpret_cast<void**>(&inner)) != S_OK) {
                    ++failures;
                    continue;
                }
                inner->Release();
            }
        });
    }
    for (auto& maker : makers) maker.join();
    stop = true;
    asker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// COM finds the class through the keys the library wrote at load, by its module path.
TEST(ClassObject, CreatedThroughTheRegistry) {
    FakeGraph graph(allFour);
    IUnknown* inner = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_GraphExtension, &graph, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              S_OK);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(graph.asked.size(), 4u);
    EXPECT_EQ(graph.refs.load(), 1u);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_GraphExtension, &graph, CLSCTX_INPROC_SERVER, IID_IKoraMovie,
                               &object),
              CLASS_E_NOAGGREGATION);
    // Not unloaded while its object lives; afterwards it may be freed (it stays, being linked).
    CoFreeUnusedLibraries();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    inner->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // Without the keys COM cannot find the class.
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(
        CoCreateInstance(CLSID_GraphExtension, &graph, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(DllRegisterServer(), S_OK);
}

}  // namespace
