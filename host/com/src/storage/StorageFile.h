// The host's structured-storage file format, and the element tree it holds.
//
// A storage file, all numbers little-endian:
//
//   header, 64 bytes
//     0   8  magic "KRSTORE" followed by 0x1A
//     8   4  format version, 1
//    12   4  header size, 64
//    16   8  directory offset
//    24   8  directory size in bytes
//    32   4  number of directory entries (at least 1: the root)
//    36   4  CRC-32 of the directory
//    40  20  zero
//    60   4  CRC-32 of header bytes 0..59
//   stream contents, each where its entry says, anywhere between the header and the directory
//   directory, up to the end of the file: one entry per element, parents before children
//     0   4  index of the parent entry (0xFFFFFFFF for the root, entry 0)
//     4   4  type: 1 storage, 2 stream
//     8  16  class id (storages)
//    24   4  state bits (storages)
//    28   8  creation time, 100 ns since 1601
//    36   8  modification time
//    44   8  content offset (streams; 0 for storages)
//    52   8  content size (streams; 0 for storages)
//    60   4  CRC-32 of the content
//    64   2  name length n in UTF-16 units (0 for the root, 1..31 otherwise)
//    66  2n  name
//
// A reader checks everything before it uses it: the header's checksum, then that the directory
// lies inside the file and ends it, its checksum, every entry inside the directory, every parent
// an earlier storage entry (so the tree has no cycles), every name valid and unique among its
// siblings, every content range inside the data area, and every content checksum.
#pragma once

#include <host/storage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host::storage {

struct Element {
    std::u16string name;
    DWORD type = STGTY_STORAGE;
    CLSID clsid{};
    DWORD stateBits = 0;
    uint64_t ctime = 0;
    uint64_t mtime = 0;
    std::vector<BYTE> data;                          // streams
    std::vector<std::shared_ptr<Element>> children;  // storages, in the order made
    bool removed = false;  // destroyed, or left behind by a revert: open objects refuse to work
};

constexpr size_t kHeaderSize = 64;
constexpr size_t kMaxNameLength = 31;

// The file's bytes for the tree under `root`.
std::vector<BYTE> serialize(const Element& root);
// The tree a file's bytes hold, or STG_E_FILEALREADYEXISTS (not a storage file),
// STG_E_INVALIDHEADER, STG_E_OLDDLL (a newer version), STG_E_DOCFILECORRUPT.
HRESULT parse(const BYTE* bytes, size_t size, std::shared_ptr<Element>& root);
// The checks of the header alone, for a file of `fileSize` bytes whose first `size` bytes are
// given: S_OK or the error parse would give.
HRESULT checkHeader(const BYTE* bytes, size_t size, uint64_t fileSize);
// True when the bytes begin with a valid header.
bool isStorageHeader(const BYTE* bytes, size_t size);

// Names: 1..31 characters without '/', '\\', ':' or '!'.
bool validName(const std::u16string& name);
// Names compare without regard to the case of ASCII letters.
bool sameName(const std::u16string& a, const std::u16string& b);

// An independent copy of the tree under `e`.
std::shared_ptr<Element> deepCopy(const Element& e);
// Marks the tree under `e` as removed.
void markRemoved(Element& e);

uint64_t fileTimeNow();
FILETIME toFileTime(uint64_t t);

}  // namespace host::storage
