// Class and interface identifiers as text, both ways.
#include <gtest/gtest.h>
#include <host/objbase.h>

#include <string>

namespace {

// Turns identifiers into braced text and back, checking the exact form, the buffer sizes and the
// error codes. The helper text() formats through StringFromGUID2, and its output feeds the parsers
// in the round trip, so a formatting error shows up there as well. CLSIDFromString and
// IIDFromString get the same inputs side by side because they report a malformed string with
// different codes.
DEFINE_GUID(GUID_Sample, 0x3B7D4C61, 0xA91E, 0x4F08, 0x8C, 0x5D, 0x2E, 0x6F, 0x1A, 0x9B, 0x7D,
            0x43);

// The buffer holds 38 characters and the terminator, and the call returns a count that includes
// the terminator, hence 39 in both places. A failure becomes a text that cannot equal an
// identifier.
std::u16string text(REFGUID guid) {
    OLECHAR buffer[39];
    if (StringFromGUID2(guid, buffer, 39) != 39) return u"<error>";
    return buffer;
}

TEST(GuidString, UpperCaseBracedThirtyEightCharacters) {
    EXPECT_EQ(text(GUID_Sample), u"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}");
    EXPECT_EQ(text(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
    // One element short: the characters would fit but the terminator would not, and the call
    // reports 0 instead of cutting the text.
    OLECHAR small[38];
    EXPECT_EQ(StringFromGUID2(GUID_Sample, small, 38), 0);
    EXPECT_EQ(StringFromGUID2(GUID_Sample, nullptr, 39), 0);

    // This variant allocates the string itself, and the caller owns it and gives it back with
    // CoTaskMemFree.
    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(GUID_Sample, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), text(GUID_Sample));
    CoTaskMemFree(allocated);
    EXPECT_EQ(StringFromCLSID(GUID_Sample, nullptr), E_INVALIDARG);
}

TEST(GuidString, RoundTripsAndAcceptsLowerCase) {
    // The extremes are all zeros and all ones. The last sample has sixteen different bytes, so a
    // swapped field or byte order shows: it reads {01020304-0506-0708-090A-0B0C0D0E0F10}.
    const GUID samples[] = {
        GUID_Sample,
        IID_IUnknown,
        GUID_NULL,
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}};
    for (const GUID& sample : samples) {
        std::u16string s = text(sample);
        CLSID clsid{};
        IID iid{};
        ASSERT_EQ(CLSIDFromString(s.c_str(), &clsid), S_OK);
        ASSERT_EQ(IIDFromString(s.c_str(), &iid), S_OK);
        EXPECT_TRUE(IsEqualGUID(clsid, sample)) << std::string(s.begin(), s.end());
        EXPECT_TRUE(IsEqualGUID(iid, sample));
    }
    CLSID lower{};
    ASSERT_EQ(CLSIDFromString(u"{3b7d4c61-a91e-4f08-8c5d-2e6f1a9b7d43}", &lower), S_OK);
    EXPECT_TRUE(IsEqualGUID(lower, GUID_Sample));
}

TEST(GuidString, BadStringsAreRefused) {
    const char16_t* bad[] = {
        u"",
        u"3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43",     // no braces
        u"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D4}",    // 37 characters
        u"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D431}",  // 39 characters
        u"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43",    // no closing brace
        u"{3B7D4C6G-A91E-4F08-8C5D-2E6F1A9B7D43}",   // not hexadecimal
        u"{3B7D4C61A-91E-4F08-8C5D-2E6F1A9B7D43}",   // a dash out of place
        u"{3B7D4C61-A91E-4F08-8C5D+2E6F1A9B7D43}",   // not a dash
        u"{ 3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D4}",   // a space
        u"IKoraMovie",                               // a name, not an identifier
    };
    for (const char16_t* s : bad) {
        // Names the string in a failure message; narrowing each character is enough since the
        // strings are plain ASCII.
        SCOPED_TRACE(std::string(s, s + std::char_traits<char16_t>::length(s)));
        CLSID clsid = GUID_Sample;
        EXPECT_EQ(CLSIDFromString(s, &clsid), CO_E_CLASSSTRING);
        IID iid = GUID_Sample;
        EXPECT_EQ(IIDFromString(s, &iid), E_INVALIDARG);
    }
    // A null string is the null identifier; a null result is refused.
    CLSID clsid = GUID_Sample;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    EXPECT_EQ(CLSIDFromString(u"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}", nullptr), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(u"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}", nullptr), E_INVALIDARG);
}

}  // namespace
