// The calling thread's last-error value.
#include <host/kernel.h>

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError(void) {
    return lastError;
}

extern "C" void SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}
