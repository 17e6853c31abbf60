// BMP files: a BITMAPFILEHEADER and a packed DIB.
#include <krkrn10n.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <new>
#include <vector>

#include "BitmapStorage.h"
#include "PackedDib.h"

namespace {

constexpr WORD kBmpSignature = 0x4D42;  // "BM"
// A BMP the kernel can read holds one image of at most kMaxImageBytes plus headers.
constexpr long kMaxFileBytes = static_cast<long>(kr::kMaxImageBytes) + 0x10000;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

extern "C" int32_t KrBitmapLoadBmp(KrBitmap* bitmap, const char* fileName) {
    if (bitmap == nullptr || fileName == nullptr) return KR_INVALID_PARAM;
    File file(fopen(fileName, "rb"));
    if (!file) return KR_FILE_OPEN;
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return KR_FILE_OPEN;
    if (fseek(file.get(), 0, SEEK_END) != 0) return KR_FILE_READ;
    long size = ftell(file.get());
    if (size < 0 || fseek(file.get(), 0, SEEK_SET) != 0) return KR_FILE_READ;
    if (size < static_cast<long>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) ||
        size > kMaxFileBytes)
        return KR_BAD_FORMAT;
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
    if (fread(data.data(), 1, data.size(), file.get()) != data.size()) return KR_FILE_READ;

    BITMAPFILEHEADER fileHeader;
    memcpy(&fileHeader, data.data(), sizeof fileHeader);
    if (fileHeader.bfType != kBmpSignature) return KR_BAD_FORMAT;
    const uint8_t* dib = data.data() + sizeof fileHeader;
    size_t dibBytes = data.size() - sizeof fileHeader;
    // Some writers leave bfOffBits 0; the bits then follow the colour table.
    if (fileHeader.bfOffBits == 0) return kr::readDib(*bitmap, dib, dibBytes, nullptr, 0);
    if (fileHeader.bfOffBits < sizeof fileHeader + sizeof(BITMAPINFOHEADER) ||
        fileHeader.bfOffBits > data.size())
        return KR_BAD_FORMAT;
    return kr::readDib(*bitmap, dib, dibBytes, data.data() + fileHeader.bfOffBits,
                       data.size() - fileHeader.bfOffBits);
}

extern "C" int32_t KrBitmapSaveBmp(const KrBitmap* bitmap, const char* fileName) {
    if (!kr::holdsImage(bitmap) || fileName == nullptr) return KR_INVALID_PARAM;
    std::vector<uint8_t> data;
    size_t dibBytes = kr::dibSize(*bitmap);
    try {
        data.resize(sizeof(BITMAPFILEHEADER) + dibBytes);
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = kBmpSignature;
    fileHeader.bfSize = static_cast<DWORD>(data.size());
    fileHeader.bfOffBits = static_cast<DWORD>(sizeof fileHeader + sizeof(BITMAPINFOHEADER) +
                                              kr::dibColourTableBytes(*bitmap));
    memcpy(data.data(), &fileHeader, sizeof fileHeader);
    kr::writeDib(*bitmap, data.data() + sizeof fileHeader, true);

    File file(fopen(fileName, "wb"));
    if (!file) return KR_FILE_OPEN;
    bool written = fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    // Closing flushes; a full disk may only show up here.
    if (fclose(file.release()) != 0) written = false;
    return written ? KR_OK : KR_FILE_WRITE;
}
