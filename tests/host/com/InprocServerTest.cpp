// Classes registered by module path: CoCreateInstance loads the module, CoFreeUnusedLibraries
// unloads it once it says it can go; aggregation in an outer object.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <host/objbase.h>
#include <host/registry.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "probe/ComProbeIds.h"

namespace {

// Registers modules under CLSID keys, creates objects from them and watches when the probe module
// enters and leaves the process. Creation runs from the registry path to the loaded module and its
// class factory; CoFreeUnusedLibraries then unloads the module once neither objects nor locks hold
// it. The registry and the loaded modules are shared by the whole process, so a test that needs
// the probe gone must release its objects first and then free the libraries. Outer shows the same
// path with the probe aggregated in another object.
DEFINE_GUID(CLSID_NoServerKey, 0x6c0b7e20, 0x2f4d, 0x4b1a, 0x9e, 0x21, 0x70, 0x11, 0x22, 0x33, 0x44,
            0x55);
DEFINE_GUID(CLSID_MissingModule, 0x6c0b7e21, 0x2f4d, 0x4b1a, 0x9e, 0x21, 0x70, 0x11, 0x22, 0x33,
            0x44, 0x55);
DEFINE_GUID(CLSID_NotAServer, 0x6c0b7e22, 0x2f4d, 0x4b1a, 0x9e, 0x21, 0x70, 0x11, 0x22, 0x33, 0x44,
            0x55);

// Builds the key path for a class, such as CLSID\{6C0B7E20-2F4D-4B1A-9E21-701122334455} for the
// first identifier above. The loop stops at 38 to leave out the terminator, and the narrowing
// loses nothing because the text is ASCII.
std::string classKey(REFCLSID clsid) {
    OLECHAR wide[39];
    StringFromGUID2(clsid, wide, 39);
    std::string key = "CLSID\\";
    for (int i = 0; i < 38; ++i) key += static_cast<char>(wide[i]);
    return key;
}

// The path becomes the default value of the InprocServer32 key, which is why no value name is
// given. A failed ASSERT leaves only this function, and the calling test goes on.
void registerServer(REFCLSID clsid, const char* path) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyA(HKEY_CLASSES_ROOT, (classKey(clsid) + "\\InprocServer32").c_str(), &key),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueA(key, nullptr, REG_SZ, path, 0), ERROR_SUCCESS);
    RegCloseKey(key);
}

// RTLD_NOLOAD gives a handle only if the module is already in the process, so asking does not load
// it. A handle obtained this way counts as a reference and must be closed, or the question itself
// would keep the module loaded.
bool probeLoaded() {
    void* handle = dlopen(COM_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

// Calls an export of the probe while it is loaded.
int probeCall(const char* name) {
    void* handle = dlopen(COM_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return -1;
    auto fn = reinterpret_cast<int (*)()>(dlsym(handle, name));
    // The call has to come before dlclose, while this handle still pins the code. A result of -1
    // means that the module is absent or lacks the export.
    int result = fn ? fn() : -1;
    dlclose(handle);
    return result;
}

class InprocServer : public ::testing::Test {
  protected:
    void SetUp() override { registerServer(CLSID_ComProbe, COM_PROBE_PATH); }
};

TEST_F(InprocServer, CreatingLoadsTheModuleAndFreeingWaitsForItsObjects) {
    // The later checks prove a load only if the module is out at the start.
    ASSERT_FALSE(probeLoaded());
    IComProbe* probe = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IComProbe,
                               reinterpret_cast<void**>(&probe)),
              S_OK);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->Value(), 7);
    EXPECT_TRUE(probeLoaded());
    // Loaded through the host loader: its entry heard process attach.
    EXPECT_EQ(probeCall("comProbeAttaches"), 1);

    // A second object comes from the module already loaded.
    IUnknown* second = nullptr;
    // CLSCTX_ALL includes the in-process context, so the wider request finds the same server.
    ASSERT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(probeCall("comProbeAttaches"), 1);
    second->Release();

    CoFreeUnusedLibraries();
    EXPECT_TRUE(probeLoaded()) << "freed while an object lives";
    EXPECT_EQ(probe->Value(), 7);
    probe->Release();
    // With both objects released nothing holds the module, and the same call that kept it before
    // now unloads it.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(probeLoaded());

    // And it comes back when asked again.
    ASSERT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IComProbe,
                               reinterpret_cast<void**>(&probe)),
              S_OK);
    EXPECT_EQ(probe->Value(), 7);
    probe->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(probeLoaded());
}

TEST_F(InprocServer, AFactoryLockKeepsTheModule) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_ComProbe, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // The factory goes but its lock stays, so from here the lock alone keeps the module.
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(probeLoaded());
    ASSERT_EQ(CoGetClassObject(CLSID_ComProbe, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The unlock comes through a newly obtained factory and still undoes the earlier lock: the
    // lock belongs to the server, not to one factory pointer.
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(probeLoaded());
}

TEST_F(InprocServer, ClassesThatCannotBeServed) {
    HKEY key = nullptr;
    // Creates the class key alone, without InprocServer32, so the class is known but names no
    // module.
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, classKey(CLSID_NoServerKey).c_str(), &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    registerServer(CLSID_MissingModule, "/nonexistent/server.so");
    registerServer(CLSID_NotAServer, LOADER_PROBE_PATH);  // a module without DllGetClassObject

    struct Case {
        const CLSID* clsid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_NoServerKey, REGDB_E_CLASSNOTREG},
        {&GUID_NULL, REGDB_E_CLASSNOTREG},
        {&CLSID_MissingModule, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {&CLSID_NotAServer, CO_E_ERRORINDLL},
    };
    for (const Case& c : cases) {
        // A non-null start shows that each failure clears the result.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  c.expected);
        EXPECT_EQ(object, nullptr);
    }
    // The module without the entry point was not kept.
    void* handle = dlopen(LOADER_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
    // The lookup takes a reference if it does find the module, hence the close below.
    EXPECT_EQ(handle, nullptr);
    if (handle) dlclose(handle);
    // A null out pointer is refused before anything is looked up.
    EXPECT_EQ(
        CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
        E_POINTER);
    EXPECT_EQ(
        CoGetClassObject(CLSID_ComProbe, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
        E_POINTER);
    EXPECT_FALSE(probeLoaded());
    // Only in-process servers exist.
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
}

// An outer object that aggregates the probe: it holds the probe's inner IUnknown and answers
// for IComProbe through it.
class Outer final : public IUnknown {
  public:
    // Passes itself as the outer object and asks for IUnknown, the one interface allowed when
    // aggregating. What comes back is the probe's own inner IUnknown, whose count is separate from
    // the outer one. It is a method and not a constructor so that the result can be returned.
    HRESULT init() {
        return CoCreateInstance(CLSID_ComProbe, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&inner_));
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown must be answered here and not forwarded: the inner one would give a second
        // identity for the same object. Other interfaces go to the inner object, and the
        // references they hand out count on this one.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        if (inner_) return inner_->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs;
        if (left == 0) {
            // The inner reference is the only thing keeping the probe alive, so it is dropped with
            // the last outer reference. It is null if init was not called or failed.
            if (inner_) inner_->Release();
            delete this;
        }
        return left;
    }
    std::atomic<ULONG> refs{1};

  private:
    IUnknown* inner_ = nullptr;
};

TEST_F(InprocServer, AggregatedObjectDelegatesToItsOuterObject) {
    auto* outer = new Outer;
    ASSERT_EQ(outer->init(), S_OK);
    EXPECT_EQ(outer->refs.load(), 1u) << "the inner object holds a counted reference on its outer";

    IComProbe* probe = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IComProbe, reinterpret_cast<void**>(&probe)), S_OK);
    EXPECT_EQ(probe->Value(), 7);
    // The reference handed out counts on the outer object, and the probe's IUnknown is the
    // outer object's.
    EXPECT_EQ(outer->refs.load(), 2u);
    IUnknown* identity = nullptr;
    // The count goes from 2 to 3 here, and the two releases below bring it back to 1.
    ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
    identity->Release();
    probe->Release();
    EXPECT_EQ(outer->refs.load(), 1u);

    outer->Release();
    // Has to be asked before the libraries are freed; afterwards probeCall would find no module
    // and give -1.
    EXPECT_EQ(probeCall("comProbeLiveObjects"), 0);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(probeLoaded());
}

TEST_F(InprocServer, AnOuterObjectMustAskForIUnknown) {
    // Lives on the stack, so its count must stay above zero or Release would delete it. The
    // refused call must leave it at 1.
    Outer outer;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(CLSID_ComProbe, &outer, CLSCTX_INPROC_SERVER, IID_IComProbe, &object),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(outer.refs.load(), 1u);
}

// Threads without an apartment create objects (a deliberate leniency), while another thread
// keeps asking the module whether it can go.
TEST_F(InprocServer, ManyThreadsCreateWhileLibrariesAreFreed) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Runs without a pause, so unloading may fall between any two steps of a creation. A module
    // dropped too early would show as a failed creation, a wrong value or a crash.
    std::thread freer([&] {
        while (!stop) CoFreeUnusedLibraries();
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < 4; ++t) {
        creators.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                IComProbe* probe = nullptr;
                // The value is read only when the creation succeeded, since the pointer is not
                // usable otherwise. Four threads make 100 attempts each, 400 in all.
                if (CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IComProbe,
                                     reinterpret_cast<void**>(&probe)) != S_OK ||
                    probe->Value() != 7) {
                    ++failures;
                    continue;
                }
                probe->Release();
            }
        });
    }
    // The creators are joined before stop is set, so freeing goes on for as long as objects are
    // being created.
    for (auto& creator : creators) creator.join();
    stop = true;
    freer.join();
    EXPECT_EQ(failures.load(), 0);
    // The last pass of the freeing thread may have come before the last release, so one more call
    // is needed before the module can be expected gone.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(probeLoaded());
}

}  // namespace
