// The object base: counting, destruction, and aggregation in an outer object.
#include <dshowbase/ComObjectBase.h>
#include <gtest/gtest.h>

namespace {

// The base class knows nothing of this interface, so an answer to it shows that a derived class's
// own query is reached.
DEFINE_GUID(IID_ITestValue, 0x6A1F0E10, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5,
            0xF6);
struct ITestValue : IUnknown {
    STDMETHOD_(int, value)() PURE;
};

// An object that exposes ITestValue, made aggregatable by the base. Its destructor takes and
// drops a reference, as objects that tidy up through their own interfaces do.
class Inner : public ComObjectBase, public ITestValue {
  public:
    Inner(IUnknown* outer, int* destroyed) : ComObjectBase(outer), destroyed_(destroyed) {}
    ~Inner() override {
        // During destruction the count goes from 0 to 1 and back to 0. The base must not take this
        // second zero as a reason to delete the object again.
        innerAddRef();
        innerRelease();
        ++*destroyed_;
    }
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        // A null output skips this branch and goes to the base, which answers E_POINTER.
        if (out && IsEqualIID(iid, IID_ITestValue)) {
            return handOut(static_cast<ITestValue*>(this), out);
        }
        return ComObjectBase::innerQueryInterface(iid, out);
    }
    STDMETHODIMP_(int) value() override { return 42; }

  private:
    // The counter belongs to the test and is written by the destructor, so it must outlive the
    // object.
    int* destroyed_;
};

// An outer object that aggregates an Inner and holds only its inner IUnknown.
class Outer : public IUnknown {
  public:
    explicit Outer(int* destroyed) {
        auto* inner = new Inner(this, destroyed);
        // The reference is taken through the inner IUnknown, which counts on the Inner itself.
        // Through any other interface it would count on this outer object, which would then hold
        // itself.
        innerUnknown_ = inner->innerUnknown();
        innerUnknown_->AddRef();
    }
    ~Outer() { innerUnknown_->Release(); }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // The outer object answers for IUnknown itself, so both objects show one identity. Other
        // requests go to the inner IUnknown, whose interfaces then count on the outer object.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return innerUnknown_->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    // Nothing is deleted at zero, because the test keeps this object on the stack. The count
    // starts at 1 for that variable.
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    ULONG references = 1;
    IUnknown* innerUnknown_;
};

TEST(ComObjectBase, TheLastReleaseDestroysOnceEvenWhenTheDestructorCounts) {
    int destroyed = 0;
    auto* object = new Inner(nullptr, &destroyed);
    // A new object starts with no references, so its creator must call AddRef before any paired
    // AddRef and Release could destroy it.
    EXPECT_EQ(object->referenceCount(), 0);
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    // A destructor that ran twice would leave destroyed at 2.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectBase, AnObjectOfItsOwnAnswersForItself) {
    int destroyed = 0;
    auto* object = new Inner(nullptr, &destroyed);
    object->AddRef();
    // Without an outer object, the owner that does the counting is the object's own inner
    // IUnknown.
    EXPECT_EQ(object->owner(), object->innerUnknown());

    ITestValue* value = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(value->value(), 42);
    EXPECT_EQ(object->referenceCount(), 2);
    value->Release();

    IUnknown* unknown = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, object->innerUnknown());
    unknown->Release();

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_ITestValue, nullptr), E_POINTER);
    EXPECT_EQ(ComObjectBase::handOut(object->innerUnknown(), nullptr), E_POINTER);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObjectBase, AnAggregatedObjectCountsOnItsOuterObject) {
    int destroyed = 0;
    {
        // The inner block ends the outer object's life, and its destructor drops the only direct
        // reference to the Inner.
        Outer outer(&destroyed);
        ITestValue* value = nullptr;
        ASSERT_EQ(outer.QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
        EXPECT_EQ(value->value(), 42);
        // The interface's reference went to the outer object...
        EXPECT_EQ(outer.references, 2u);
        // ...and its IUnknown is the outer object's.
        IUnknown* unknown = nullptr;
        ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(unknown, static_cast<IUnknown*>(&outer));
        unknown->Release();
        value->Release();
        EXPECT_EQ(outer.references, 1u);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
