// The process clipboard: one opener at a time, data handed between threads, ownership of the
// global memory, formats and registered format names.
#include <cstring>

#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Exercises the clipboard as state shared by all threads and left over between tests, which is why
// the fixture empties and closes it after each one. A typical test opens it with the fixture's
// window, empties it to become the owner, sets data and closes it. Helper threads are joined as
// soon as they start, so steps run in a fixed order and results need no lock. globalText makes the
// movable, zero-terminated block to hand over, or null if allocation fails; once SetClipboardData
// accepts it, the test must not free it.
HGLOBAL globalText(const char* text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
    if (h) {
        memcpy(GlobalLock(h), text, strlen(text) + 1);
        GlobalUnlock(h);
    }
    return h;
}

// GlobalFlags reports GMEM_INVALID_HANDLE for a handle that no longer names a block, so this never
// touches the memory itself. Ask before allocating again, since a new block could be given the
// same handle value.
bool freed(HGLOBAL h) {
    return (GlobalFlags(h) & GMEM_INVALID_HANDLE) != 0;
}

class ClipboardTest : public ::testing::Test {
  protected:
    // A fatal failure here makes the test framework skip the test body, so the tests can use
    // window without checking it.
    void SetUp() override {
        window = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // Leave the clipboard empty and closed for the next test.
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        // If a failed assertion left the clipboard open for this window, the open above was
        // refused and destroying the window is what releases it.
        DestroyWindow(window);
    }
    // TearDown destroys the window before these members go, so the class and the recorder last as
    // long as the window that uses them.
    ScopedClass cls{"KrClipboard"};
    Recorder r;
    HWND window = nullptr;
};

TEST_F(ClipboardTest, ASecondOpenerIsRefusedWhileTheFirstHoldsIt) {
    ASSERT_TRUE(OpenClipboard(window));
    EXPECT_EQ(GetOpenClipboardWindow(), window);
    EXPECT_TRUE(OpenClipboard(window));  // the same window again
    // Starts as TRUE, so the check below passes only if the thread really stored a refusal.
    BOOL otherThread = TRUE;
    DWORD error = 0;
    std::thread([&] {
        otherThread = OpenClipboard(nullptr);
        // The last error is kept per thread, so it has to be copied out here; the main thread
        // would read its own.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_FALSE(OpenClipboard(nullptr));  // another window, even on this thread
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseClipboard());
    std::thread([&] {
        otherThread = OpenClipboard(nullptr);
        if (otherThread) CloseClipboard();
    }).join();
    EXPECT_TRUE(otherThread);
}

TEST_F(ClipboardTest, DataSetByOneThreadIsReadByAnother) {
    HGLOBAL text = globalText("hello");
    ASSERT_TRUE(OpenClipboard(window));
    ASSERT_TRUE(EmptyClipboard());
    // Ownership comes from EmptyClipboard, which gives it to the window the clipboard was opened
    // with. Opening alone does not change the owner.
    EXPECT_EQ(GetClipboardOwner(), window);
    EXPECT_EQ(SetClipboardData(CF_TEXT, text), text);
    ASSERT_TRUE(CloseClipboard());

    std::string seen;
    BOOL available = FALSE;
    std::thread([&] {
        available = IsClipboardFormatAvailable(CF_TEXT);
        if (!OpenClipboard(nullptr)) return;
        // The handle still belongs to the clipboard. The text is copied into seen and the block
        // unlocked before the close, and nothing here frees it.
        HANDLE h = GetClipboardData(CF_TEXT);
        if (h) {
            seen = static_cast<const char*>(GlobalLock(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
    }).join();
    EXPECT_TRUE(available);
    EXPECT_EQ(seen, "hello");
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
}

TEST_F(ClipboardTest, TheClipboardOwnsAndFreesItsData) {
    HGLOBAL first = globalText("first");
    HGLOBAL second = globalText("second");
    HGLOBAL wave = globalText("RIFF");
    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, first);
    SetClipboardData(CF_WAVE, wave);
    SetClipboardData(CF_TEXT, second);  // replaces and frees the first
    EXPECT_TRUE(freed(first));
    EXPECT_FALSE(freed(second));
    EXPECT_EQ(GetClipboardData(CF_TEXT), second);
    EXPECT_TRUE(EmptyClipboard());  // frees the rest
    EXPECT_TRUE(freed(second));
    EXPECT_TRUE(freed(wave));
    EXPECT_EQ(CountClipboardFormats(), 0);
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    CloseClipboard();
}

TEST_F(ClipboardTest, FormatsAreCountedAndEnumeratedInOrder) {
    const UINT custom = RegisterClipboardFormatA("KrTestFormat");
    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    // The order is deliberately not numeric: CF_DIB is 8, CF_TEXT 1, custom at least 0xC000 and
    // CF_WAVE 12. An enumeration sorted by number would fail the comparison with seen.
    for (UINT f : {static_cast<UINT>(CF_DIB), static_cast<UINT>(CF_TEXT), custom,
                   static_cast<UINT>(CF_WAVE)})
        ASSERT_NE(SetClipboardData(f, globalText("x")), nullptr);
    EXPECT_EQ(CountClipboardFormats(), 4);
    std::vector<UINT> seen;
    // Passing 0 asks for the first format, and each result is passed back to get the one after it.
    // A result of 0 means either the end or a failure, and only the last error tells them apart.
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) seen.push_back(f);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(seen, (std::vector<UINT>{CF_DIB, CF_TEXT, custom, CF_WAVE}));
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(custom));
}

TEST_F(ClipboardTest, RegisteredFormatNamesGiveStableNumbers) {
    const UINT a = RegisterClipboardFormatA("KrMovie");
    const UINT b = RegisterClipboardFormatA("KrOtherMovie");
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    // Names are compared without regard to case, so this finds the number already given to
    // KrMovie.
    EXPECT_EQ(RegisterClipboardFormatA("krmovie"), a);
    UINT fromThread = 0;
    std::thread([&] { fromThread = RegisterClipboardFormatA("KrMovie"); }).join();
    EXPECT_EQ(fromThread, a);
    SetLastError(0);
    EXPECT_EQ(RegisterClipboardFormatA(""), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterClipboardFormatA(nullptr), 0u);
}

TEST_F(ClipboardTest, CallsThatNeedItOpenFailWhenItIsNot) {
    // The fixture does not open the clipboard, so it is closed for the whole table and each call
    // must fail for that reason.
    HGLOBAL text = globalText("kept by the caller");
    struct Call {
        const char* name;
        std::function<bool()> failed;
    } calls[] = {
        {"CloseClipboard", [] { return !CloseClipboard(); }},
        {"EmptyClipboard", [] { return !EmptyClipboard(); }},
        {"SetClipboardData", [&] { return SetClipboardData(CF_TEXT, text) == nullptr; }},
        {"GetClipboardData", [] { return GetClipboardData(CF_TEXT) == nullptr; }},
        {"EnumClipboardFormats", [] { return EnumClipboardFormats(0) == 0; }},
    };
    for (const Call& c : calls) {
        SetLastError(0);
        EXPECT_TRUE(c.failed()) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN)) << c.name;
    }
    EXPECT_FALSE(freed(text));  // refused data stays the caller's
    GlobalFree(text);

    HWND gone = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    DestroyWindow(gone);
    SetLastError(0);
    EXPECT_FALSE(OpenClipboard(gone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    ASSERT_TRUE(OpenClipboard(window));
    SetLastError(0);
    // With the clipboard open, the only thing left to refuse is the handle, which names no global
    // block.
    EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(0x5550)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseClipboard();
}

TEST_F(ClipboardTest, AnOpenerThatGoesAwayReleasesIt) {
    // The join matters: the thread has to be gone before the next open is tried.
    std::thread([] { OpenClipboard(nullptr); }).join();  // ends without closing
    ASSERT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
    HWND opener = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    ASSERT_TRUE(OpenClipboard(opener));
    // Nothing closes the clipboard here, and this thread lives on, so only the destruction of the
    // window can release it.
    DestroyWindow(opener);
    BOOL opened = FALSE;
    std::thread([&] {
        opened = OpenClipboard(nullptr);
        if (opened) CloseClipboard();
    }).join();
    EXPECT_TRUE(opened);
}

}  // namespace
