// Bind contexts: their options, the objects they keep alive for a binding, and the objects they
// hand to monikers by name.
#include <gtest/gtest.h>
#include <host/moniker.h>

#include <atomic>

namespace {

// Checks a bind context from creation to release: its options, the objects bound to it and the
// objects filed by name. Each test gets a fresh context from the fixture, and Counted objects show
// through their reference counts what the context holds. They live on the stack, so their Release
// only counts and deletes nothing. They are also gone before TearDown releases the context, so a
// test must make the context let go of them before it ends.
struct Counted final : IUnknown {
    std::atomic<ULONG> refs{1};
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

class BindCtxTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CreateBindCtx(0, &bc_), S_OK); }
    void TearDown() override {
        // A test may release the context itself and set the pointer to null, which keeps it from
        // being released twice.
        if (bc_) bc_->Release();
    }
    IBindCtx* bc_ = nullptr;
};

TEST_F(BindCtxTest, DefaultOptionsAndTheirChange) {
    BIND_OPTS options{};
    // The caller states the size of its structure before each call, for reading as well as
    // writing.
    options.cbStruct = sizeof options;
    ASSERT_EQ(bc_->GetBindOptions(&options), S_OK);
    EXPECT_EQ(options.grfMode, DWORD(STGM_READWRITE));
    EXPECT_EQ(options.dwTickCountDeadline, 0u);
    options.grfMode = STGM_READ;
    options.dwTickCountDeadline = 500;
    ASSERT_EQ(bc_->SetBindOptions(&options), S_OK);
    BIND_OPTS back{};
    back.cbStruct = sizeof back;
    ASSERT_EQ(bc_->GetBindOptions(&back), S_OK);
    EXPECT_EQ(back.grfMode, DWORD(STGM_READ));
    EXPECT_EQ(back.dwTickCountDeadline, 500u);
    // Four bytes cannot hold the structure, so the size is refused.
    back.cbStruct = 4;
    EXPECT_EQ(bc_->GetBindOptions(&back), E_INVALIDARG);
    EXPECT_EQ(bc_->SetBindOptions(nullptr), E_POINTER);
}

TEST_F(BindCtxTest, BoundObjectsLiveUntilReleasedOrRevoked) {
    Counted a, b;
    ASSERT_EQ(bc_->RegisterObjectBound(&a), S_OK);
    ASSERT_EQ(bc_->RegisterObjectBound(&b), S_OK);
    // One reference is the object's own and one belongs to the context.
    EXPECT_EQ(a.refs.load(), 2u);
    ASSERT_EQ(bc_->RevokeObjectBound(&b), S_OK);
    EXPECT_EQ(b.refs.load(), 1u);
    // The first revocation removed the entry, so there is nothing left to find.
    EXPECT_EQ(bc_->RevokeObjectBound(&b), MK_E_NOTBINDABLE);
    ASSERT_EQ(bc_->ReleaseBoundObjects(), S_OK);
    EXPECT_EQ(a.refs.load(), 1u);
    // What is still held when the context goes is released with it.
    ASSERT_EQ(bc_->RegisterObjectBound(&a), S_OK);
    bc_->Release();
    bc_ = nullptr;
    EXPECT_EQ(a.refs.load(), 1u);
}

TEST_F(BindCtxTest, ObjectParametersByName) {
    Counted first, second;
    OLECHAR key[] = u"Key";
    OLECHAR other[] = u"Other";
    ASSERT_EQ(bc_->RegisterObjectParam(key, &first), S_OK);
    IUnknown* got = nullptr;
    ASSERT_EQ(bc_->GetObjectParam(key, &got), S_OK);
    EXPECT_EQ(got, &first);
    // The lookup handed out a counted reference; without this release the first object would stand
    // at 2 after its replacement below, not 1.
    got->Release();
    EXPECT_EQ(bc_->GetObjectParam(other, &got), E_FAIL);
    EXPECT_EQ(got, nullptr);
    // A second registration under the same name replaces the first.
    ASSERT_EQ(bc_->RegisterObjectParam(key, &second), S_OK);
    EXPECT_EQ(first.refs.load(), 1u);
    EXPECT_EQ(second.refs.load(), 2u);
    ASSERT_EQ(bc_->RevokeObjectParam(key), S_OK);
    EXPECT_EQ(second.refs.load(), 1u);
    // Revoking a name that is no longer there is a mild result, not an error, unlike a bound
    // object revoked twice.
    EXPECT_EQ(bc_->RevokeObjectParam(key), S_FALSE);
}

TEST_F(BindCtxTest, BadArgumentsAndWhatIsNotOffered) {
    // Non-null markers like this one show that a refused call sets its result to null.
    IBindCtx* none = reinterpret_cast<IBindCtx*>(1);
    EXPECT_EQ(CreateBindCtx(0, nullptr), E_POINTER);
    EXPECT_EQ(CreateBindCtx(1, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(bc_->RegisterObjectBound(nullptr), E_INVALIDARG);
    EXPECT_EQ(bc_->GetObjectParam(nullptr, nullptr), E_POINTER);
    IRunningObjectTable* table = reinterpret_cast<IRunningObjectTable*>(1);
    EXPECT_EQ(bc_->GetRunningObjectTable(&table), E_NOTIMPL);
    EXPECT_EQ(table, nullptr);
    void* p = nullptr;
    EXPECT_EQ(bc_->QueryInterface(IID_IMoniker, &p), E_NOINTERFACE);
    ASSERT_EQ(bc_->QueryInterface(IID_IBindCtx, &p), S_OK);
    // The query added a reference; giving it back leaves the fixture's own as the last.
    static_cast<IBindCtx*>(p)->Release();
}

}  // namespace
