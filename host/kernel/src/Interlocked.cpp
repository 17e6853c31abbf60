// Interlocked operations: sequentially consistent, as the platform's full barriers are.
#include <host/kernel.h>

// Applies one atomic builtin per call to the caller's cell; increment and decrement return the new
// value, the others the value found before the operation.
extern "C" LONG InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

// With 5 stored and Value 3, the cell becomes 8 and 5 is returned.
extern "C" LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

extern "C" LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                           LONG Comperand) {
    // On a mismatch the builtin copies the stored value into the local Comperand; on a match the
    // two are already equal, so Comperand holds the old value either way.
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}

extern "C" void* InterlockedExchangePointer(void* volatile* Target, void* Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

extern "C" void* InterlockedCompareExchangePointer(void* volatile* Destination, void* Exchange,
                                                   void* Comperand) {
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}
