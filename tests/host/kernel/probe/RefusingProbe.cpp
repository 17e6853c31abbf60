// A module whose entry refuses process attach, for LoadLibraryA's failure.
#include <host/kernel.h>
#include <host/loader.h>

namespace {

BOOL WINAPI refusingEntry(HINSTANCE, DWORD reason, LPVOID) {
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}

}  // namespace

HOST_DLL_ENTRY(refusingEntry)
