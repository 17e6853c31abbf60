// The handle record is shared by the caller's thread and the player thread without a lock:
// each side reads and writes whole aligned 32-bit fields (the position, the play state, the
// clip). These accessors say so to the compiler, so a read never sees a torn or cached value.
#pragma once

#include <type_traits>

namespace kmm {

template <class T>
T sharedRead(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <class T>
void sharedWrite(T& field, std::type_identity_t<T> value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

}  // namespace kmm
