// Automation strings and variants: the length prefix, embedded nulls, and who owns what a
// variant holds.
#include <gtest/gtest.h>
#include <host/oleauto.h>

#include <atomic>
#include <cstring>

namespace {

// Checks the memory layout of automation strings and the ownership rules of variants. A variant
// owns the string or object its type tag names: VariantCopy duplicates the string or adds a
// reference, and VariantClear gives it back, so a source and its copy are each cleared separately.
// By-reference variants own nothing. Counted makes the references visible, and its Release deletes
// nothing even at zero.
struct Counted final : IUnknown {
    std::atomic<ULONG> refs{1};
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
};

TEST(Bstr, LengthPrefixSitsBeforeTheCharactersAndCountsBytes) {
    BSTR s = SysAllocString(u"abcde");
    ASSERT_NE(s, nullptr);
    uint32_t prefix;
    // The pointer addresses the first character, and the four bytes before it hold the length.
    // Five characters of two bytes give 10, without the terminator.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(std::u16string(s), u"abcde");
    SysFreeString(s);
}

TEST(Bstr, NullAndEmptyStrings) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);  // ignored

    // An empty string is a real allocation with a terminator, unlike the null pointer that a null
    // source gives, and it must be freed.
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
}

TEST(Bstr, GivenLengthKeepsEmbeddedNullsAndNullSourceGivesZeros) {
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    BSTR s = SysAllocStringLen(text, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    // Compares all 8 bytes; a string comparison would stop at the null after the first character.
    EXPECT_EQ(std::memcmp(s, text, sizeof text), 0);
    EXPECT_EQ(s[4], 0);
    SysFreeString(s);

    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    // Runs to index 3 inclusive, so the terminator after the three characters is checked too.
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(zeros[i], 0) << i;
    SysFreeString(zeros);
}

TEST(Bstr, LengthBeyondThePrefixIsRefused) {
    // Twice 0x80000000 is 0x100000000 bytes, one more than a 32-bit prefix can express. A size
    // that wrapped to zero would give a far too small block.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(Variant, InitMakesEmptyAndClearOfEmptySucceeds) {
    VARIANT v;
    // Filled with a pattern so that the empty type can come only from VariantInit, not from memory
    // that happened to be zero.
    std::memset(&v, 0xAB, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, CopyOfABstrIsADeepCopy) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_BSTR;
    const char16_t text[] = {u'x', 0, u'y'};
    // The variant now owns this string, and clearing the variant frees it.
    src.bstrVal = SysAllocStringLen(text, 3);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    ASSERT_EQ(dst.vt, VT_BSTR);
    // Two variants sharing one string would both free it, so the copy needs its own.
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);  // the embedded null is kept
    EXPECT_EQ(std::memcmp(dst.bstrVal, text, sizeof text), 0);
    // The copy outlives the source.
    EXPECT_EQ(VariantClear(&src), S_OK);
    // Read after the source was cleared, and past the embedded null, so it depends on the copy
    // alone.
    EXPECT_EQ(dst.bstrVal[2], u'y');
    EXPECT_EQ(VariantClear(&dst), S_OK);
}

TEST(Variant, CopyOfANullBstrStaysNull) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_BSTR;
    src.bstrVal = nullptr;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    // The type is still copied: a null string is not the same as an empty variant.
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(dst.bstrVal, nullptr);
    EXPECT_EQ(VariantClear(&dst), S_OK);
}

TEST(Variant, UnknownMembersAreCountedByCopyAndClear) {
    Counted object;
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_UNKNOWN;
    src.punkVal = &object;  // the variant owns this first reference
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.punkVal, &object);
    EXPECT_EQ(object.refs.load(), 2u);
    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(object.refs.load(), 1u);
    EXPECT_EQ(VariantClear(&src), S_OK);
    EXPECT_EQ(object.refs.load(), 0u);
    EXPECT_EQ(src.vt, VT_EMPTY);
}

TEST(Variant, CopyClearsWhatTheDestinationHeld) {
    Counted held;
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    dst.vt = VT_UNKNOWN;
    // Hands over the object's first reference without adding one, so a single release by the copy
    // brings the count to 0.
    dst.punkVal = &held;
    src.vt = VT_I4;
    src.lVal = -7;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(held.refs.load(), 0u);
    EXPECT_EQ(dst.vt, VT_I4);
    EXPECT_EQ(dst.lVal, -7);
}

TEST(Variant, CopyOntoItselfKeepsTheValue) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"same");
    // Clearing the destination first would free the very string about to be copied, so source and
    // destination being the same needs care in VariantCopy.
    ASSERT_EQ(VariantCopy(&v, &v), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"same");
    VariantClear(&v);
}

TEST(Variant, UnknownTypesAndNullArgumentsAreRefused) {
    VARIANT v, dst;
    VariantInit(&v);
    VariantInit(&dst);
    v.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, 0x0FFF);  // left as it was
    EXPECT_EQ(VariantCopy(&dst, &v), DISP_E_BADVARTYPE);
    // The refusal leaves the destination empty and does not pass the unknown type on.
    EXPECT_EQ(dst.vt, VT_EMPTY);
    v.vt = VT_ARRAY | VT_I4;  // safe arrays are not offered
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &dst), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(&dst, nullptr), E_INVALIDARG);
}

TEST(Variant, ByReferenceCopiesThePointerOnly) {
    LONG value = 5;
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    // The flag says that the variant holds the address of a LONG and not the number, so both
    // variants point at the same variable.
    src.vt = VT_BYREF | VT_I4;
    src.plVal = &value;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.plVal, &value);
    EXPECT_EQ(VariantClear(&dst), S_OK);
    // Clearing the copy touches only the variant, not the variable it points to.
    EXPECT_EQ(value, 5);
}

}  // namespace
