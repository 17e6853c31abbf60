// A clipboard movie in a temporary file that lives as long as the streams read from it.
#include "clipboard/ClipboardMovie.h"

#include <host/kernel.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "streams/ComRef.h"
#include "streams/StreamFile.h"

namespace host::vfw {
namespace {

// The temporary file and the file object opened on it; the file is deleted after the object
// is released.
class TemporaryMovie {
  public:
    explicit TemporaryMovie(std::string path) : path_(std::move(path)) {}
    ~TemporaryMovie() {
        // Members are destroyed after this body has run, so file_ is released by hand. Without
        // that, the delete would come while the file object still had the file open.
        file_.reset();
        DeleteFileA(path_.c_str());
    }
    // A copy would name the same path, and whichever object went first would delete the file under
    // the other.
    TemporaryMovie(const TemporaryMovie&) = delete;
    TemporaryMovie& operator=(const TemporaryMovie&) = delete;

    const char* path() const { return path_.c_str(); }
    // Given by reference so that openMovie can fill it through put() and then ask it for streams.
    ComRef<IAVIFile>& file() { return file_; }

  private:
    std::string path_;
    ComRef<IAVIFile> file_;
};

// A stream of the temporary movie, holding the movie while it lives. Reading passes through;
// the clipboard's movie is not changed.
class LeasedStream final : public IAVIStream {
  public:
    LeasedStream(std::shared_ptr<TemporaryMovie> movie, ComRef<IAVIStream> inner)
        : movie_(std::move(movie)), inner_(std::move(inner)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAVIStream) {
            *ppv = static_cast<IAVIStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        // Other interfaces are refused, not passed on to inner_, so a caller gets no pointer that
        // bypasses this wrapper and its hold on the movie.
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs_.add(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = refs_.release();
        // Destroying the object releases inner_ and then its share of the movie. When that was the
        // last share, the temporary file is deleted here.
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Create(LPARAM, LPARAM) override { return AVIERR_UNSUPPORTED; }
    STDMETHODIMP Info(AVISTREAMINFOW* psi, LONG lSize) override {
        // lSize is the size of the caller's structure. dwCaps is touched only if that size reaches
        // wPriority, the field after it, so a caller with a shorter structure has nothing written
        // past its end.
        HRESULT hr = inner_->Info(psi, lSize);
        // The copy cannot be written, whatever the temporary file allows.
        if (SUCCEEDED(hr) && lSize >= static_cast<LONG>(offsetof(AVISTREAMINFOW, wPriority)))
            psi->dwCaps &= ~static_cast<DWORD>(AVIFILECAPS_CANWRITE);
        return hr;
    }
    STDMETHODIMP_(LONG) FindSample(LONG lPos, LONG lFlags) override {
        return inner_->FindSample(lPos, lFlags);
    }
    STDMETHODIMP ReadFormat(LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) override {
        return inner_->ReadFormat(lPos, lpFormat, lpcbFormat);
    }
    STDMETHODIMP SetFormat(LONG, LPVOID, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                      LONG* plSamples) override {
        return inner_->Read(lStart, lSamples, lpBuffer, cbBuffer, plBytes, plSamples);
    }
    STDMETHODIMP Write(LONG, LONG, LPVOID, LONG, DWORD, LONG* plSampWritten,
                       LONG* plBytesWritten) override {
        // The counts are cleared before the refusal, so a caller that looks at them without
        // testing the result sees that nothing was written.
        if (plSampWritten) *plSampWritten = 0;
        if (plBytesWritten) *plBytesWritten = 0;
        return AVIERR_READONLY;
    }
    STDMETHODIMP Delete(LONG, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP ReadData(DWORD fcc, LPVOID lp, LONG* lpcb) override {
        return inner_->ReadData(fcc, lp, lpcb);
    }
    STDMETHODIMP WriteData(DWORD, LPVOID, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP SetInfo(AVISTREAMINFOW*, LONG) override { return AVIERR_READONLY; }

  private:
    // Private, so that the object ends through Release and cannot be put on the stack or deleted
    // from outside.
    ~LeasedStream() = default;

    RefCount refs_;
    std::shared_ptr<TemporaryMovie> movie_;  // declared first: goes after the stream
    ComRef<IAVIStream> inner_;
};

// True means that every byte was written and the file closed without error. CREATE_ALWAYS empties
// a file that exists, which is the normal case here, as GetTempFileNameA has already created it.
bool writeAll(const char* path, const uint8_t* bytes, size_t size) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    while (ok && size > 0) {
        // WriteFile takes a 32-bit count, so large movies go out in pieces of at most 1 GiB: 2.5
        // GiB is written as 1, 1 and 0.5.
        DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD wrote = 0;
        // A short write counts as a failure. The pointer and the remaining size still move on
        // below, but the loop ends before they are used.
        ok = WriteFile(h, bytes, part, &wrote, nullptr) && wrote == part;
        bytes += part;
        size -= part;
    }
    // CloseHandle stands first so that the handle is closed after a failed write too; with the
    // operands swapped, && would skip it.
    return CloseHandle(h) && ok;
}

// Writes the bytes to a temporary file, opens that as an AVI file and wraps each of its streams in
// a LeasedStream. The file handed back is built from the wrappers.
HRESULT openMovie(const uint8_t* bytes, size_t size, PAVIFILE* file) {
    char folder[MAX_PATH], name[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "KR", 0, name) == 0)
        return AVIERR_FILEWRITE;
    // From here the file has an owner: a return that leaves no stream behind drops the last share,
    // and the file is deleted.
    auto movie = std::make_shared<TemporaryMovie>(name);
    if (!writeAll(movie->path(), bytes, size)) return AVIERR_FILEWRITE;
    // Opened for reading with other writers shut out, because the streams go on reading from the
    // file after this function has returned.
    HRESULT hr =
        AVIFileOpenA(movie->file().put(), movie->path(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (FAILED(hr)) return hr;
    std::vector<ComRef<IAVIStream>> streams;
    // Type 0 asks for streams of any type, so i runs over all of them. The first index that fails
    // ends the list.
    for (LONG i = 0;; ++i) {
        ComRef<IAVIStream> inner;
        if (FAILED(AVIFileGetStream(movie->file().get(), inner.put(), 0, i))) break;
        // Each wrapper takes a share of the movie, which therefore outlives the local variable.
        auto* leased = new LeasedStream(movie, std::move(inner));
        streams.push_back(ComRef<IAVIStream>::adopt(leased));
    }
    if (streams.empty()) return AVIERR_NODATA;
    return StreamFile::make(std::move(streams), file);
}

}  // namespace

HRESULT openClipboardMovie(const uint8_t* bytes, size_t size, PAVIFILE* file) {
    // When memory runs out, unwinding drops the movie's shares, so the temporary file goes before
    // the error is returned.
    try {
        return openMovie(bytes, size, file);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

}  // namespace host::vfw
