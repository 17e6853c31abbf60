// The multimedia clock: the host clock, so that it agrees with GetTickCount and every wait, in
// manual mode too.
#include <host/kobject.h>
#include <host/mmsystem.h>

extern "C" DWORD timeGetTime(void) {
    return static_cast<DWORD>(host::clockNow());
}
