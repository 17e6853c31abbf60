// The file object: opening, COM identity, file information and stream creation.
#include "avi/AviFile.h"

#include <fcntl.h>
#include <host/mmreg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "avi/AviFileReader.h"
#include "avi/AviFourcc.h"
#include "avi/AviHeaderWriter.h"
#include "streams/AviFileStream.h"
#include "streams/StreamInfoText.h"

namespace host::vfw {

namespace {

// One value for the whole process, atomic because files on different threads may read it while a
// test sets it.
std::atomic<uint64_t> formLimitSetting{AviSegmentWriter::kDefaultFormLimit};

const char kFileType[] = "AVI file";

}  // namespace

uint64_t AviFile::formLimit() {
    return formLimitSetting.load();
}

void AviFile::setFormLimitForTesting(uint64_t limit) {
    formLimitSetting = limit ? limit : AviSegmentWriter::kDefaultFormLimit;
}

HRESULT AviFile::open(const char* path, UINT mode, AviFile** file) {
    *file = nullptr;
    auto* f = new (std::nothrow) AviFile;
    if (!f) return AVIERR_MEMORY;
    HRESULT hr;
    // Copying the path and building the model can throw bad_alloc, which is turned into an HRESULT
    // here so that no exception reaches the C callers of the API.
    try {
        hr = (mode & OF_CREATE) ? f->openNew(path, mode) : f->openExisting(path, mode);
    } catch (const std::bad_alloc&) {
        hr = AVIERR_MEMORY;
    }
    // A failed open still ends in Release(), which runs commit(). openNew sets modified_ before
    // its first check, so if the flag stayed set, a create that failed would go on to lay out an
    // empty file and put it in the target's place.
    if (hr != AVIERR_OK) {
        // Nothing was changed, so nothing is written.
        f->modified_ = false;
        f->Release();
        return hr;
    }
    *file = f;
    return AVIERR_OK;
}

HRESULT AviFile::openExisting(const char* path, UINT mode) {
    path_ = path;
    writable_ = (mode & (OF_WRITE | OF_READWRITE)) != 0;
    if (!shareLock_.acquire(path, writable_, shareModeFor(mode))) return AVIERR_FILEOPEN;
    // Read-only even in the write modes: changes reach the file through the rename in commit(), so
    // this descriptor serves just to read the old chunks.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AVIERR_FILEOPEN;
    original_ = PosixFile(fd);
    return readAviFile(original_, model_);
}

HRESULT AviFile::openNew(const char* path, UINT mode) {
    path_ = path;
    writable_ = true;
    created_ = true;
    // A new file is written even if nothing is put into it.
    modified_ = true;
    struct stat st;
    if (::stat(path, &st) == 0) {
        // A directory or device cannot be replaced by renaming a file over it, so it is refused
        // before a temporary file is made.
        if (!S_ISREG(st.st_mode)) return AVIERR_FILEOPEN;
        // The file that will be replaced is held as the open mode asks, and must be writable.
        if (!shareLock_.acquire(path, true, shareModeFor(mode))) return AVIERR_FILEOPEN;
    }
    // The temporary file lies beside the target because a rename works only within one file
    // system. The target itself stays untouched until commit().
    if (!createSiblingTemp(path_, data_, dataPath_)) return AVIERR_FILEOPEN;
    return AVIERR_OK;
}

AviFile::~AviFile() {
    // The writer lays out its chunks in data_, so it goes before that file is closed.
    writer_.reset();
    data_.close();
    // commitLaidOut() clears dataPath_ once the file has been renamed over the target. A path
    // still set here therefore names a leftover: a layout that failed or was written again, or the
    // added chunks of an existing file.
    if (!dataPath_.empty()) ::unlink(dataPath_.c_str());
}

STDMETHODIMP AviFile::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAVIFile) {
        *ppv = static_cast<IAVIFile*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) AviFile::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) AviFile::Release() {
    ULONG left = refs_.release();
    if (left == 0) {
        // Streams hold references too, so this is the end of every use of the file.
        try {
            // This must come before the delete: commit() locks mutex_ and uses the model, and its
            // guard has to be gone before the mutex is destroyed.
            commit();
        } catch (const std::bad_alloc&) {
            // The target stays as it was; the temporary files go with the object.
        }
        delete this;
    }
    return left;
}

STDMETHODIMP AviFile::Info(AVIFILEINFOW* pfi, LONG lSize) {
    if (!pfi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    std::lock_guard<std::mutex> guard(mutex_);
    AVIFILEINFOW fi{};
    const MainHeader& h = model_.header;
    fi.dwMaxBytesPerSec = h.maxBytesPerSec;
    constexpr DWORD kFileFlags = AVIFILEINFO_MUSTUSEINDEX | AVIFILEINFO_ISINTERLEAVED |
                                 AVIFILEINFO_WASCAPTUREFILE | AVIFILEINFO_COPYRIGHTED;
    // The header's own claim of an index is masked out. The flag is set when the reader loaded
    // chunks from an index, or for a created file, whose model never went through the reader.
    fi.dwFlags = (h.flags & kFileFlags) | (model_.hasIndex || created_ ? AVIFILEINFO_HASINDEX : 0);
    fi.dwCaps = AVIFILECAPS_CANREAD | (writable_ ? AVIFILECAPS_CANWRITE : 0);
    // Starts true, so a file without streams also reports the key frame capability.
    bool allKey = true;
    for (const StreamModel& s : model_.streams) {
        allKey = allKey && s.allKeyFrames();
        // The largest real chunk counts too, so a header that suggests too little does not leave
        // the caller with a buffer that is too small.
        fi.dwSuggestedBufferSize =
            std::max({fi.dwSuggestedBufferSize, s.header.suggestedBufferSize, s.largestChunk()});
    }
    if (allKey) fi.dwCaps |= AVIFILECAPS_ALLKEYFRAMES;
    fi.dwSuggestedBufferSize = std::max(fi.dwSuggestedBufferSize, h.suggestedBufferSize);
    fi.dwStreams = static_cast<DWORD>(model_.streams.size());

    const size_t main = mainStreamOf(model_);
    // mainStreamOf() gives an index that may lie past the last stream, so it is checked before
    // each use.
    const StreamModel* video =
        main < model_.streams.size() && model_.streams[main].header.fccType == kVids
            ? &model_.streams[main]
            : nullptr;
    fi.dwWidth = h.width;
    fi.dwHeight = h.height;
    // Once the file is modified the main header no longer describes it, so the size comes from the
    // video frame. The clamp to zero matters because of the cast: left 100 and right 40 would
    // otherwise give a width of 4294967236 instead of 0.
    if (video && (modified_ || !fi.dwWidth || !fi.dwHeight)) {
        fi.dwWidth = static_cast<DWORD>(
            std::max<LONG>(0, video->header.frame.right - video->header.frame.left));
        fi.dwHeight = static_cast<DWORD>(
            std::max<LONG>(0, video->header.frame.bottom - video->header.frame.top));
    }
    if (!modified_ && h.microSecPerFrame) {
        // The file's own statement: frames of the main header's rate, over the whole file
        // (the OpenDML header) or its first form.
        fi.dwScale = h.microSecPerFrame;
        // Rate over scale is frames per second: 40000 microseconds per frame give 1000000 / 40000
        // = 25.
        fi.dwRate = 1000000;
        fi.dwLength = h.odmlTotalFrames ? h.odmlTotalFrames : h.totalFrames;
    } else if (main < model_.streams.size()) {
        const StreamModel& s = model_.streams[main];
        fi.dwScale = s.header.scale;
        fi.dwRate = s.header.rate;
        // The length runs from time zero, so a stream that starts at 10 and holds 100 samples
        // gives 110.
        fi.dwLength = static_cast<DWORD>(s.header.start + s.length());
    } else {
        // With no streams the length stays 0, but the scale is not zero, so a caller can still
        // divide by it.
        fi.dwScale = 1;
        fi.dwRate = 1000;
    }
    textToWide(kFileType, fi.szFileType);
    // A caller with a shorter structure gets the leading part that fits; a size of 0 copies
    // nothing and still succeeds.
    std::memcpy(pfi, &fi, std::min<size_t>(sizeof fi, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

STDMETHODIMP AviFile::GetStream(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) {
    if (!ppStream) return AVIERR_BADPARAM;
    *ppStream = nullptr;
    if (lParam < 0) return AVIERR_NODATA;
    std::lock_guard<std::mutex> guard(mutex_);
    LONG seen = 0;
    for (size_t i = 0; i < model_.streams.size(); ++i) {
        if (fccType && model_.streams[i].header.fccType != fccType) continue;
        // lParam counts only the streams that match, and a type of 0 matches each one. With video,
        // audio, audio and a request for audio number 1, the first audio stream raises seen to 1
        // and the second, stream 2 of the file, is returned.
        if (seen++ != lParam) continue;
        auto* stream = new (std::nothrow) AviFileStream(this, i);
        if (!stream) return AVIERR_MEMORY;
        *ppStream = stream;
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

STDMETHODIMP AviFile::CreateStream(PAVISTREAM* ppStream, AVISTREAMINFOW* psi) {
    if (!ppStream) return AVIERR_BADPARAM;
    *ppStream = nullptr;
    if (!psi) return AVIERR_BADPARAM;
    if (!writable_) return AVIERR_READONLY;
    // Time must be measurable in every stream.
    if (psi->dwScale == 0 || psi->dwRate == 0 || psi->dwStart > INT32_MAX) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    if (model_.streams.size() >= kMaxStreams) return AVIERR_UNSUPPORTED;
    try {
        StreamModel s;
        StreamHeader& h = s.header;
        h.fccType = psi->fccType;
        h.fccHandler = psi->fccHandler;
        // Other flags from the caller are dropped without an error.
        h.flags = psi->dwFlags & (AVISTREAMINFO_DISABLED | AVISTREAMINFO_FORMATCHANGES);
        h.priority = psi->wPriority;
        h.language = psi->wLanguage;
        h.initialFrames = psi->dwInitialFrames;
        h.scale = psi->dwScale;
        h.rate = psi->dwRate;
        h.start = psi->dwStart;
        h.suggestedBufferSize = psi->dwSuggestedBufferSize;
        h.quality = psi->dwQuality;
        h.sampleSize = psi->dwSampleSize;
        h.frame = psi->rcFrame;
        s.name = wideToText(psi->szName, 64);
        // The size before the push is the index the new entry will get: with two streams present,
        // the new one is number 2.
        auto* stream = new AviFileStream(this, model_.streams.size());
        model_.streams.push_back(std::move(s));
        // From here on Info() describes the streams instead of the main header, and the last
        // Release() writes the file.
        modified_ = true;
        *ppStream = stream;
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

STDMETHODIMP AviFile::WriteData(DWORD, LPVOID, LONG) {
    // Extra file-level chunks are not kept.
    return AVIERR_UNSUPPORTED;
}

STDMETHODIMP AviFile::ReadData(DWORD, LPVOID, LONG* lpcbData) {
    if (lpcbData) *lpcbData = 0;
    return AVIERR_NODATA;
}

STDMETHODIMP AviFile::EndRecord() {
    // Chunks are written in the order they come; records need nothing more.
    return AVIERR_OK;
}

STDMETHODIMP AviFile::DeleteStream(DWORD, LONG) {
    // Stream objects address the model by position, so taking an entry out would shift the numbers
    // held by those after it.
    return AVIERR_UNSUPPORTED;
}

}  // namespace host::vfw
