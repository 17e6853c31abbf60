// AVIPutFileOnClipboard and AVIGetFromClipboard: a movie travels as the bytes of an AVI file
// under a registered clipboard format; pictures and sounds put there by others open as movies.
#include <host/aviclipboard.h>
#include <host/avisave.h>
#include <host/kernel.h>
#include <host/user.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "clipboard/ClipboardMovie.h"
#include "clipboard/ClipboardStreams.h"
#include "streams/ComRef.h"
#include "streams/StreamFile.h"

namespace host::vfw {
namespace {

// The name is registered on the first call and the number kept. Putting and getting both go
// through here, so they agree on the format. If registration fails the result stays 0:
// putOnClipboard then refuses, and getFromClipboard passes over the format.
UINT movieFormat() {
    static const UINT format = RegisterClipboardFormatA("KRVID10N AVI movie");
    return format;
}

// Holds the clipboard open for the scope.
class OpenClipboardScope {
  public:
    OpenClipboardScope() : open_(OpenClipboard(nullptr)) {}
    ~OpenClipboardScope() {
        // Closes just what this object opened; after a failed OpenClipboard there is nothing to
        // close.
        if (open_) CloseClipboard();
    }
    // A copy would close the clipboard a second time.
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }

  private:
    BOOL open_;
};

// A copy of the clipboard's data in `format`, taken while the clipboard is open; false when
// there is none.
bool copyClipboardData(UINT format, std::vector<uint8_t>& bytes) {
    // The handle stays the clipboard's property: it is locked and unlocked here but must not be
    // freed.
    HANDLE h = GetClipboardData(format);
    if (!h) return false;
    const void* p = GlobalLock(h);
    if (!p) return false;
    const auto* first = static_cast<const uint8_t*>(p);
    // GlobalSize may be more than was asked for when the block was allocated, so bytes can end in
    // extra ones. Readers have to go by the sizes stated inside the data.
    bytes.assign(first, first + GlobalSize(h));
    GlobalUnlock(h);
    return true;
}

// On success memory is a block that the caller must free or hand on. If reading fails after the
// allocation, the block is freed and memory set back to null.
HRESULT readFileBytes(const char* path, HGLOBAL& memory) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return AVIERR_FILEREAD;
    LARGE_INTEGER size{};
    HRESULT hr = AVIERR_OK;
    // An empty file counts as a read failure, so the allocation below is not asked for zero bytes.
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) hr = AVIERR_FILEREAD;
    if (SUCCEEDED(hr)) {
        // The clipboard takes its data as movable global memory, so the file is read straight into
        // such a block.
        memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size.QuadPart));
        if (!memory) hr = AVIERR_MEMORY;
    }
    if (SUCCEEDED(hr)) {
        auto* p = static_cast<uint8_t*>(GlobalLock(memory));
        for (LONGLONG left = size.QuadPart; left > 0 && SUCCEEDED(hr);) {
            // ReadFile takes a 32-bit count, hence pieces of at most 1 GiB. Fewer bytes than asked
            // for is a failure, since the size was taken beforehand.
            DWORD part = static_cast<DWORD>(std::min<LONGLONG>(left, 1 << 30)), got = 0;
            if (!ReadFile(file, p, part, &got, nullptr) || got != part) hr = AVIERR_FILEREAD;
            p += part;
            left -= part;
        }
        GlobalUnlock(memory);
        if (FAILED(hr)) {
            GlobalFree(memory);
            memory = nullptr;
        }
    }
    CloseHandle(file);
    return hr;
}

// The movie's bytes: every stream saved, sample for sample, into a temporary file.
HRESULT movieBytes(PAVIFILE pf, HGLOBAL& memory) {
    std::vector<ComRef<IAVIStream>> streams;
    // Collects streams of any type until an index fails.
    for (LONG i = 0;; ++i) {
        ComRef<IAVIStream> s;
        if (FAILED(AVIFileGetStream(pf, s.put(), 0, i))) break;
        streams.push_back(std::move(s));
    }
    if (streams.empty()) return AVIERR_NODATA;
    // Plain pointers for the AVISaveVA call. The references stay with streams, which must live
    // until the save is done.
    std::vector<PAVISTREAM> list;
    for (const auto& s : streams) list.push_back(s.get());

    char folder[MAX_PATH], name[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "KR", 0, name) == 0)
        return AVIERR_FILEWRITE;
    HRESULT hr =
        AVISaveVA(name, nullptr, nullptr, static_cast<int>(list.size()), list.data(), nullptr);
    if (SUCCEEDED(hr)) hr = readFileBytes(name, memory);
    // Deleted whether or not the save worked; after a success the bytes are in memory.
    DeleteFileA(name);
    return hr;
}

HRESULT putOnClipboard(PAVIFILE pf) {
    if (!pf) return AVIERR_BADPARAM;
    if (movieFormat() == 0) return AVIERR_ERROR;
    HGLOBAL memory = nullptr;
    // The bytes are made before the clipboard is opened. A slow save does not keep other programs
    // from it, and a failed one leaves its contents as they were.
    HRESULT hr = movieBytes(pf, memory);
    if (FAILED(hr)) return hr;
    OpenClipboardScope clipboard;
    // Another window holds the clipboard open.
    if (!clipboard.open() || !EmptyClipboard()) {
        GlobalFree(memory);
        return AVIERR_ERROR;
    }
    // After a success the system owns the block, and it must not be freed here. After a failure it
    // is still ours, so it is released below.
    if (!SetClipboardData(movieFormat(), memory)) {
        GlobalFree(memory);
        return AVIERR_ERROR;
    }
    return AVIERR_OK;
}

HRESULT fileOfStream(ComRef<IAVIStream> stream, PAVIFILE* file) {
    std::vector<ComRef<IAVIStream>> streams;
    streams.push_back(std::move(stream));
    return StreamFile::make(std::move(streams), file);
}

HRESULT getFromClipboard(PAVIFILE* lppf) {
    // Tested before the pointer is written to. From the next statement on, a failure leaves the
    // caller with a null file.
    if (!lppf) return AVIERR_BADPARAM;
    *lppf = nullptr;
    // The data are copied while the clipboard is open and opened after it is closed again.
    UINT kind = 0;
    std::vector<uint8_t> bytes;
    {
        OpenClipboardScope clipboard;
        if (!clipboard.open()) return AVIERR_ERROR;
        // Tried in order of preference: a whole movie, then a picture, then a sound. The first
        // format with data wins, and a movie format that could not be registered is skipped.
        for (UINT format : {movieFormat(), UINT{CF_DIB}, UINT{CF_WAVE}}) {
            if (format != 0 && copyClipboardData(format, bytes)) {
                kind = format;
                break;
            }
        }
    }
    if (kind == 0) return AVIERR_NODATA;
    // kind is not zero at this point, so a failed registration cannot match.
    if (kind == movieFormat()) return openClipboardMovie(bytes.data(), bytes.size(), lppf);
    ComRef<IAVIStream> stream;
    HRESULT hr = kind == CF_DIB ? streamFromPackedDib(bytes.data(), bytes.size(), stream)
                                : streamFromRiffWave(bytes.data(), bytes.size(), stream);
    if (FAILED(hr)) return hr;
    return fileOfStream(std::move(stream), lppf);
}

}  // namespace
}  // namespace host::vfw

extern "C" HRESULT WINAPI AVIPutFileOnClipboard(PAVIFILE pf) {
    // A C++ exception must not cross the C interface, so running out of memory becomes an error
    // code.
    try {
        return host::vfw::putOnClipboard(pf);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

extern "C" HRESULT WINAPI AVIGetFromClipboard(PAVIFILE* lppf) {
    try {
        return host::vfw::getFromClipboard(lppf);
    } catch (const std::bad_alloc&) {
        // Set again here so that the caller gets a null file together with the error.
        if (lppf) *lppf = nullptr;
        return AVIERR_MEMORY;
    }
}
