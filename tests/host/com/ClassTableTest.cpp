// The host's own class table behind CoCreateInstance.
#include <gtest/gtest.h>
#include <host/comclass.h>

#include <atomic>

namespace {

// Puts a small class in the host's class table and creates it through CoCreateInstance, checking
// what comes back, what is refused and how an outer object is passed on; the last test covers task
// memory alone. A creation that reaches the class runs createProbe, which notes the outer pointer
// in lastOuter, while construction and destruction of Probe move liveProbes. Both globals outlive
// a single test, so a probe leaked by one test upsets the exact counts in another. The tests that
// create probes register the class themselves and do not rely on running in order.
DEFINE_GUID(CLSID_TableProbe, 0x5a1c0de0, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66,
            0x66);
DEFINE_GUID(CLSID_Unregistered, 0x5a1c0de0, 0x9999, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55,
            0x66, 0x66);
DEFINE_GUID(IID_IProbe, 0x5a1c0de1, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

std::atomic<int> liveProbes{0};
IUnknown* lastOuter = nullptr;

struct Probe final : IUnknown {
    std::atomic<ULONG> refs{1};
    Probe() { ++liveProbes; }
    ~Probe() { --liveProbes; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IProbe) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs;
        if (!left) delete this;
        return left;
    }
};

// The new probe starts with one reference, which belongs to this function. A successful query
// makes it two and the release leaves one for the caller; a failed query adds nothing, so the same
// release drops the count to zero and deletes the probe.
HRESULT createProbe(IUnknown* outer, REFIID riid, void** ppv) {
    lastOuter = outer;
    auto* probe = new Probe;
    HRESULT hr = probe->QueryInterface(riid, ppv);
    probe->Release();
    return hr;
}

}  // namespace

TEST(ClassTableTest, CreatesAHostClassAndReleasesIt) {
    HostComAddClass(CLSID_TableProbe, createProbe);
    EXPECT_TRUE(HostComHasClass(CLSID_TableProbe));
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TableProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(liveProbes.load(), 1);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(liveProbes.load(), 0);
}

TEST(ClassTableTest, RefusesWhatItCannotGive) {
    HostComAddClass(CLSID_TableProbe, createProbe);
    // Starts as a non-null value, so the null check below proves that the failed call wrote the
    // result.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_TableProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                               reinterpret_cast<void**>(&object)),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The request for IID_IClassFactory did build a probe before failing, so zero here shows that
    // it was destroyed again.
    EXPECT_EQ(liveProbes.load(), 0);
    EXPECT_EQ(
        CoCreateInstance(CLSID_TableProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
        E_POINTER);
}

TEST(ClassTableTest, AnOuterObjectMustAskForIUnknown) {
    HostComAddClass(CLSID_TableProbe, createProbe);
    // Lives on the stack with its first reference never released; a count of zero would make
    // Release delete it.
    Probe outer;
    IUnknown* inner = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TableProbe, &outer, CLSCTX_INPROC_SERVER, IID_IProbe,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    lastOuter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TableProbe, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              S_OK);
    EXPECT_EQ(lastOuter, &outer);
    inner->Release();
}

TEST(ClassTableTest, TaskMemoryGrowsAndFrees) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
    // The block may move when it grows, so the old pointer is replaced and only the first 16 bytes
    // have known contents.
    block = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
    // A request for zero bytes still gives a block of its own, which has to be freed like another.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
}
