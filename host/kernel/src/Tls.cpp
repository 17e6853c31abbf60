// Thread-local storage slots. A slot's value is null in every thread when the slot is handed
// out, also when it is reused after TlsFree: values carry the generation of their slot.
#include <mutex>
#include <vector>

#include "ThreadRecord.h"

namespace {

// The platform offers at least 1088 slots per process.
constexpr DWORD kSlotCount = 1088;

struct Slots {
    std::mutex mutex;
    std::vector<uint32_t> generation = std::vector<uint32_t>(kSlotCount, 0);
    std::vector<bool> used = std::vector<bool>(kSlotCount, false);
};

Slots& slots() {
    static Slots* s = new Slots;
    return *s;
}

// The live generation of a slot, or 0 when the slot is not allocated.
uint32_t liveGeneration(DWORD index) {
    if (index >= kSlotCount) return 0;
    Slots& s = slots();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.used[index] ? s.generation[index] : 0;
}

}  // namespace

extern "C" DWORD TlsAlloc(void) {
    Slots& s = slots();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (DWORD i = 0; i < kSlotCount; ++i) {
        if (!s.used[i]) {
            s.used[i] = true;
            ++s.generation[i];
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

extern "C" BOOL TlsFree(DWORD dwTlsIndex) {
    Slots& s = slots();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (dwTlsIndex >= kSlotCount || !s.used[dwTlsIndex]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.used[dwTlsIndex] = false;
    return TRUE;
}

extern "C" LPVOID TlsGetValue(DWORD dwTlsIndex) {
    uint32_t generation = liveGeneration(dwTlsIndex);
    if (generation == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Callers tell a stored null from a failure by the last error, as on the platform.
    SetLastError(ERROR_SUCCESS);
    host::ThreadRecord& record = host::currentThreadRecord();
    if (dwTlsIndex >= record.tls.size()) return nullptr;
    const host::TlsValue& value = record.tls[dwTlsIndex];
    return value.generation == generation ? value.value : nullptr;
}

extern "C" BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    uint32_t generation = liveGeneration(dwTlsIndex);
    if (generation == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    host::ThreadRecord& record = host::currentThreadRecord();
    if (record.ended) return TRUE;  // a thread past its end keeps nothing
    if (dwTlsIndex >= record.tls.size()) record.tls.resize(dwTlsIndex + 1);
    record.tls[dwTlsIndex] = host::TlsValue{lpTlsValue, generation};
    return TRUE;
}
