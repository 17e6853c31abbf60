// A read-only stream over samples in memory. Every sample is a key frame and the format does not
// change, so finding samples is arithmetic.
#include "streams/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace host::vfw {

// Builds the stream and takes over the format and sample buffers by move. The caller's dwLength
// and dwCaps are overwritten, the rest of the header is kept as given. An empty reference means
// that the object could not be allocated.
ComRef<IAVIStream> MemoryStream::make(const AVISTREAMINFOW& info, std::vector<uint8_t> format,
                                      std::vector<std::vector<uint8_t>> samples) {
    auto* stream = new (std::nothrow) MemoryStream;
    if (!stream) return {};
    stream->info_ = info;
    stream->format_ = std::move(format);
    stream->samples_ = std::move(samples);
    // With a fixed sample size, length() and Read index samples_[0] unchecked, so there must be an
    // entry even when there is no data. An empty entry gives length 0.
    if (info.dwSampleSize != 0 && stream->samples_.empty()) stream->samples_.emplace_back();
    // Has to come after the header and samples are stored, since length() reads both.
    stream->info_.dwLength = static_cast<DWORD>(stream->length());
    stream->info_.dwCaps = AVIFILECAPS_CANREAD | AVIFILECAPS_ALLKEYFRAMES;
    return ComRef<IAVIStream>::adopt(stream);
}

// Fixed-size samples are counted by whole division: 10 bytes at 4 bytes a sample make 2 samples,
// and the 2 bytes left over are never reached.
int64_t MemoryStream::length() const {
    if (info_.dwSampleSize == 0) return static_cast<int64_t>(samples_.size());
    return static_cast<int64_t>(samples_[0].size() / info_.dwSampleSize);
}

STDMETHODIMP MemoryStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAVIStream) {
        *ppv = static_cast<IAVIStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MemoryStream::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) MemoryStream::Release() {
    ULONG left = refs_.release();
    // The count is kept in a local because refs_ is gone once the object deletes itself.
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP MemoryStream::Create(LPARAM, LPARAM) {
    return AVIERR_UNSUPPORTED;
}

STDMETHODIMP MemoryStream::Info(AVISTREAMINFOW* psi, LONG lSize) {
    if (!psi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    // A short buffer gets the leading part of the header, and in a longer one the bytes past it
    // stay untouched.
    std::memcpy(psi, &info_, std::min<size_t>(sizeof info_, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

STDMETHODIMP_(LONG) MemoryStream::FindSample(LONG lPos, LONG lFlags) {
    const int64_t len = length();
    if (len == 0) return -1;
    // From here on, positions count from the first sample. The 64-bit type holds the difference
    // even where lPos lies far below dwStart.
    int64_t rel = static_cast<int64_t>(lPos) - info_.dwStart;
    bool forward = (lFlags & FIND_DIR) == FIND_NEXT;
    // Searching from the start overrides both the given position and the direction.
    if (lFlags & FIND_FROM_START) {
        rel = 0;
        forward = true;
    }
    int64_t found;
    if ((lFlags & FIND_TYPE) == FIND_FORMAT) {
        // The only format change is at sample 0. Searching forward finds it from 0 or earlier,
        // searching backward from 0 or later: from 5, backward gives 0 and forward gives -1.
        found = forward ? (rel <= 0 ? 0 : -1) : (rel >= 0 ? 0 : -1);
    } else if (forward) {
        // A position inside the stream is its own answer; one outside is pulled in only if the
        // search heads towards the stream. With 10 samples, forward from -3 gives 0, backward from
        // 12 gives 9, and forward from 10 finds nothing.
        found = rel < len ? std::max<int64_t>(rel, 0) : -1;
    } else {
        found = rel >= 0 ? std::min(rel, len - 1) : -1;
    }
    if (found < 0) return -1;
    switch (lFlags & FIND_RET) {
        case FIND_POS:
            return static_cast<LONG>(info_.dwStart + found);
        case FIND_LENGTH:
        case FIND_SIZE:
            return info_.dwSampleSize ? static_cast<LONG>(info_.dwSampleSize)
                                      : static_cast<LONG>(samples_[found].size());
        default:
            return -1;
    }
}

STDMETHODIMP MemoryStream::ReadFormat(LONG, LPVOID lpFormat, LONG* lpcbFormat) {
    if (!lpcbFormat) return AVIERR_BADPARAM;
    if (!lpFormat) {
        *lpcbFormat = static_cast<LONG>(format_.size());
        return AVIERR_OK;
    }
    if (*lpcbFormat < 0) return AVIERR_BADSIZE;
    // A short buffer is not an error: the format is cut to fit, and the count returned is the
    // bytes copied, not the full size.
    size_t n = std::min(format_.size(), static_cast<size_t>(*lpcbFormat));
    std::memcpy(lpFormat, format_.data(), n);
    *lpcbFormat = static_cast<LONG>(n);
    return AVIERR_OK;
}

STDMETHODIMP MemoryStream::SetFormat(LONG, LPVOID, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP MemoryStream::Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                                LONG* plBytes, LONG* plSamples) {
    if (plBytes) *plBytes = 0;
    if (plSamples) *plSamples = 0;
    if (lSamples < 0 && lSamples != AVISTREAMREAD_CONVENIENT) return AVIERR_BADPARAM;
    // This check also protects the cast to size_t below, where a negative size would look like a
    // huge buffer. Without a buffer, cbBuffer is ignored.
    if (lpBuffer && cbBuffer < 0) return AVIERR_BADSIZE;
    const int64_t len = length();
    const int64_t rel = static_cast<int64_t>(lStart) - info_.dwStart;
    // The position just past the last sample is allowed and reads as success with zero counts;
    // anything further is a bad parameter.
    if (rel < 0 || rel > len) return AVIERR_BADPARAM;
    if (rel == len || lSamples == 0) return AVIERR_OK;

    const DWORD sampleSize = info_.dwSampleSize;
    // Samples of varying size are read one per call, however many were asked for.
    if (sampleSize == 0) {
        const std::vector<uint8_t>& s = samples_[static_cast<size_t>(rel)];
        // Set before the size check, so a caller refused with AVIERR_BUFFERTOOSMALL learns how
        // many bytes the sample needs.
        if (plBytes) *plBytes = static_cast<LONG>(s.size());
        if (lpBuffer) {
            if (static_cast<size_t>(cbBuffer) < s.size()) return AVIERR_BUFFERTOOSMALL;
            std::memcpy(lpBuffer, s.data(), s.size());
        }
        if (plSamples) *plSamples = 1;
        return AVIERR_OK;
    }
    int64_t want =
        lSamples == AVISTREAMREAD_CONVENIENT ? len - rel : std::min<int64_t>(lSamples, len - rel);
    // Keeps the byte count within a LONG. At 4 bytes a sample the limit is 536870911 samples.
    if (want * sampleSize > INT32_MAX) want = INT32_MAX / sampleSize;
    if (lpBuffer) {
        // Only whole samples are copied: a 10-byte buffer takes two 4-byte samples and 8 bytes. If
        // not even one fits, plBytes reports the size of the whole request.
        const int64_t fit = cbBuffer / sampleSize;
        if (fit == 0) {
            if (plBytes) *plBytes = static_cast<LONG>(want * sampleSize);
            return AVIERR_BUFFERTOOSMALL;
        }
        want = std::min(want, fit);
        std::memcpy(lpBuffer, samples_[0].data() + rel * sampleSize,
                    static_cast<size_t>(want * sampleSize));
    }
    if (plBytes) *plBytes = static_cast<LONG>(want * sampleSize);
    if (plSamples) *plSamples = static_cast<LONG>(want);
    return AVIERR_OK;
}

STDMETHODIMP MemoryStream::Write(LONG, LONG, LPVOID, LONG, DWORD, LONG* plSampWritten,
                                 LONG* plBytesWritten) {
    if (plSampWritten) *plSampWritten = 0;
    if (plBytesWritten) *plBytesWritten = 0;
    return AVIERR_READONLY;
}

STDMETHODIMP MemoryStream::Delete(LONG, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP MemoryStream::ReadData(DWORD, LPVOID, LONG* lpcb) {
    if (!lpcb) return AVIERR_BADPARAM;
    *lpcb = 0;
    return AVIERR_NODATA;
}

STDMETHODIMP MemoryStream::WriteData(DWORD, LPVOID, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP MemoryStream::SetInfo(AVISTREAMINFOW*, LONG) {
    return AVIERR_READONLY;
}

}  // namespace host::vfw
