// The stock cursors and icons: fixed handles for the system's resource numbers.
#include "WindowSystem.h"

namespace {

// Handles sit above every resource number and below the window and GDI handle ranges' start.
constexpr ULONG_PTR kCursorBase = 0x10000;
constexpr ULONG_PTR kIconBase = 0x20000;

bool isStockCursor(ULONG_PTR id) {
    return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32650 && id != 32647);
}

bool isStockIcon(ULONG_PTR id) {
    return id >= 32512 && id <= 32518;
}

}  // namespace

extern "C" HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    const auto id = reinterpret_cast<ULONG_PTR>(lpCursorName);
    // Programs here carry no cursor resources of their own.
    if (hInstance || !IS_INTRESOURCE(lpCursorName) || !isStockCursor(id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(kCursorBase + id);
}

extern "C" HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    const auto id = reinterpret_cast<ULONG_PTR>(lpIconName);
    if (hInstance || !IS_INTRESOURCE(lpIconName) || !isStockIcon(id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HICON>(kIconBase + id);
}
