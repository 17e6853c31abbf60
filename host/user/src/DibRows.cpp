// Row conversion for the DIB depths movies use. The scalar loops are the reference; the vector
// loops stop early enough never to read past the row and leave the rest to the scalar loop.
#include "DibRows.h"

#include <immintrin.h>
#include <string.h>

namespace host::user {
namespace {

void bgr24Scalar(const uint8_t* s, uint32_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 3)
        d[i] = (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
}

// Byte k of each output pixel: blue, green, red from the triple, then a zero (index -1).
#define KR_BGR24_SHUFFLE 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1

__attribute__((target("ssse3"))) void bgr24Ssse3(const uint8_t* s, uint32_t* d, size_t n) {
    const __m128i shuffle = _mm_setr_epi8(KR_BGR24_SHUFFLE);
    size_t i = 0;
    // A load takes 16 bytes for 4 pixels' 12: six pixels must remain so it stays in the row.
    for (; i + 6 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_shuffle_epi8(v, shuffle));
    }
    bgr24Scalar(s + 3 * i, d + i, n - i);
}

__attribute__((target("avx2"))) void bgr24Avx2(const uint8_t* s, uint32_t* d, size_t n) {
    const __m256i shuffle = _mm256_setr_epi8(KR_BGR24_SHUFFLE, KR_BGR24_SHUFFLE);
    size_t i = 0;
    // Two 16-byte loads, 12 bytes apart, one per lane; the second must stay in the row too.
    for (; i + 10 <= n; i += 8) {
        const uint8_t* p = s + 3 * i;
        __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_shuffle_epi8(v, shuffle));
    }
    bgr24Ssse3(s + 3 * i, d + i, n - i);
}

#undef KR_BGR24_SHUFFLE

void bgrx32Scalar(const uint8_t* s, uint32_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        memcpy(&v, s + 4 * i, 4);
        d[i] = v & 0x00FFFFFFu;
    }
}

// SSE2 is part of every x86-64 processor.
void bgrx32Sse2(const uint8_t* s, uint32_t* d, size_t n) {
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(v, mask));
    }
    bgrx32Scalar(s + 4 * i, d + i, n - i);
}

__attribute__((target("avx2"))) void bgrx32Avx2(const uint8_t* s, uint32_t* d, size_t n) {
    const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_and_si256(v, mask));
    }
    bgrx32Sse2(s + 4 * i, d + i, n - i);
}

using RowFunction = void (*)(const uint8_t*, uint32_t*, size_t);

struct RowFunctions {
    RowFunction bgr24;
    RowFunction bgrx32;
};

RowFunctions chooseRowFunctions() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return {bgr24Avx2, bgrx32Avx2};
    if (__builtin_cpu_supports("ssse3")) return {bgr24Ssse3, bgrx32Sse2};
    return {bgr24Scalar, bgrx32Sse2};
}

const RowFunctions& rowFunctions() {
    static const RowFunctions chosen = chooseRowFunctions();
    return chosen;
}

}  // namespace

void convertBgr24Row(const uint8_t* source, uint32_t* destination, size_t count) {
    rowFunctions().bgr24(source, destination, count);
}

void convertBgrx32Row(const uint8_t* source, uint32_t* destination, size_t count) {
    rowFunctions().bgrx32(source, destination, count);
}

}  // namespace host::user
