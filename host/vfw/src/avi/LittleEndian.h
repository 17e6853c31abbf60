// Little-endian fields of RIFF and AVI structures, read from and written to byte buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace host::vfw {

inline uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t read64(const uint8_t* p) {
    return static_cast<uint64_t>(read32(p)) | (static_cast<uint64_t>(read32(p + 4)) << 32);
}
inline void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void write64(uint8_t* p, uint64_t v) {
    write32(p, static_cast<uint32_t>(v));
    write32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Appends fields to a growing byte buffer.
class ByteWriter {
  public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) {
        uint8_t b[2];
        write16(b, v);
        out_.insert(out_.end(), b, b + 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4];
        write32(b, v);
        out_.insert(out_.end(), b, b + 4);
    }
    void u64(uint64_t v) {
        uint8_t b[8];
        write64(b, v);
        out_.insert(out_.end(), b, b + 8);
    }
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    size_t size() const { return out_.size(); }
    // Overwrites a 32-bit field written earlier (a chunk size known only at its end).
    void patch32(size_t at, uint32_t v) { write32(out_.data() + at, v); }

  private:
    std::vector<uint8_t>& out_;
};

}  // namespace host::vfw
