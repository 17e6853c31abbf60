/*
 * Checks KrDisplayCopyToClipboard through the host's own clipboard calls: what it places as
 * CF_DIB, which earlier contents survive, and who owns or holds the clipboard afterwards. The
 * fixture seeds the text "earlier" from one window, a test copies a picture for another, and the
 * helpers read the result back through the first. These helpers open and close the clipboard
 * themselves, so tests call them only while no window holds it open.
 */
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <host/user.h>
#include <krdis10n.h>
#include <krkrn10n.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "BitmapFixtures.h"
#include "DisplayTestWindow.h"

namespace {

using krtest::Bitmap;
using krtest::TestWindow;

// Puts text on the clipboard for `owner`, as another program would, replacing everything.
void putText(HWND owner, const char* text) {
    // A failed ASSERT leaves only this helper, not the calling test; when SetUp is the caller,
    // gtest then skips the test body.
    ASSERT_TRUE(OpenClipboard(owner));
    // Emptying also makes `owner` the clipboard owner, which the held-clipboard test relies on
    // later.
    ASSERT_TRUE(EmptyClipboard());
    // The terminator is counted, since CF_TEXT ends at its null: "earlier" takes 8 bytes.
    const size_t size = strlen(text) + 1;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_NE(handle, nullptr);
    memcpy(GlobalLock(handle), text, size);
    GlobalUnlock(handle);
    // On success the system owns the handle, so it is not freed here.
    EXPECT_NE(SetClipboardData(CF_TEXT, handle), nullptr);
    ASSERT_TRUE(CloseClipboard());
}

// Gives an empty string when there is no CF_TEXT, so a lost text shows as a mismatch with
// "earlier".
std::string clipboardText(HWND reader) {
    std::string text;
    EXPECT_TRUE(OpenClipboard(reader));
    if (HANDLE handle = GetClipboardData(CF_TEXT)) {
        // Copied into the string before unlocking and closing, because the handle belongs to the
        // clipboard.
        text = static_cast<const char*>(GlobalLock(handle));
        GlobalUnlock(handle);
    }
    CloseClipboard();
    return text;
}

// The clipboard's CF_DIB read back into a record; the header is copied out too.
int32_t readClipboardDib(HWND reader, KrBitmap* bitmap, BITMAPINFOHEADER* header = nullptr) {
    // -1000 means the clipboard could not be opened and -1001 that it holds no CF_DIB; otherwise
    // the result is that of KrBitmapFromPackedDib.
    if (!OpenClipboard(reader)) return -1000;
    int32_t result = -1001;
    if (HANDLE handle = GetClipboardData(CF_DIB)) {
        if (header) {
            // A packed DIB starts with its header, so the first bytes of the block are enough.
            memcpy(header, GlobalLock(handle), sizeof *header);
            GlobalUnlock(handle);
        }
        // Converted before CloseClipboard, as the handle may not be used once the clipboard is
        // closed.
        result = KrBitmapFromPackedDib(bitmap, handle);
    }
    CloseClipboard();
    return result;
}

bool hasFormat(UINT format) {
    return IsClipboardFormatAvailable(format) != FALSE;
}

class DisplayClipboard : public ::testing::Test {
  protected:
    void SetUp() override { putText(other_.hwnd(), "earlier"); }
    void TearDown() override {
        // Nothing of ours stays on the clipboard for the next test.
        if (OpenClipboard(other_.hwnd())) {
            EmptyClipboard();
            CloseClipboard();
        }
    }
    // As members, both windows exist before SetUp runs and are destroyed only after TearDown, so
    // both can use other_.
    TestWindow owner_{4, 4};
    TestWindow other_{4, 4};
};

// Every depth and row order, with both flags the multimedia library passes: the DIB converts
// back to the same pixels, and the sized form says how large its bits are.
class DisplayClipboardDepths
    : public DisplayClipboard,
      public ::testing::WithParamInterface<std::tuple<int, int, uint32_t>> {};

TEST_P(DisplayClipboardDepths, ClipboardDibConvertsBackToTheSamePixels) {
    auto [bpp, order, flags] = GetParam();
    Bitmap picture;
    krtest::makeRandom(picture.get(), 11, 6, bpp, order, 90 + bpp);
    ASSERT_EQ(KrDisplayCopyToClipboard(owner_.hwnd(), picture.get(), flags), KR_OK);

    // SetUp left other_ as owner, so this holds only if the copy emptied the clipboard on behalf
    // of owner_.
    EXPECT_EQ(GetClipboardOwner(), owner_.hwnd());
    EXPECT_TRUE(hasFormat(CF_DIB));
    EXPECT_FALSE(hasFormat(CF_TEXT)) << "the earlier contents were replaced";
    EXPECT_EQ(GetOpenClipboardWindow(), nullptr) << "the clipboard is closed again";

    Bitmap back;
    BITMAPINFOHEADER header{};
    ASSERT_EQ(readClipboardDib(other_.hwnd(), back.get(), &header), KR_OK);
    EXPECT_TRUE(krtest::samePixels(back.get(), picture.get()));
    EXPECT_TRUE(krtest::sameColours(back.get(), picture.get()));
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    // A positive height means bottom-up rows, which is expected even when the picture itself is
    // stored top-down.
    EXPECT_GT(header.biHeight, 0);
    // Rows are padded to four bytes: at 24 bits, 11 pixels take 33 bytes, padded to 36, so six
    // rows make 216.
    const DWORD bitsSize = static_cast<DWORD>(krtest::dibStride(11, bpp) * 6);
    // BI_RGB allows a size of zero, which is what the form without KR_CLIPBOARD_SIZED must carry.
    EXPECT_EQ(header.biSizeImage, (flags & KR_CLIPBOARD_SIZED) ? bitsSize : 0u);
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayClipboardDepths,
                         ::testing::Combine(::testing::ValuesIn(krtest::kDepths),
                                            ::testing::Values(KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN),
                                            ::testing::Values(KR_CLIPBOARD_FOR_EDIT,
                                                              KR_CLIPBOARD_FOR_USER)));

// The clipboard keeps its own copy: the caller may change and free its record at once.
TEST_F(DisplayClipboard, ClipboardCopyOutlivesTheRecord) {
    Bitmap picture;
    krtest::makeRandom(picture.get(), 5, 5, 24, KR_ROWS_BOTTOM_UP, 3);
    Bitmap kept;
    ASSERT_EQ(KrBitmapCopy(kept.get(), picture.get()), KR_OK);
    ASSERT_EQ(KrDisplayCopyToClipboard(GetDesktopWindow(), picture.get(), KR_CLIPBOARD_FOR_EDIT),
              KR_OK);
    // Overwritten before it is freed, so that storage shared with the clipboard would show as
    // changed pixels.
    krtest::fillSolid(picture.get(), 0);
    ASSERT_EQ(KrBitmapFree(picture.get()), KR_OK);

    Bitmap back;
    ASSERT_EQ(readClipboardDib(other_.hwnd(), back.get()), KR_OK);
    EXPECT_TRUE(krtest::samePixels(back.get(), kept.get()));
}

// Without KR_CLIPBOARD_REPLACE the picture joins what is there, replacing only an earlier DIB.
TEST_F(DisplayClipboard, WithoutReplaceThePictureIsAdded) {
    Bitmap first, second;
    krtest::makeRandom(first.get(), 3, 3, 8, KR_ROWS_BOTTOM_UP, 1);
    krtest::makeRandom(second.get(), 4, 2, 32, KR_ROWS_TOP_DOWN, 2);
    for (uint32_t flags : {0u, KR_CLIPBOARD_SIZED}) {
        SCOPED_TRACE(flags);
        // Seeded again in each round: this also removes the DIB that the previous round left
        // behind.
        putText(other_.hwnd(), "earlier");
        ASSERT_EQ(KrDisplayCopyToClipboard(owner_.hwnd(), first.get(), flags), KR_OK);
        ASSERT_EQ(KrDisplayCopyToClipboard(owner_.hwnd(), second.get(), flags), KR_OK);
        EXPECT_EQ(clipboardText(other_.hwnd()), "earlier");
        Bitmap back;
        ASSERT_EQ(readClipboardDib(other_.hwnd(), back.get()), KR_OK);
        // The two pictures differ in size, depth and row order, so a leftover first one cannot
        // pass for the second.
        EXPECT_TRUE(krtest::samePixels(back.get(), second.get()));
    }
}

// A clipboard held open by another window: a failure, the clipboard as it was.
TEST_F(DisplayClipboard, HeldClipboardFailsAndLeavesItAsItWas) {
    Bitmap picture;
    krtest::makeRandom(picture.get(), 4, 4, 24, KR_ROWS_BOTTOM_UP, 5);
    ASSERT_TRUE(OpenClipboard(other_.hwnd()));
    for (uint32_t flags : {KR_CLIPBOARD_FOR_EDIT, KR_CLIPBOARD_FOR_USER, 0u}) {
        const int32_t result = KrDisplayCopyToClipboard(owner_.hwnd(), picture.get(), flags);
        EXPECT_EQ(result, KR_FAIL) << flags;
    }
    EXPECT_EQ(GetOpenClipboardWindow(), other_.hwnd());
    ASSERT_TRUE(CloseClipboard());

    // Read only after the close above, because clipboardText has to open the clipboard itself.
    EXPECT_EQ(clipboardText(other_.hwnd()), "earlier");
    EXPECT_FALSE(hasFormat(CF_DIB));
    EXPECT_EQ(GetClipboardOwner(), other_.hwnd());
}

// A caller that has the clipboard open for the owner already keeps it open: the copy joins its
// session instead of ending it.
TEST_F(DisplayClipboard, CallersOwnOpenClipboardStaysOpen) {
    Bitmap picture;
    krtest::makeRandom(picture.get(), 3, 2, 4, KR_ROWS_TOP_DOWN, 8);
    ASSERT_TRUE(OpenClipboard(owner_.hwnd()));
    EXPECT_EQ(KrDisplayCopyToClipboard(owner_.hwnd(), picture.get(), KR_CLIPBOARD_FOR_USER), KR_OK);
    EXPECT_EQ(GetOpenClipboardWindow(), owner_.hwnd());
    Bitmap back;
    // Read directly instead of through readClipboardDib, which would open the clipboard for other_
    // and close it, disturbing the session under test.
    EXPECT_EQ(KrBitmapFromPackedDib(back.get(), GetClipboardData(CF_DIB)), KR_OK);
    EXPECT_TRUE(krtest::samePixels(back.get(), picture.get()));
    EXPECT_TRUE(CloseClipboard());
}

// Bad arguments are refused before the clipboard is touched.
TEST_F(DisplayClipboard, RefusesBadInputAndKeepsTheClipboard) {
    Bitmap picture;
    krtest::makeRandom(picture.get(), 4, 4, 24, KR_ROWS_BOTTOM_UP, 6);
    Bitmap empty;
    KrBitmap garbage;
    memset(&garbage, 0x5C, sizeof garbage);
    // Created and destroyed at once to get a handle that was once valid, unlike the made-up one in
    // the table.
    HWND gone = CreateWindowExA(0, krtest::displayTestClass(), "gone", WS_POPUP, 0, 0, 2, 2,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));

    struct Case {
        const char* what;
        HWND owner;
        const KrBitmap* bitmap;
        uint32_t flags;
    };
    const HWND owner = owner_.hwnd();
    // Each row spoils one argument and keeps the others good, so a wrong result points at that
    // argument. The last row adds an unknown bit to valid flags, which must not be ignored.
    const Case cases[] = {
        {"null owner", nullptr, picture.get(), KR_CLIPBOARD_FOR_EDIT},
        {"made-up owner", reinterpret_cast<HWND>(0x7A7A7A), picture.get(), KR_CLIPBOARD_FOR_EDIT},
        {"destroyed owner", gone, picture.get(), KR_CLIPBOARD_FOR_USER},
        {"null record", owner, nullptr, KR_CLIPBOARD_FOR_EDIT},
        {"record without data", owner, empty.get(), KR_CLIPBOARD_FOR_EDIT},
        {"garbage record", owner, &garbage, KR_CLIPBOARD_FOR_USER},
        {"unknown flag", owner, picture.get(), 0x4},
        {"unknown high flag", owner, picture.get(), KR_CLIPBOARD_FOR_EDIT | 0x80000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KrDisplayCopyToClipboard(c.owner, c.bitmap, c.flags), KR_INVALID_PARAM) << c.what;
        EXPECT_EQ(GetOpenClipboardWindow(), nullptr) << c.what;
        EXPECT_FALSE(hasFormat(CF_DIB)) << c.what;
        // Checked after the open-window test, since clipboardText opens and closes the clipboard;
        // the next case thus starts with it closed.
        EXPECT_EQ(clipboardText(other_.hwnd()), "earlier") << c.what;
    }
}

}  // namespace
