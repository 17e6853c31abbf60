// Four-character codes of the RIFF AVI layout, and the stream numbers of chunk identifiers.
#pragma once

#include <cstdint>

namespace host::vfw {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t kRiff = fourcc('R', 'I', 'F', 'F');
constexpr uint32_t kList = fourcc('L', 'I', 'S', 'T');
constexpr uint32_t kAvi = fourcc('A', 'V', 'I', ' ');
constexpr uint32_t kAvix = fourcc('A', 'V', 'I', 'X');
constexpr uint32_t kHdrl = fourcc('h', 'd', 'r', 'l');
constexpr uint32_t kAvih = fourcc('a', 'v', 'i', 'h');
constexpr uint32_t kStrl = fourcc('s', 't', 'r', 'l');
constexpr uint32_t kStrh = fourcc('s', 't', 'r', 'h');
constexpr uint32_t kStrf = fourcc('s', 't', 'r', 'f');
constexpr uint32_t kStrd = fourcc('s', 't', 'r', 'd');
constexpr uint32_t kStrn = fourcc('s', 't', 'r', 'n');
constexpr uint32_t kIndx = fourcc('i', 'n', 'd', 'x');
constexpr uint32_t kOdml = fourcc('o', 'd', 'm', 'l');
constexpr uint32_t kDmlh = fourcc('d', 'm', 'l', 'h');
constexpr uint32_t kMovi = fourcc('m', 'o', 'v', 'i');
constexpr uint32_t kRec = fourcc('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = fourcc('i', 'd', 'x', '1');
constexpr uint32_t kJunk = fourcc('J', 'U', 'N', 'K');
constexpr uint32_t kVids = fourcc('v', 'i', 'd', 's');
constexpr uint32_t kAuds = fourcc('a', 'u', 'd', 's');
constexpr uint32_t kTxts = fourcc('t', 'x', 't', 's');

// OpenDML index types.
constexpr uint8_t kIndexOfIndexes = 0x00;
constexpr uint8_t kIndexOfChunks = 0x01;
// A standard index entry size with this bit set is not a key frame.
constexpr uint32_t kNotKeyFrameBit = 0x80000000u;

// The stream number of a chunk identifier "NNxx" (two decimal digits), or -1.
inline int streamNumberOf(uint32_t ckid) {
    int a = static_cast<int>(ckid & 0xFF) - '0';
    int b = static_cast<int>((ckid >> 8) & 0xFF) - '0';
    if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
    return a * 10 + b;
}

// The two letters after the stream number ("dc", "wb", "pc", ...).
inline uint16_t chunkTypeOf(uint32_t ckid) {
    return static_cast<uint16_t>(ckid >> 16);
}
constexpr uint16_t chunkType(char a, char b) {
    return static_cast<uint16_t>(static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8));
}

// "NNxx" for stream `number`.
inline uint32_t chunkIdFor(int number, char a, char b) {
    return fourcc(static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10), a, b);
}

// An OpenDML standard index chunk of stream `number`: "ixNN".
inline uint32_t indexChunkIdFor(int number) {
    return fourcc('i', 'x', static_cast<char>('0' + number / 10),
                  static_cast<char>('0' + number % 10));
}
inline bool isIndexChunkId(uint32_t ckid) {
    return (ckid & 0xFFFF) == (fourcc('i', 'x', 0, 0) & 0xFFFF) ||
           (ckid >> 16) == (fourcc(0, 0, 'i', 'x') >> 16);
}

}  // namespace host::vfw
