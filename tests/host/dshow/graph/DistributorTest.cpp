// Interfaces the graph does not know, handed out by the object registered as the interface's
// distributor and aggregated by the graph: from the host's class table and from a server loaded
// by path.
#include <host/comclass.h>
#include <host/registry.h>

#include <ComProbeIds.h>

#include "GraphFixture.h"

namespace {

// The text of a GUID is 38 characters with its braces, and the array has one more for the
// terminating null. Only hex digits, dashes and braces occur, so cutting each character down to a
// char loses nothing.
std::string guidKey(const char* prefix, REFGUID id, const char* suffix) {
    OLECHAR wide[39];
    StringFromGUID2(id, wide, 39);
    std::string key = prefix;
    for (int i = 0; i < 38; ++i) key += static_cast<char>(wide[i]);
    return key + suffix;
}

// Writes the default value of a key under HKEY_CLASSES_ROOT, creating the key if it is not there.
void setDefault(const std::string& key, const std::string& value) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value.c_str(), 0));
}

std::string guidText(REFGUID id) {
    return guidKey("", id, "");
}

// An extension of the tests' own, in the host's class table.
DEFINE_GUID(IID_ITestExtension, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xC0, 0x01);
DEFINE_GUID(CLSID_TestExtension, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xC0, 0x02);
// SetUp gives this interface no Distributor key, so the graph finds nothing to ask.
DEFINE_GUID(IID_IUnclaimed, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0xC0,
            0x03);
// This one does have a Distributor key, but the class it names cannot be made.
DEFINE_GUID(IID_IOrphan, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0xC0,
            0x04);

struct ITestExtension : public IUnknown {
    // The graph's state as the extension reaches it through its outer object.
    STDMETHOD(OuterState)(OAFilterState* state) PURE;
};

// Both counters run on through the whole test program, so a test compares them with the values it
// read at its start.
std::atomic<int> extensionsMade{0};
std::atomic<int> extensionsGone{0};

// An aggregated object with two faces. The ITestExtension methods pass identity and counting on to
// the outer object, while Inner keeps the count that decides how long this object lives.
class TestExtension final : public ITestExtension {
  public:
    explicit TestExtension(IUnknown* outer) : outer_(outer), inner_(this) {
        ++extensionsMade;
        // As an aggregated object does: the outer's interface kept without a reference.
        outer_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
        // Keeping the reference would make a cycle: the graph owns this object, and this object
        // would then hold the graph, so neither would go away. The bare pointer stays usable
        // because the graph outlives what it aggregates.
        if (control_) control_->Release();
    }
    ~TestExtension() { ++extensionsGone; }
    // Passing every request outward makes a client see one object: asked here for IUnknown or
    // IMediaControl, it gets the graph's own.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return outer_->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
    STDMETHODIMP OuterState(OAFilterState* state) override { return control_->GetState(0, state); }
    IUnknown* inner() { return &inner_; }

  private:
    // The unknown that the aggregating object holds. It answers for itself and does not ask the
    // outer object, which would send the graph's query for ITestExtension round in a circle.
    struct Inner final : IUnknown {
        explicit Inner(TestExtension* self) : self(self) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            if (IsEqualGUID(iid, IID_IUnknown)) {
                *out = this;
            } else if (IsEqualGUID(iid, IID_ITestExtension)) {
                *out = static_cast<ITestExtension*>(self);
            } else {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            // Counts on the pointer being returned. For IUnknown that raises refs here; for
            // ITestExtension it goes through the delegating AddRef and raises the outer object's
            // count instead.
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        // The count is copied first, because deleting self also destroys this Inner, which is a
        // member of it.
        STDMETHODIMP_(ULONG) Release() override {
            ULONG left = --refs;
            if (!left) delete self;
            return left;
        }
        TestExtension* self;
        // Starts at zero; the QueryInterface in makeExtension takes the first reference.
        std::atomic<ULONG> refs{0};
    };
    // Held without AddRef, for the same reason as control_: the outer object owns this one.
    IUnknown* outer_;
    IMediaControl* control_ = nullptr;
    Inner inner_;
};

HRESULT makeExtension(IUnknown* outer, REFIID iid, void** out) {
    if (!outer) return CLASS_E_NOAGGREGATION;  // it only lives inside a graph
    auto* e = new TestExtension(outer);
    // When asked for IUnknown this returns the inner unknown with a count of one, which belongs to
    // the caller.
    return e->inner()->QueryInterface(iid, out);
}

class DistributorTest : public GraphTest {
  protected:
    void SetUp() override {
        GraphTest::SetUp();
        HostComAddClass(CLSID_TestExtension, makeExtension);
        // The graph finds a distributor through the default value of Interface\{iid}\Distributor,
        // which holds the class id as text.
        setDefault(guidKey("Interface\\", IID_ITestExtension, "\\Distributor"),
                   guidText(CLSID_TestExtension));
        setDefault(guidKey("Interface\\", IID_IOrphan, "\\Distributor"),
                   guidText(CLSID_NoSuchSourceClass()));
    }
    // A class id that SetUp writes to the registry but does not add to the class table.
    static CLSID CLSID_NoSuchSourceClass() {
        return {0x5E1F0A01, 0x7C2B, 0x4D3E, {0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x05}};
    }
};

TEST_F(DistributorTest, HostClassIsAggregatedOnceForTheGraphsLife) {
    int madeBefore = extensionsMade.load(), goneBefore = extensionsGone.load();
    ITestExtension* extension = nullptr;
    ASSERT_EQ(S_OK,
              graph->QueryInterface(IID_ITestExtension, reinterpret_cast<void**>(&extension)));
    // Starts at a value that is no state, so State_Stopped, which is zero, has to come from the
    // graph.
    OAFilterState state = -1;
    EXPECT_EQ(S_OK, extension->OuterState(&state));
    EXPECT_EQ(State_Stopped, state);
    // One object: its IUnknown is the graph's, and the graph's interfaces are reached through it.
    IUnknown* identity = nullptr;
    IUnknown* graphIdentity = nullptr;
    ASSERT_EQ(S_OK, extension->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&graphIdentity)));
    // COM tells objects apart by their IUnknown, so equal pointers here mean a client cannot tell
    // the extension from the graph.
    EXPECT_EQ(graphIdentity, identity);
    identity->Release();
    graphIdentity->Release();
    ITestExtension* again = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_ITestExtension, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(extension, again);
    again->Release();
    // Two queries made one object: the graph keeps the extension from the first query and asks it
    // again.
    EXPECT_EQ(madeBefore + 1, extensionsMade.load());
    extension->Release();
    // The client's last reference to the extension is gone, yet the object stays, since the graph
    // still holds its inner unknown.
    EXPECT_EQ(goneBefore, extensionsGone.load());
    graph->Release();
    // Cleared so that the fixture is not left with a pointer to a graph that is gone.
    graph = nullptr;
    // The extension's destructor has run, so that was the graph's last reference. One left over
    // from the queries above would have kept both alive, because they were counted on the graph.
    EXPECT_EQ(goneBefore + 1, extensionsGone.load());
}

TEST_F(DistributorTest, UnknownInterfacesAndMissingDistributorsAreRefused) {
    // Starts as a non-null value, so the check that follows proves that a refused query clears the
    // pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, graph->QueryInterface(IID_IUnclaimed, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, graph->QueryInterface(IID_IOrphan, &out));
    EXPECT_EQ(nullptr, out);
}

// Here the distributor's class is known only by the path written to its InprocServer32 key, so the
// server has to be loaded before it can be aggregated.
TEST_F(DistributorTest, ServerLoadedByPathIsAggregated) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_CLASSES_ROOT,
                            guidKey("CLSID\\", CLSID_ComProbe, "\\InprocServer32").c_str(), &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueA(key, nullptr, REG_SZ, COM_PROBE_PATH, 0));
    RegCloseKey(key);
    setDefault(guidKey("Interface\\", IID_IComProbe, "\\Distributor"), guidText(CLSID_ComProbe));
    IComProbe* probe = nullptr;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IComProbe, reinterpret_cast<void**>(&probe)));
    EXPECT_EQ(7, probe->Value());
    IMediaControl* control = nullptr;
    // Reaching the graph's IMediaControl through the probe shows that the probe was created with
    // the graph as its outer object.
    EXPECT_EQ(S_OK, probe->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    if (control) control->Release();
    probe->Release();
}

}  // namespace
