// Window classes: registration by name, lookup for window creation, unregistration.
#include <strings.h>

#include <algorithm>

#include "WindowSystem.h"

namespace host::user {
namespace {

// A class name may be an atom packed into the pointer, so that test must come first: such a value
// must not be read as a string. Real names compare without regard to case.
bool sameName(const WindowClass& c, LPCSTR name) {
    if (IS_INTRESOURCE(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return strcasecmp(c.name.c_str(), name) == 0;
}

bool isGlobal(const WindowClass& c) {
    return (c.style & CS_GLOBALCLASS) != 0;
}

// With the lock held.
ATOM registerLocked(const WNDCLASSEXA& wc) {
    // An atom is refused as the name of a new class, though lookups accept one. The first
    // character is read after the atom test has shown that the pointer is a string.
    if (!wc.lpszClassName || !wc.lpfnWndProc || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
        wc.cbClsExtra > 40000 || wc.cbWndExtra > 40000 ||
        (!IS_INTRESOURCE(wc.lpszClassName) && wc.lpszClassName[0] == '\0') ||
        IS_INTRESOURCE(wc.lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowSystem& s = state();
    const bool global = (wc.style & CS_GLOBALCLASS) != 0;
    for (const auto& c : s.classes) {
        if (!sameName(*c, wc.lpszClassName)) continue;
        // A global class shares its name with no other class. Two local classes may share one if
        // their instances differ.
        if (global || isGlobal(*c) || c->instance == wc.hInstance) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    // Checked before the class is built, so a failure leaves the list unchanged. UnregisterClassA
    // does not give atoms back, so registering and unregistering still uses them up.
    if (s.nextAtom == 0) {  // every atom up to 0xFFFF is taken
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->atom = s.nextAtom++;
    // The class keeps its own copy of the name, so the caller may free the string after
    // registering.
    c->name = wc.lpszClassName;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->classExtra = wc.cbClsExtra;
    c->windowExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->smallIcon = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    // A menu given by resource number is not a string and must not be copied as one; menuName then
    // stays as constructed.
    if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName)) c->menuName = wc.lpszMenuName;
    s.classes.push_back(c);
    return c->atom;
}

}  // namespace

// Call with the lock held, as the shared list is walked. The caller's own classes are tried first,
// then global ones, whose instance is ignored. The shared pointer keeps the class alive even if it
// is unregistered later.
std::shared_ptr<WindowClass> findClass(LPCSTR name, HINSTANCE instance) {
    if (!name) return nullptr;
    const auto& classes = state().classes;
    for (const auto& c : classes)
        if (!isGlobal(*c) && c->instance == instance && sameName(*c, name)) return c;
    for (const auto& c : classes)
        if (isGlobal(*c) && sameName(*c, name)) return c;
    return nullptr;
}

}  // namespace host::user

using namespace host::user;

extern "C" ATOM RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
    // A structure of any other size is refused before its remaining fields are read.
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    return registerLocked(*lpWndClass);
}

extern "C" ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The older structure has no small icon, so zero initialization leaves hIconSm null. Every
    // other field is carried over and the same checks apply as for RegisterClassExA.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = lpWndClass->style;
    wc.lpfnWndProc = lpWndClass->lpfnWndProc;
    wc.cbClsExtra = lpWndClass->cbClsExtra;
    wc.cbWndExtra = lpWndClass->cbWndExtra;
    wc.hInstance = lpWndClass->hInstance;
    wc.hIcon = lpWndClass->hIcon;
    wc.hCursor = lpWndClass->hCursor;
    wc.hbrBackground = lpWndClass->hbrBackground;
    wc.lpszMenuName = lpWndClass->lpszMenuName;
    wc.lpszClassName = lpWndClass->lpszClassName;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    return registerLocked(wc);
}

extern "C" BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    auto& classes = state().classes;
    auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& c) {
        // The instance must match even for a global class, unlike in findClass. A null name
        // matches nothing and ends as a class that does not exist.
        return lpClassName && c->instance == hInstance && sameName(*c, lpClassName);
    });
    if (it == classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class stays registered while windows still use it.
    if ((*it)->windowCount > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    classes.erase(it);
    return TRUE;
}

extern "C" BOOL GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSA lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    // Uses the same search as findClass gives other callers, so a global class is found from any
    // instance; hInstance below then reports the instance that registered it, not the one asked
    // for.
    auto c = findClass(lpClassName, hInstance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    lpWndClass->style = c->style;
    lpWndClass->lpfnWndProc = c->proc;
    lpWndClass->cbClsExtra = c->classExtra;
    lpWndClass->cbWndExtra = c->windowExtra;
    lpWndClass->hInstance = c->instance;
    lpWndClass->hIcon = c->icon;
    lpWndClass->hCursor = c->cursor;
    lpWndClass->hbrBackground = c->background;
    lpWndClass->lpszMenuName = nullptr;
    // The name stays valid while the class is registered.
    lpWndClass->lpszClassName = c->name.c_str();
    return TRUE;
}

extern "C" int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A window without a class record reports the system's name for the desktop class.
    const std::string name = w->windowClass ? w->windowClass->name : std::string("#32769");
    // One place is kept for the terminator: "Button" with nMaxCount 4 gives "But" and returns 3.
    // The earlier check makes nMaxCount at least 1, so n cannot be negative.
    const int n = std::min(static_cast<int>(name.size()), nMaxCount - 1);
    std::copy_n(name.data(), n, lpClassName);
    lpClassName[n] = '\0';
    return n;
}
