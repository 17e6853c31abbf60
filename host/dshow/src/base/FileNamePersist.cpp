/*
 * Stores a filter's file name and media type as a binary record on an IStream and reads it back.
 * Load builds and checks the whole record in a local Saved before the owner sees it, while Save
 * writes a snapshot from the owner in the order Load reads. The two must change together, and
 * GetSizeMax with them.
 */
#include "base/FileNamePersist.h"

#include <host/vfwmsgs.h>

#include <cstring>

namespace {

constexpr char kMagic[4] = {'K', 'R', 'F', 'N'};
// Longer than any path the file system takes.
constexpr uint32_t kMaxUnits = 32768;

// Read may succeed with fewer bytes at the end of the stream, so the count is checked too.
bool readAll(IStream* stream, void* data, ULONG size) {
    ULONG got = 0;
    return SUCCEEDED(stream->Read(data, size, &got)) && got == size;
}

bool writeAll(IStream* stream, const void* data, ULONG size) {
    ULONG done = 0;
    return SUCCEEDED(stream->Write(data, size, &done)) && done == size;
}

}  // namespace

STDMETHODIMP FileNamePersist::GetClassID(CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = classId_;
    return S_OK;
}

STDMETHODIMP FileNamePersist::IsDirty() {
    return dirty_ ? S_OK : S_FALSE;
}

STDMETHODIMP FileNamePersist::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    char magic[4];
    BYTE length[4];
    if (!readAll(stream, magic, 4) || std::memcmp(magic, kMagic, 4) != 0 ||
        !readAll(stream, length, 4))
        return VFW_E_INVALID_FILE_FORMAT;
    // Little-endian: bytes 05 01 00 00 give 5 + 256 = 261 units. The top byte is made unsigned
    // first, since shifting 0x80 or more by 24 would overflow an int.
    const uint32_t units =
        length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<uint32_t>(length[3]) << 24);
    // Checked before the string is sized, so a damaged length cannot demand gigabytes; it also
    // keeps units * 2 within 65536 bytes.
    if (units > kMaxUnits) return VFW_E_INVALID_FILE_FORMAT;
    Saved saved;
    saved.name.assign(units, u'\0');
    if (units && !readAll(stream, saved.name.data(), units * 2)) return VFW_E_INVALID_FILE_FORMAT;
    // A name with a terminator inside would open another file than the one saved.
    if (saved.name.find(u'\0') != std::u16string::npos) return VFW_E_INVALID_FILE_FORMAT;
    if (!readAll(stream, &saved.majortype, sizeof(GUID)) ||
        !readAll(stream, &saved.subtype, sizeof(GUID)))
        return VFW_E_INVALID_FILE_FORMAT;
    HRESULT hr = owner_->loadPersistedState(saved);
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
}

STDMETHODIMP FileNamePersist::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    const Saved saved = owner_->persistedState();
    const uint32_t units = static_cast<uint32_t>(saved.name.size());
    BYTE length[4] = {BYTE(units), BYTE(units >> 8), BYTE(units >> 16), BYTE(units >> 24)};
    if (!writeAll(stream, kMagic, 4) || !writeAll(stream, length, 4) ||
        (units && !writeAll(stream, saved.name.data(), units * 2)) ||
        !writeAll(stream, &saved.majortype, sizeof(GUID)) ||
        !writeAll(stream, &saved.subtype, sizeof(GUID)))
        return STG_E_MEDIUMFULL;
    // A caller saving a mere copy passes FALSE, and the state stays dirty.
    if (clearDirty) dirty_ = false;
    return S_OK;
}

STDMETHODIMP FileNamePersist::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // Magic and length take 8 bytes, so a 10-unit name needs 8 + 20 + 32 = 60.
    size->QuadPart = 8 + 2 * owner_->persistedState().name.size() + 2 * sizeof(GUID);
    return S_OK;
}
