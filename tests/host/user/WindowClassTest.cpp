// Window classes: registration, lookup by name and atom, extra window bytes, stock cursors.
#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Checks what registering, finding and removing a window class must return, and which last-error
// code goes with each refusal. Most tests fill a WNDCLASSA through one helper, change a single
// field and compare the result, so a refusal can have just one cause. Registered classes are state
// shared across the tests, so the tests remove what they registered, by hand or through
// ScopedClass. Windows have to be destroyed first, because a class with a live window refuses to
// go.
LRESULT CALLBACK plainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// Fields not set here stay zero, so a test sees the effect of just the field it changes. The name
// pointer is stored as it is, which lets the refusal test pass null or an empty string through.
WNDCLASSA plainClass(const char* name, UINT style = 0, HINSTANCE instance = nullptr) {
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = plainProc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    return wc;
}

// Makes distinct non-null handles without loading a module: 1 gives 0x10000 and 2 gives 0x20000.
// They serve as keys for class ownership and point at nothing real.
HINSTANCE fakeInstance(uintptr_t n) {
    return reinterpret_cast<HINSTANCE>(0x10000 * n);
}

TEST(WindowClasses, RegisterGivesAtomsAndRefusesDuplicates) {
    WNDCLASSA wc = plainClass("KrClassDup");
    ATOM atom = RegisterClassA(&wc);
    // Atoms for strings lie in the range from 0xC000 up. The assertion is fatal because the window
    // below is created through this atom.
    ASSERT_GE(atom, 0xC000);
    // The last error is cleared before a call that should fail, so a code left by an earlier call
    // can't satisfy the check.
    SetLastError(0);
    WNDCLASSA same = plainClass("krclassdup");  // names compare without case
    EXPECT_EQ(RegisterClassA(&same), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // The atom stands for the name.
    HWND hwnd = CreateWindowExA(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    char name[32] = {};
    // The window was created by atom, yet the name comes back in the spelling used at
    // registration. The count is its 10 characters without the terminator.
    EXPECT_EQ(GetClassNameA(hwnd, name, sizeof name), 10);
    EXPECT_STREQ(name, "KrClassDup");

    SetLastError(0);
    // The order matters here: the class is refused while its window lives, goes once the window is
    // destroyed, and is then unknown to a second attempt.
    EXPECT_FALSE(UnregisterClassA("KrClassDup", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassA("KRCLASSDUP", nullptr));
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassA("KrClassDup", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST(WindowClasses, UnknownClassIsRefused) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "KrNoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    SetLastError(0);
    // A null class name must end in the same error as a name nobody registered.
    EXPECT_EQ(
        CreateWindowExA(0, nullptr, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    WNDCLASSA info;
    EXPECT_FALSE(GetClassInfoA(nullptr, "KrNoSuchClass", &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST(WindowClasses, LocalClassesBelongToTheirInstanceGlobalOnesToAll) {
    WNDCLASSA local = plainClass("KrLocal", 0, fakeInstance(1));
    WNDCLASSA global = plainClass("KrGlobal", CS_GLOBALCLASS, fakeInstance(1));
    ASSERT_NE(RegisterClassA(&local), 0);
    ASSERT_NE(RegisterClassA(&global), 0);
    WNDCLASSA info;
    EXPECT_TRUE(GetClassInfoA(fakeInstance(1), "KrLocal", &info));
    EXPECT_FALSE(GetClassInfoA(fakeInstance(2), "KrLocal", &info));
    EXPECT_TRUE(GetClassInfoA(fakeInstance(2), "KrGlobal", &info));
    // The structure was last filled by the successful lookup of the global class, made from
    // instance 2 although instance 1 registered it.
    EXPECT_EQ(info.style, static_cast<UINT>(CS_GLOBALCLASS));
    EXPECT_EQ(info.lpfnWndProc, plainProc);

    // Another instance may have its own class of the local name, not of the global one.
    WNDCLASSA otherLocal = plainClass("KrLocal", 0, fakeInstance(2));
    // This one lacks CS_GLOBALCLASS itself; the global class already holding the name is enough to
    // refuse it.
    WNDCLASSA otherGlobal = plainClass("KrGlobal", 0, fakeInstance(2));
    EXPECT_NE(RegisterClassA(&otherLocal), 0);
    EXPECT_EQ(RegisterClassA(&otherGlobal), 0);

    // Both local classes share a name, so the instance decides which one goes. The refused
    // registration left nothing to remove.
    EXPECT_TRUE(UnregisterClassA("KrLocal", fakeInstance(1)));
    EXPECT_TRUE(UnregisterClassA("KrLocal", fakeInstance(2)));
    EXPECT_TRUE(UnregisterClassA("KrGlobal", fakeInstance(1)));
}

TEST(WindowClasses, BadRegistrationsAreRefused) {
    // Each structure has one defect and is otherwise valid. Two can share the name "KrBad" because
    // neither gets registered.
    WNDCLASSA noProc = plainClass("KrBad");
    noProc.lpfnWndProc = nullptr;
    WNDCLASSA noName = plainClass(nullptr);
    WNDCLASSA emptyName = plainClass("");
    WNDCLASSA negativeExtra = plainClass("KrBad");
    negativeExtra.cbWndExtra = -4;
    for (const WNDCLASSA* wc : {&noProc, &noName, &emptyName, &negativeExtra}) {
        SetLastError(0);
        EXPECT_EQ(RegisterClassA(wc), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WNDCLASSEXA ex{};
    ex.cbSize = 12;  // wrong size
    // Procedure and name are valid, which leaves the size as the reason for the refusal.
    ex.lpfnWndProc = plainProc;
    ex.lpszClassName = "KrBadEx";
    EXPECT_EQ(RegisterClassExA(&ex), 0);
}

TEST(WindowClasses, ExtraWindowBytesStartZeroAndHoldValues) {
    // Sixteen extra bytes give two pointer-sized slots, at offsets 0 and 8.
    ScopedClass cls("KrExtra", 0, nullptr, 16);
    Recorder r;
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 10, 10);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, 0), 0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 0);
    // The setter returns the value it replaces, so the first store into a zeroed slot gives 0.
    EXPECT_EQ(SetWindowLongPtrA(hwnd, 8, 0x1234567890LL), 0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 0x1234567890LL);
    EXPECT_EQ(SetWindowLongA(hwnd, 0, 77), 0);
    EXPECT_EQ(GetWindowLongA(hwnd, 0), 77);
    // With the low half first, bytes 8 to 11 hold 0x34567890 and bytes 12 to 15 hold 0x12. The
    // 4-byte store at 0 has not reached them.
    EXPECT_EQ(GetWindowLongA(hwnd, 12), 0x12);  // the high half of the value at 8

    // Past the end: an 8-byte value at 9 does not fit in 16 bytes.
    for (int index : {9, 16, 1000}) {
        SetLastError(0);
        // Zero is also a valid stored value, so only the last error tells a refused index from an
        // empty slot.
        EXPECT_EQ(GetWindowLongPtrA(hwnd, index), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << index;
        SetLastError(0);
        EXPECT_EQ(SetWindowLongPtrA(hwnd, index, 5), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << index;
    }
    SetLastError(0);
    // Negative indexes name the window's fixed fields, such as GWL_STYLE, and -100 is none of
    // them.
    EXPECT_EQ(GetWindowLongPtrA(hwnd, -100), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    DestroyWindow(hwnd);
}

TEST(WindowClasses, StylesAndUserDataThroughWindowLongs) {
    ScopedClass cls("KrLongs");
    Recorder r;
    HWND hwnd =
        createWindow(cls.name(), &r, WS_POPUP | WS_BORDER, 0, 0, 10, 10, nullptr, WS_EX_TOOLWINDOW);
    ASSERT_NE(hwnd, nullptr);
    // WS_POPUP is the top bit of a 32-bit style, so the pointer-sized result may be sign-extended.
    // Both sides are cut to DWORD before they are compared.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)),
              static_cast<DWORD>(WS_POPUP | WS_BORDER));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_EXSTYLE)),
              static_cast<DWORD>(WS_EX_TOOLWINDOW));
    // The new style replaces the old one whole instead of being merged into it, and the old one is
    // returned.
    EXPECT_EQ(static_cast<DWORD>(SetWindowLongPtrA(hwnd, GWL_STYLE, WS_CHILD)),
              static_cast<DWORD>(WS_POPUP | WS_BORDER));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)), static_cast<DWORD>(WS_CHILD));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(recordingProc));
    // The procedure is pointer-sized; the 32-bit call cannot carry it.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongA(hwnd, GWLP_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    DestroyWindow(hwnd);
}

TEST(WindowClasses, StockCursorsAndIcons) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    // Loading the same stock cursor again gives the same handle, so handles can be compared to
    // tell cursors apart.
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
    EXPECT_NE(LoadCursorA(nullptr, IDC_WAIT), arrow);
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    SetLastError(0);
    // Three lookups that must miss: an integer that names no stock cursor, a text name, and a
    // stock identifier asked of an instance instead of null.
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(5)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadCursorA(nullptr, "arrow"), nullptr);
    EXPECT_EQ(LoadCursorA(fakeInstance(3), IDC_ARROW), nullptr);
}

}  // namespace
