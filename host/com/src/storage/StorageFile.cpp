// Reading and writing the storage file format described in StorageFile.h.
#include "StorageFile.h"

#include <array>
#include <chrono>
#include <cstring>
#include <new>

namespace host::storage {
namespace {

// The first eight bytes of the file. checkHeader compares them before anything else, so a mismatch
// here is reported differently from a damaged header.
constexpr BYTE kMagic[8] = {'K', 'R', 'S', 'T', 'O', 'R', 'E', 0x1A};
constexpr uint32_t kVersion = 1;
// Parent index of the root entry alone. parse requires a real parent index to be below the entry's
// own index, so this value can't pass for one.
constexpr uint32_t kNoParent = 0xFFFFFFFFu;
// Bytes of a directory entry before its name: the last fixed field is the 2-byte name length at
// offset 64, so the name starts at 66.
constexpr size_t kEntryFixedSize = 66;

// Built on first use; a function-local static is initialised once even with concurrent callers.
// Each slot holds the effect of one byte on the reflected CRC-32, so crc32 handles a byte per
// lookup.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Standard CRC-32 with initial and final inversion. With n of 0 the two inversions cancel, the
// result is 0 and p is never read, which is what empty streams rely on.
uint32_t crc32(const BYTE* p, size_t n) {
    const auto& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes the low byte first by shifting, so the format doesn't depend on host byte order or
// alignment: a uint16_t 0x0102 is stored as 02 01. The caller must have sized the buffer already.
template <typename T>
void put(std::vector<BYTE>& out, size_t at, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = static_cast<BYTE>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename T>
T get(const BYTE* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

void putGuid(std::vector<BYTE>& out, size_t at, const GUID& g) {
    put<uint32_t>(out, at, g.Data1);
    put<uint16_t>(out, at + 4, g.Data2);
    put<uint16_t>(out, at + 6, g.Data3);
    std::memcpy(&out[at + 8], g.Data4, 8);
}

GUID getGuid(const BYTE* p) {
    GUID g;
    g.Data1 = get<uint32_t>(p);
    g.Data2 = get<uint16_t>(p + 4);
    g.Data3 = get<uint16_t>(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

struct Flat {
    const Element* element;
    uint32_t parent;
};

// Lists the tree in pre-order, so a parent's index is always lower than its children's. A root
// holding A and C, with B inside A, gives root 0, A 1 (parent 0), B 2 (parent 1), C 3 (parent 0).
// The entries point into the tree, which must stay unchanged while the list is used.
void flatten(const Element& e, uint32_t parent, std::vector<Flat>& out) {
    const uint32_t self = static_cast<uint32_t>(out.size());
    out.push_back({&e, parent});
    for (const auto& child : e.children) flatten(*child, self, out);
}

}  // namespace

bool validName(const std::u16string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
    return true;
}

// Ignores case for ASCII a to z only; other characters must match exactly, whatever the locale.
bool sameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Duplicates the whole subtree with new child objects, so later edits to either tree don't show in
// the other. The removed flag is not carried over.
std::shared_ptr<Element> deepCopy(const Element& e) {
    auto copy = std::make_shared<Element>();
    copy->name = e.name;
    copy->type = e.type;
    copy->clsid = e.clsid;
    copy->stateBits = e.stateBits;
    copy->ctime = e.ctime;
    copy->mtime = e.mtime;
    copy->data = e.data;
    for (const auto& child : e.children) copy->children.push_back(deepCopy(*child));
    return copy;
}

// Marks the descendants too, and leaves the child links in place.
void markRemoved(Element& e) {
    e.removed = true;
    for (auto& child : e.children) markRemoved(*child);
}

uint64_t fileTimeNow() {
    using namespace std::chrono;
    const auto sinceUnix =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    // Moves the count of 100 ns units from the Unix epoch of 1970 to the FILETIME epoch of 1601.
    return static_cast<uint64_t>(sinceUnix) + 116444736000000000ull;
}

FILETIME toFileTime(uint64_t t) {
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Lays the file out as header, stream contents, then directory. Sizes are summed first so the
// buffer is allocated once, zero-filled, and fields not written below stay zero. A root with one
// 5-byte stream named "ab" has 5 data bytes and a directory of 66 + 66 + 4 = 136 bytes.
std::vector<BYTE> serialize(const Element& root) {
    std::vector<Flat> flat;
    flatten(root, kNoParent, flat);

    size_t dataSize = 0;
    size_t dirSize = 0;
    for (const Flat& f : flat) {
        dataSize += f.element->data.size();
        dirSize += kEntryFixedSize + 2 * (f.parent == kNoParent ? 0 : f.element->name.size());
    }
    std::vector<BYTE> out(kHeaderSize + dataSize + dirSize, 0);

    size_t dataAt = kHeaderSize;
    size_t entryAt = kHeaderSize + dataSize;
    const size_t dirOffset = entryAt;
    for (const Flat& f : flat) {
        const Element& e = *f.element;
        const bool isRoot = f.parent == kNoParent;
        put<uint32_t>(out, entryAt, f.parent);
        put<uint32_t>(out, entryAt + 4, e.type);
        putGuid(out, entryAt + 8, e.clsid);
        put<uint32_t>(out, entryAt + 24, e.stateBits);
        put<uint64_t>(out, entryAt + 28, e.ctime);
        put<uint64_t>(out, entryAt + 36, e.mtime);
        if (e.type == STGTY_STREAM) {
            if (!e.data.empty()) std::memcpy(&out[dataAt], e.data.data(), e.data.size());
            // An empty stream records offset 0, since it owns no bytes in the data area.
            put<uint64_t>(out, entryAt + 44, e.data.empty() ? 0 : dataAt);
            put<uint64_t>(out, entryAt + 52, e.data.size());
            put<uint32_t>(out, entryAt + 60, crc32(e.data.data(), e.data.size()));
            dataAt += e.data.size();
        }
        // The root's name is not stored; parse rejects a root entry that has one.
        const size_t nameLength = isRoot ? 0 : e.name.size();
        put<uint16_t>(out, entryAt + 64, nameLength);
        for (size_t i = 0; i < nameLength; ++i)
            put<uint16_t>(out, entryAt + kEntryFixedSize + 2 * i, e.name[i]);
        entryAt += kEntryFixedSize + 2 * nameLength;
    }

    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put<uint32_t>(out, 8, kVersion);
    put<uint32_t>(out, 12, kHeaderSize);
    put<uint64_t>(out, 16, dirOffset);
    put<uint64_t>(out, 24, dirSize);
    put<uint32_t>(out, 32, flat.size());
    put<uint32_t>(out, 36, crc32(&out[dirOffset], dirSize));
    // Must come last: it covers the first 60 header bytes, including the directory checksum just
    // written.
    put<uint32_t>(out, 60, crc32(out.data(), 60));
    return out;
}

bool isStorageHeader(const BYTE* bytes, size_t size) {
    return size >= kHeaderSize && std::memcmp(bytes, kMagic, sizeof kMagic) == 0 &&
           get<uint32_t>(bytes + 60) == crc32(bytes, 60);
}

// Takes the bytes at hand and the full file size separately, so a header can be checked without
// the rest of the file loaded.
HRESULT checkHeader(const BYTE* bytes, size_t size, uint64_t fileSize) {
    // Not ours at all, as far as the bytes there go.
    if (size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return STG_E_FILEALREADYEXISTS;
    if (!isStorageHeader(bytes, size)) return STG_E_INVALIDHEADER;
    const uint32_t version = get<uint32_t>(bytes + 8);
    if (version > kVersion) return STG_E_OLDDLL;
    if (version != kVersion || get<uint32_t>(bytes + 12) != kHeaderSize) return STG_E_INVALIDHEADER;
    const uint64_t dirOffset = get<uint64_t>(bytes + 16);
    const uint64_t dirSize = get<uint64_t>(bytes + 24);
    // The directory must run exactly to the end of the file. Testing dirOffset against fileSize
    // first keeps the subtraction from wrapping.
    if (dirOffset < kHeaderSize || dirOffset > fileSize || dirSize != fileSize - dirOffset)
        return STG_E_DOCFILECORRUPT;
    return S_OK;
}

// Rebuilds the tree from a complete file image. root is null on every failure and set only once
// all entries have passed.
HRESULT parse(const BYTE* bytes, size_t size, std::shared_ptr<Element>& root) {
    root.reset();
    HRESULT hr = checkHeader(bytes, size, size);
    if (FAILED(hr)) return hr;
    const uint64_t dirOffset = get<uint64_t>(bytes + 16);
    const uint64_t dirSize = get<uint64_t>(bytes + 24);
    const uint32_t count = get<uint32_t>(bytes + 32);
    // Bounds the count before memory is reserved for it: a 136-byte directory can hold at most 136
    // / 66 = 2 entries.
    if (count == 0 || count > dirSize / kEntryFixedSize) return STG_E_DOCFILECORRUPT;
    const BYTE* dir = bytes + dirOffset;
    if (get<uint32_t>(bytes + 36) != crc32(dir, dirSize)) return STG_E_DOCFILECORRUPT;

    std::vector<std::shared_ptr<Element>> elements;
    try {
        elements.reserve(count);
        size_t at = 0;
        for (uint32_t index = 0; index < count; ++index) {
            // at never exceeds dirSize, so this unsigned subtraction can't wrap; the name length
            // check below preserves that.
            if (dirSize - at < kEntryFixedSize) return STG_E_DOCFILECORRUPT;
            const BYTE* entry = dir + at;
            const uint32_t parent = get<uint32_t>(entry);
            const uint32_t type = get<uint32_t>(entry + 4);
            const uint64_t offset = get<uint64_t>(entry + 44);
            const uint64_t length = get<uint64_t>(entry + 52);
            const uint16_t nameLength = get<uint16_t>(entry + 64);
            if (dirSize - at - kEntryFixedSize < 2u * nameLength) return STG_E_DOCFILECORRUPT;
            at += kEntryFixedSize + 2u * nameLength;

            auto e = std::make_shared<Element>();
            e->type = type;
            e->clsid = getGuid(entry + 8);
            e->stateBits = get<uint32_t>(entry + 24);
            e->ctime = get<uint64_t>(entry + 28);
            e->mtime = get<uint64_t>(entry + 36);
            for (uint16_t i = 0; i < nameLength; ++i)
                e->name.push_back(get<uint16_t>(entry + kEntryFixedSize + 2 * i));

            if (index == 0) {
                if (parent != kNoParent || type != STGTY_STORAGE || nameLength != 0)
                    return STG_E_DOCFILECORRUPT;
            } else {
                // Requiring an earlier index means the parent is already in elements and rules out
                // cycles. It depends on the order flatten produces.
                if (parent >= index || elements[parent]->type != STGTY_STORAGE)
                    return STG_E_DOCFILECORRUPT;
                if (type != STGTY_STORAGE && type != STGTY_STREAM) return STG_E_DOCFILECORRUPT;
                if (!validName(e->name)) return STG_E_DOCFILECORRUPT;
                for (const auto& sibling : elements[parent]->children)
                    if (sameName(sibling->name, e->name)) return STG_E_DOCFILECORRUPT;
            }
            if (type == STGTY_STREAM) {
                // Content lies between the header and the directory.
                if (length > 0 &&
                    (offset < kHeaderSize || offset > dirOffset || length > dirOffset - offset))
                    return STG_E_DOCFILECORRUPT;
                // An empty stream still needs a valid pointer for the checksum and assign calls,
                // though nothing is read through it. Its stored checksum must be 0.
                const BYTE* content = length > 0 ? bytes + offset : bytes;
                if (get<uint32_t>(entry + 60) != crc32(content, length))
                    return STG_E_DOCFILECORRUPT;
                e->data.assign(content, content + length);
            } else if (offset != 0 || length != 0) {
                return STG_E_DOCFILECORRUPT;
            }
            if (index > 0) elements[parent]->children.push_back(e);
            elements.push_back(std::move(e));
        }
        // The entries must use up the directory exactly; leftover bytes count as corruption.
        if (at != dirSize) return STG_E_DOCFILECORRUPT;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    // The root owns the rest through the child links, so the tree outlives the elements list.
    root = elements.front();
    return S_OK;
}

}  // namespace host::storage
