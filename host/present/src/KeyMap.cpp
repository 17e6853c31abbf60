/*
 * Translates X key symbols into virtual-key codes by shifting the ranges that run in parallel and
 * looking up the rest one by one.
 */
#include "KeyMap.h"

#include <host/user.h>

namespace host::present {

// Case is folded: 'a' (0x61) and 'A' (0x41) both give 0x41.
unsigned virtualKeyFromKeysym(uint32_t keysym) {
    // Letters and digits share their codes with upper-case ASCII.
    if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
    if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9')) return keysym;
    // The offset within the range is kept: 0xFFC0 lies 2 above the start and gives 0x72.
    if (keysym >= 0xFFBE && keysym <= 0xFFC9) return 0x70 + (keysym - 0xFFBE);  // F1 .. F12
    if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return 0x60 + (keysym - 0xFFB0);  // keypad digits
    switch (keysym) {
        case ' ':
            return VK_SPACE;
        case 0xFF08:
            return VK_BACK;
        case 0xFF09:
            return VK_TAB;
        case 0xFF0D:
        case 0xFF8D:  // keypad Enter
            return VK_RETURN;
        case 0xFF1B:
            return VK_ESCAPE;
        case 0xFF50:
            return VK_HOME;
        case 0xFF51:
            return VK_LEFT;
        case 0xFF52:
            return VK_UP;
        case 0xFF53:
            return VK_RIGHT;
        case 0xFF54:
            return VK_DOWN;
        case 0xFF55:
            return VK_PRIOR;
        case 0xFF56:
            return VK_NEXT;
        case 0xFF57:
            return VK_END;
        case 0xFF63:
            return VK_INSERT;
        case 0xFFFF:
            return VK_DELETE;
        // Both Shift symbols give one code, as both Control symbols do below, so the caller cannot
        // tell left from right.
        case 0xFFE1:
        case 0xFFE2:
            return VK_SHIFT;
        case 0xFFE3:
        case 0xFFE4:
            return VK_CONTROL;
        // The presenter sends no key to the window for 0.
        default:
            return 0;
    }
}

}  // namespace host::present
