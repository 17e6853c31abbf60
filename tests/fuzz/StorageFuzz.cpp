// Storage files: the input (with its checksums made right first when its last byte is odd, so
// that mutations reach the checks of sizes, offsets and the tree) is opened as a storage file and
// walked as a reader does (every element listed, every stream read in pieces, every sub-storage
// entered). A file that opens is then edited and committed in a copy, and the committed copy must
// open again with the same content: what the reader accepts, the writer must be able to write back.
#include <host/storage.h>

#include <string>
#include <vector>

#include "FuzzInput.h"

namespace {

std::u16string wide(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
    return out;
}

// Everything under the storage, as text: names, types and stream bytes.
void walk(IStorage* storage, int depth, std::string& out) {
    IEnumSTATSTG* elements = nullptr;
    if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return;
    STATSTG stat;
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        for (const OLECHAR* c = stat.pwcsName; *c; ++c) out.push_back(static_cast<char>(*c));
        out.push_back(static_cast<char>('0' + stat.type));
        if (stat.type == STGTY_STREAM) {
            IStream* s = nullptr;
            if (SUCCEEDED(storage->OpenStream(stat.pwcsName, nullptr, STGM_READ, 0, &s))) {
                char piece[97];
                ULONG got = 0;
                while (SUCCEEDED(s->Read(piece, sizeof piece, &got)) && got > 0)
                    out.append(piece, got);
                s->Release();
            }
        } else if (stat.type == STGTY_STORAGE && depth < 16) {
            IStorage* sub = nullptr;
            if (SUCCEEDED(
                    storage->OpenStorage(stat.pwcsName, nullptr, STGM_READ, nullptr, 0, &sub))) {
                walk(sub, depth + 1, out);
                sub->Release();
            }
        }
        out.push_back('/');
        CoTaskMemFree(stat.pwcsName);
    }
    elements->Release();
}

bool readTree(const std::u16string& path, std::string& out) {
    IStorage* root = nullptr;
    if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                              &root)))
        return false;
    walk(root, 0, out);
    root->Release();
    return true;
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The directory's checksum (when the header's directory offset lies inside) and the header's.
void reseal(std::vector<uint8_t>& b) {
    if (b.size() < 64) return;
    uint64_t dir = 0;
    for (int i = 0; i < 8; ++i) dir |= uint64_t(b[16 + i]) << (8 * i);
    if (dir <= b.size()) putLe32(&b[36], crc32(b.data() + dir, b.size() - dir));
    putLe32(&b[60], crc32(b.data(), 60));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1)) reseal(bytes);
    data = bytes.data();
    fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    const std::u16string inputPath = wide(input.path());
    StgIsStorageFile(inputPath.c_str());
    std::string before;
    if (!readTree(inputPath, before)) return 0;

    // A transacted edit of a copy, given up once and then committed.
    fuzz::ScratchFile copy("storage.stg");
    {
        FILE* f = fopen(copy.path(), "wb");
        if (!f) return 0;
        fwrite(data, 1, size, f);
        fclose(f);
    }
    const std::u16string copyPath = wide(copy.path());
    IStorage* root = nullptr;
    if (FAILED(StgOpenStorage(copyPath.c_str(), nullptr,
                              STGM_READWRITE | STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                              &root)))
        __builtin_trap();  // it opened for reading a moment ago
    IStream* s = nullptr;
    if (SUCCEEDED(root->CreateStream(u"FuzzAdded", STGM_CREATE | STGM_WRITE, 0, 0, &s))) {
        s->Write("x", 1, nullptr);
        s->Release();
    }
    root->Revert();
    if (FAILED(root->Commit(STGC_DEFAULT))) __builtin_trap();
    root->Release();
    std::string after;
    if (!readTree(copyPath, after) || after != before) __builtin_trap();
    return 0;
}
