// MultiByteToWideChar and WideCharToMultiByte between UTF-8 and UTF-16.
#include <gtest/gtest.h>
#include <host/kernel.h>

#include <string>

namespace {

// Converts in two calls: the first, with a null buffer of size 0, returns the number of UTF-16
// units needed, and the second fills a string of exactly that size. The length is passed
// explicitly, so embedded NULs survive and no terminator is counted. Failures come back as marker
// strings, which show up readably in a failed comparison. Empty input also yields "<failed>",
// because a length of zero is refused.
std::u16string toWide(const std::string& in, DWORD flags = 0, UINT codePage = CP_UTF8) {
    int n =
        MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) return u"<failed>";
    std::u16string out(static_cast<size_t>(n), u'\0');
    int written =
        MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(), n);
    // Both calls must agree on the size; a difference would mean that measuring and writing follow
    // different paths.
    return written == n ? out : u"<size changed>";
}

// The same measure-then-fill sequence in the other direction, with n counting bytes. The last two
// arguments stay null because the conversion refuses a default character or a used-default flag,
// as BadArguments checks.
std::string toUtf8(const std::u16string& in, DWORD flags = 0, UINT codePage = CP_UTF8) {
    int n = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return "<failed>";
    std::string out(static_cast<size_t>(n), '\0');
    int written = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()),
                                      out.data(), n, nullptr, nullptr);
    return written == n ? out : "<size changed>";
}

TEST(StringConversion, RoundTrips) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"plain ASCII", u"plain ASCII"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC 5", u"\u20AC 5"},
        {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},  // U+1F600, a surrogate pair
        {"a\xF4\x8F\xBF\xBFz", std::u16string{u'a', 0xDBFF, 0xDFFF, u'z'}},  // U+10FFFF
        {"\xEF\xBF\xBD", u"\uFFFD"},
        {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
    };
    // Every pair is checked both ways, then again through CP_ACP and CP_OEMCP, which are expected
    // to behave exactly like CP_UTF8. For example, the three bytes E2 82 AC become the single unit
    // 20AC under all three code pages and turn back into the same bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(toWide(c.utf8), c.utf16);
        EXPECT_EQ(toUtf8(c.utf16), c.utf8);
        for (UINT codePage : {CP_ACP, CP_OEMCP}) {
            EXPECT_EQ(toWide(c.utf8, 0, codePage), c.utf16);
            EXPECT_EQ(toUtf8(c.utf16, 0, codePage), c.utf8);
        }
    }
}

TEST(StringConversion, TerminatedInputCountsTheTerminator) {
    const char* text = "x\xF0\x9F\x98\x80";  // 'x' and one surrogate pair
    // A length of -1 means the input ends at its NUL, which is converted too: one unit for 'x',
    // two for the surrogate pair and one for the terminator make 4.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 4);
    WCHAR wide[8];
    // The filler makes sure that the zero found at index 3 was written by the call and was not
    // there by chance.
    for (WCHAR& w : wide) w = u'#';
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide, 4), std::u16string({u'x', 0xD83D, 0xDE00, 0}));
    // An explicit length leaves the terminator out.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, nullptr, 0), 3);

    // Reads the units written above, so it depends on that call having stored the terminator. One
    // byte for 'x', four for the pair and one for the terminator make 6; passing a length of 3
    // drops the terminator and gives 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 6);
    char narrow[8];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 6, nullptr, nullptr), 6);
    EXPECT_STREQ(narrow, text);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 3, nullptr, 0, nullptr, nullptr), 5);
}

TEST(StringConversion, SmallBufferFails) {
    WCHAR wide[3];
    SetLastError(0);
    // A surrogate pair does not fit in the one unit left after 'x'.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "x\xF0\x9F\x98\x80", 5, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The same input fits once the buffer has three units, so the failure above was due to size
    // alone.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "x\xF0\x9F\x98\x80", 5, wide, 3), 3);

    char narrow[4];
    const WCHAR euro[] = {0x20AC, 0x20AC, 0};
    SetLastError(0);
    // Each euro sign takes three bytes, so with the terminator the text needs 7 and cannot fit in
    // 4. The calls below narrow this to the exact edge: one euro sign fails with 2 bytes and
    // succeeds with 3.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, euro, -1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, euro, 1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, euro, 1, narrow, 3, nullptr, nullptr), 3);
}

// Without flags, each ill-formed piece becomes one U+FFFD, where a piece is the longest run that
// could still have begun a valid character. In "a E2 82 z" the bytes E2 82 are such a run, so they
// give one replacement and 'z' survives. In E0 80 80 the byte 80 may not follow E0, so no run
// forms and each of the three bytes gets its own.
TEST(StringConversion, IllFormedUtf8) {
    const std::u16string R = u"\uFFFD";
    struct Case {
        const char* what;
        std::string in;
        std::u16string replaced;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a" + R + u"z"},
        {"overlong two-byte", "\xC0\x80", R + R},
        {"overlong three-byte", "\xE0\x80\x80", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"bad lead", "\xFF", R},
        {"cut three-byte", "a\xE2\x82z", u"a" + R + u"z"},
        {"cut four-byte at the end", "\xF0\x9F\x98", R},
        {"lead then ASCII",
         "\xC3"
         "A",
         R + u"A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toWide(c.in), c.replaced);
        SetLastError(0);
        // This is only a size query, yet it must fail: the strict flag has to validate the input
        // even when nothing is written.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.in.data(),
                                      static_cast<int>(c.in.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

// A surrogate without its partner becomes the three bytes of U+FFFD, and the unit after it is
// still read normally. With D83D D83D DE00, the first high unit is replaced because another high
// one follows, while the second pairs with DE00 and gives the four bytes of U+1F600.
TEST(StringConversion, LoneSurrogates) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::u16string in;
        std::string replaced;
    } cases[] = {
        {"high at the end", std::u16string{u'a', 0xD800}, "a" + R},
        {"low alone", std::u16string{0xDC00, u'b'}, R + "b"},
        {"high before a letter", std::u16string{0xD83D, u'c'}, R + "c"},
        {"two highs", std::u16string{0xD83D, 0xD83D, 0xDE00}, R + "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toUtf8(c.in), c.replaced);
        SetLastError(0);
        // As with UTF-8 input, the strict flag turns a replacement into a failure, even for a size
        // query.
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.in.data(),
                                      static_cast<int>(c.in.size()), nullptr, 0, nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(StringConversion, BadArguments) {
    WCHAR wide[8];
    char narrow[8];
    const WCHAR w[] = u"w";
    BOOL used = FALSE;
    struct Case {
        const char* what;
        int result;
        DWORD error;
    };
    // Captures the last error together with the result straight away. The whole table of calls
    // runs before the loop checks anything, so a later call would otherwise overwrite the code.
    auto mb = [&](UINT cp, DWORD flags, const char* s, int cb, WCHAR* out, int cch) {
        SetLastError(0);
        int r = MultiByteToWideChar(cp, flags, s, cb, out, cch);
        return std::pair<int, DWORD>(r, GetLastError());
    };
    // The counterpart of mb for the other direction, with the two default-character arguments
    // exposed so that their refusal can be tested.
    auto wc = [&](UINT cp, DWORD flags, const WCHAR* s, int cch, char* out, int cb, const char* def,
                  BOOL* usedDef) {
        SetLastError(0);
        int r = WideCharToMultiByte(cp, flags, s, cch, out, cb, def, usedDef);
        return std::pair<int, DWORD>(r, GetLastError());
    };
    // The calls run while this array is being initialised, and the loop below only compares the
    // stored pairs. Each row breaks one rule and keeps the other arguments valid, so the expected
    // code can be tied to that rule. The CP_ACP row shows that the ANSI page refuses the
    // used-default flag just as CP_UTF8 does.
    struct Call {
        const char* what;
        std::pair<int, DWORD> got;
        DWORD error;
    } calls[] = {
        {"unknown code page", mb(1252, 0, "a", 1, wide, 8), ERROR_INVALID_PARAMETER},
        {"unknown flag", mb(CP_UTF8, 0x1, "a", 1, wide, 8), ERROR_INVALID_FLAGS},
        {"null input", mb(CP_UTF8, 0, nullptr, 1, wide, 8), ERROR_INVALID_PARAMETER},
        {"zero length", mb(CP_UTF8, 0, "a", 0, wide, 8), ERROR_INVALID_PARAMETER},
        {"length -2", mb(CP_UTF8, 0, "a", -2, wide, 8), ERROR_INVALID_PARAMETER},
        {"negative output size", mb(CP_UTF8, 0, "a", 1, wide, -1), ERROR_INVALID_PARAMETER},
        {"null output with a size", mb(CP_UTF8, 0, "a", 1, nullptr, 8), ERROR_INVALID_PARAMETER},
        {"wide: unknown code page", wc(932, 0, w, 1, narrow, 8, nullptr, nullptr),
         ERROR_INVALID_PARAMETER},
        {"wide: unknown flag", wc(CP_UTF8, 0x400, w, 1, narrow, 8, nullptr, nullptr),
         ERROR_INVALID_FLAGS},
        {"wide: used-default flag", wc(CP_UTF8, 0, w, 1, narrow, 8, nullptr, &used),
         ERROR_INVALID_PARAMETER},
        {"wide: default char", wc(CP_UTF8, 0, w, 1, narrow, 8, "?", nullptr),
         ERROR_INVALID_PARAMETER},
        {"wide: used-default flag, ANSI page", wc(CP_ACP, 0, w, 1, narrow, 8, nullptr, &used),
         ERROR_INVALID_PARAMETER},
        {"wide: null input", wc(CP_UTF8, 0, nullptr, 1, narrow, 8, nullptr, nullptr),
         ERROR_INVALID_PARAMETER},
        {"wide: zero length", wc(CP_UTF8, 0, w, 0, narrow, 8, nullptr, nullptr),
         ERROR_INVALID_PARAMETER},
        {"wide: null output with a size", wc(CP_UTF8, 0, w, 1, nullptr, 8, nullptr, nullptr),
         ERROR_INVALID_PARAMETER},
    };
    for (const Call& c : calls) {
        EXPECT_EQ(c.got.first, 0) << c.what;
        EXPECT_EQ(c.got.second, c.error) << c.what;
    }
}

}  // namespace
