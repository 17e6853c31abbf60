/*
 * Implements an editable stream that stores no samples, only a list of runs in other streams with
 * a header and a format of its own. A position from the caller becomes a list offset by taking off
 * the header's dwStart; the list names the segment, and the request goes on to its source. Edits
 * change the list alone. One mutex guards list, header, format and edit count. It is not
 * recursive, so the methods ending in Locked expect it held, and Paste questions its source before
 * taking it. Until typed_ is set, the stream takes its kind from the first header or paste.
 */
#include "streams/EditStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

namespace host::vfw {

namespace {

// Asks for the size, then for the bytes. A stream that has no format is not an error here but
// gives an empty vector. The vector is finally set to the size the second call reports, which may
// differ from the first.
HRESULT formatOf(IAVIStream* stream, LONG pos, std::vector<uint8_t>& out) {
    LONG size = 0;
    HRESULT hr = stream->ReadFormat(pos, nullptr, &size);
    if (hr == AVIERR_NODATA) {
        out.clear();
        return AVIERR_OK;
    }
    if (FAILED(hr)) return hr;
    if (size < 0) return AVIERR_BADFORMAT;
    out.resize(static_cast<size_t>(size));
    if (size == 0) return AVIERR_OK;
    hr = stream->ReadFormat(pos, out.data(), &size);
    if (FAILED(hr)) return hr;
    out.resize(static_cast<size_t>(std::max<LONG>(size, 0)));
    return AVIERR_OK;
}

// Whether samples of format `b` read as samples of format `a`. Two PCM formats agree on their
// first 16 bytes whatever header form they come in (with or without cbSize).
bool sameSampleFormat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    constexpr size_t kPcmSize = 16;
    auto isPcm = [](const std::vector<uint8_t>& f) {
        return f.size() >= kPcmSize && f[0] == 1 && f[1] == 0;  // WAVE_FORMAT_PCM
    };
    // A 16-byte header and an 18-byte one ending in cbSize thus match, though the vectors differ
    // in length.
    if (isPcm(a) && isPcm(b)) return std::equal(a.begin(), a.begin() + kPcmSize, b.begin());
    // Any other format must agree in every byte, including whatever follows the common header.
    return a == b;
}

// The result of the query is not looked at: an empty reference tells the caller that the stream
// has no segments to hand out.
ComRef<ISegmentSource> segmentSourceOf(IAVIStream* stream) {
    ComRef<ISegmentSource> source;
    stream->QueryInterface(IID_ISegmentSource, reinterpret_cast<void**>(source.put()));
    return source;
}

}  // namespace

EditStream::EditStream() = default;

// Covers the whole source with one segment. A source that starts at 5 and has 100 samples gives a
// segment from 5, so list offset 0 is source sample 5. The copied header keeps dwStart at 5, and a
// position means the same sample in both streams. On failure *out stays null.
HRESULT EditStream::over(IAVIStream* source, EditStream** out) {
    *out = nullptr;
    AVISTREAMINFOW info{};
    HRESULT hr = source->Info(&info, sizeof info);
    if (FAILED(hr)) return hr;
    auto* e = new (std::nothrow) EditStream;
    if (!e) return AVIERR_MEMORY;
    try {
        hr = formatOf(source, static_cast<LONG>(info.dwStart), e->format_);
        if (FAILED(hr)) {
            e->Release();
            return hr;
        }
        e->info_ = info;
        e->typed_ = true;
        e->list_.append(
            Segment::of(source, static_cast<LONG>(info.dwStart), static_cast<LONG>(info.dwLength)));
    } catch (const std::bad_alloc&) {
        e->Release();
        return AVIERR_MEMORY;
    }
    *out = e;
    return AVIERR_OK;
}

// IUnknown is answered through the IAVIStream base, so each query for it gives the same pointer,
// as COM requires for telling objects apart. The casts are needed because the interfaces are
// separate bases and *ppv must point at the one asked for.
STDMETHODIMP EditStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAVIStream)
        *ppv = static_cast<IAVIStream*>(this);
    else if (riid == IID_IAVIEditStream)
        *ppv = static_cast<IAVIEditStream*>(this);
    else if (riid == IID_ISegmentSource)
        *ppv = static_cast<ISegmentSource*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) EditStream::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) EditStream::Release() {
    // The count is held in a local because the object may be gone by the time it is returned.
    ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP EditStream::Create(LPARAM, LPARAM) {
    return AVIERR_UNSUPPORTED;
}

STDMETHODIMP EditStream::Info(AVISTREAMINFOW* psi, LONG lSize) {
    if (!psi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    std::lock_guard<std::mutex> guard(mutex_);
    // Starts from the stored header and replaces what follows from the list, so edits need not
    // keep those fields current. The suggested buffer size never falls below the stored one.
    AVISTREAMINFOW info = info_;
    info.dwLength = static_cast<DWORD>(list_.length());
    info.dwEditCount = edits_;
    info.dwCaps = AVIFILECAPS_CANREAD | AVIFILECAPS_CANWRITE;
    info.dwSuggestedBufferSize = std::max(info.dwSuggestedBufferSize, list_.largestBufferSize());
    if (list_.allKeyFrames()) info.dwCaps |= AVIFILECAPS_ALLKEYFRAMES;
    // A caller that passes a smaller size gets the front part of the header.
    std::memcpy(psi, &info, std::min<size_t>(sizeof info, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

// Takes and returns offsets counted from 0, not stream positions; -1 means nothing was found. The
// caller holds mutex_.
LONG EditStream::findLocked(int64_t offset, LONG flags) {
    const bool forward = (flags & FIND_DIR) == FIND_NEXT;
    const LONG type = flags & FIND_TYPE;
    const int64_t length = list_.length();
    if (length == 0) return -1;
    if (type == FIND_FORMAT) {
        // The stream has one format as far as its readers go: the one at its start.
        if (forward ? offset > 0 : offset < 0) return -1;
        return 0;
    }
    if (forward) {
        // A start outside the stream is moved to the nearest end when the search heads into the
        // stream; when it heads away there is nothing to find.
        offset = std::max<int64_t>(offset, 0);
        if (offset >= length) return -1;
    } else {
        if (offset < 0) return -1;
        offset = std::min(offset, length - 1);
    }
    int64_t within = 0;
    SegmentList::Cursor c;
    if (!list_.locate(offset, c, within)) return -1;
    // No FIND_RET bits other than FIND_POS are passed, so the source answers with a position that
    // can be checked against the segment.
    const LONG search =
        (type == FIND_KEY ? FIND_KEY : FIND_ANY) | (forward ? FIND_NEXT : FIND_PREV);
    for (;;) {
        const Segment& s = list_.at(c);
        // The source searches all of its samples and may answer with one this segment leaves out.
        // Take a segment over source samples 4 to 11 at stream offset 20: a key frame at 10 gives
        // 20 + 10 - 4 = 26, but one at 0 or 15 is not part of the segment, and the search moves on
        // to the neighbouring one.
        LONG found = s.source->FindSample(static_cast<LONG>(s.start + within), search);
        if (found >= s.start && found < s.start + s.length)
            return static_cast<LONG>(c.start + found - s.start);
        if (forward) {
            if (!list_.next(c)) return -1;
            within = 0;
        } else {
            if (!list_.prev(c)) return -1;
            // A backward search enters the previous segment at its last sample.
            within = list_.at(c).length - 1;
        }
    }
}

STDMETHODIMP_(LONG) EditStream::FindSample(LONG lPos, LONG lFlags) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t start = info_.dwStart;
    int64_t offset = static_cast<int64_t>(lPos) - start;
    LONG flags = lFlags;
    // Searching from the start overrides both the position and the direction the caller gave.
    if (flags & FIND_FROM_START) {
        offset = 0;
        flags = (flags & ~FIND_DIR) | FIND_NEXT;
    }
    LONG found = findLocked(offset, flags & ~FIND_RET);
    if (found < 0) return -1;
    switch (flags & FIND_RET) {
        case FIND_POS:
            return static_cast<LONG>(start + found);
        case FIND_LENGTH:
        case FIND_SIZE: {
            int64_t within = 0;
            SegmentList::Cursor c;
            if (!list_.locate(found, c, within)) return -1;
            const Segment& s = list_.at(c);
            LONG bytes = 0;
            // Reading one sample without a buffer yields only its size. FIND_LENGTH and FIND_SIZE
            // therefore give the same number, in bytes.
            if (FAILED(s.source->Read(static_cast<LONG>(s.start + within), 1, nullptr, 0, &bytes,
                                      nullptr)))
                return -1;
            return bytes;
        }
        default:
            // File offsets and index positions mean nothing across segments.
            return -1;
    }
}

STDMETHODIMP EditStream::ReadFormat(LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) {
    if (!lpcbFormat) return AVIERR_BADPARAM;
    std::unique_lock<std::mutex> guard(mutex_);
    if (list_.length() > 0) {
        // A position outside is moved to the nearest sample: with a start of 5 and 10 samples,
        // position 100 becomes offset 9. The format comes from the source of that sample, so it
        // can differ from segment to segment; format_ answers only while the list is empty.
        int64_t offset =
            std::clamp<int64_t>(static_cast<int64_t>(lPos) - info_.dwStart, 0, list_.length() - 1);
        int64_t within = 0;
        SegmentList::Cursor c;
        list_.locate(offset, c, within);
        const Segment& s = list_.at(c);
        return s.source->ReadFormat(static_cast<LONG>(s.start + within), lpFormat, lpcbFormat);
    }
    if (format_.empty()) {
        *lpcbFormat = 0;
        return AVIERR_NODATA;
    }
    if (!lpFormat) {
        *lpcbFormat = static_cast<LONG>(format_.size());
        return AVIERR_OK;
    }
    if (*lpcbFormat < 0) return AVIERR_BADSIZE;
    // A buffer that is too small gets the bytes that fit, and *lpcbFormat then tells how many were
    // copied, not how many there are.
    size_t n = std::min(format_.size(), static_cast<size_t>(*lpcbFormat));
    std::memcpy(lpFormat, format_.data(), n);
    *lpcbFormat = static_cast<LONG>(n);
    return AVIERR_OK;
}

STDMETHODIMP EditStream::SetFormat(LONG, LPVOID lpFormat, LONG cbFormat) {
    if (!lpFormat || cbFormat <= 0) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    // The samples bring their own formats; only an empty stream takes one.
    if (list_.length() > 0) return AVIERR_UNSUPPORTED;
    try {
        const auto* p = static_cast<const uint8_t*>(lpFormat);
        // Besides answering ReadFormat, this decides what Paste accepts into an empty stream that
        // already has a kind and fixed-size samples.
        format_.assign(p, p + cbFormat);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    return AVIERR_OK;
}

STDMETHODIMP EditStream::Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                              LONG* plBytes, LONG* plSamples) {
    if (plBytes) *plBytes = 0;
    if (plSamples) *plSamples = 0;
    if (lSamples < 0 && lSamples != AVISTREAMREAD_CONVENIENT) return AVIERR_BADPARAM;
    if (lpBuffer && cbBuffer < 0) return AVIERR_BADSIZE;
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t length = list_.length();
    const int64_t offset = static_cast<int64_t>(lStart) - info_.dwStart;
    // The position just past the last sample is accepted and reads nothing, successfully, while
    // anything beyond it is an error.
    if (offset < 0 || offset > length) return AVIERR_BADPARAM;
    if (offset == length || lSamples == 0) return AVIERR_OK;
    int64_t within = 0;
    SegmentList::Cursor c;
    list_.locate(offset, c, within);
    const uint32_t sampleSize = info_.dwSampleSize;
    // Size 0 means that samples vary in size. One sample is read per call, however many were asked
    // for, and the source's own result and counts go straight back to the caller.
    if (sampleSize == 0) {
        const Segment& s = list_.at(c);
        return s.source->Read(static_cast<LONG>(s.start + within), 1, lpBuffer, cbBuffer, plBytes,
                              plSamples);
    }
    // The convenient amount is what is left of the current segment, which needs no read from a
    // second source.
    int64_t want = lSamples == AVISTREAMREAD_CONVENIENT
                       ? list_.at(c).length - within
                       : std::min<int64_t>(lSamples, length - offset);
    if (lpBuffer) {
        // Only whole samples count: 10 bytes hold two samples of 4. The division is unsigned, so a
        // negative cbBuffer has to be refused before this point.
        int64_t fit = cbBuffer / sampleSize;
        if (fit == 0) {
            // Tells the caller how many bytes the whole request would take.
            if (plBytes)
                *plBytes = static_cast<LONG>(std::min<int64_t>(want * sampleSize, INT32_MAX));
            return AVIERR_BUFFERTOOSMALL;
        }
        want = std::min(want, fit);
    }
    // The byte count goes back in a LONG, so with 4-byte samples one call covers at most 536870911
    // of them.
    if (want * sampleSize > INT32_MAX) want = INT32_MAX / sampleSize;
    if (!lpBuffer) {
        if (plBytes) *plBytes = static_cast<LONG>(want * sampleSize);
        if (plSamples) *plSamples = static_cast<LONG>(want);
        return AVIERR_OK;
    }
    auto* out = static_cast<uint8_t*>(lpBuffer);
    int64_t done = 0;
    HRESULT hr = AVIERR_OK;
    // Each round reads from one segment, and the next starts at the beginning of the following
    // one. For 100 samples of 2 bytes over segments of 60 and 90, the first round reads 60 and the
    // second reads 40 to byte 120 of the buffer.
    for (bool more = true; done < want && more; more = list_.next(c), within = 0) {
        const Segment& s = list_.at(c);
        int64_t n = std::min(want - done, s.length - within);
        LONG bytes = 0;
        LONG got = 0;
        hr = s.source->Read(static_cast<LONG>(s.start + within), static_cast<LONG>(n),
                            out + done * sampleSize, static_cast<LONG>(n * sampleSize), &bytes,
                            &got);
        if (FAILED(hr)) break;
        done += got;
        // Going on after a short read would place the next segment's samples right behind the
        // missing ones, with nothing to show the gap.
        if (got < n) break;
    }
    if (plBytes) *plBytes = static_cast<LONG>(done * sampleSize);
    if (plSamples) *plSamples = static_cast<LONG>(done);
    // An error after some samples were read is held back, and the caller sees a short count. A
    // read that starts at the failing sample then returns the error.
    return done > 0 ? AVIERR_OK : hr;
}

STDMETHODIMP EditStream::Write(LONG, LONG, LPVOID, LONG, DWORD, LONG* plSampWritten,
                               LONG* plBytesWritten) {
    if (plSampWritten) *plSampWritten = 0;
    if (plBytesWritten) *plBytesWritten = 0;
    // New samples come in by pasting.
    return AVIERR_UNSUPPORTED;
}

STDMETHODIMP EditStream::Delete(LONG lStart, LONG lSamples) {
    // extract writes the length it really used back through its pointer, so it is given local
    // copies.
    LONG start = lStart;
    LONG length = lSamples;
    return extract(&start, &length, nullptr, true);
}

STDMETHODIMP EditStream::ReadData(DWORD, LPVOID, LONG* lpcb) {
    if (lpcb) *lpcb = 0;
    return AVIERR_NODATA;
}

STDMETHODIMP EditStream::WriteData(DWORD, LPVOID, LONG) {
    return AVIERR_UNSUPPORTED;
}

HRESULT EditStream::setInfo(const AVISTREAMINFOW* info, LONG size) {
    if (!info) return AVIERR_BADPARAM;
    if (size < static_cast<LONG>(sizeof(AVISTREAMINFOW))) return AVIERR_BADSIZE;
    // Rate over scale is the number of samples per second, so neither may be zero. The start must
    // fit a LONG, the type positions are passed in.
    if (info->dwScale == 0 || info->dwRate == 0 || info->dwStart > INT32_MAX)
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    if (static_cast<int64_t>(info->dwStart) + list_.length() > INT32_MAX) return AVIERR_BADPARAM;
    // An empty stream that has no kind yet takes it from the header, so that a new stream can be
    // made in memory and filled by pasting. Otherwise type, sizes and lengths follow from the
    // samples, and only what describes the stream as a whole changes.
    if (!typed_ && list_.length() == 0) {
        info_.fccType = info->fccType;
        info_.fccHandler = info->fccHandler;
        info_.dwFlags = info->dwFlags;
        info_.dwSampleSize = info->dwSampleSize;
        info_.dwSuggestedBufferSize = info->dwSuggestedBufferSize;
        typed_ = true;
    }
    info_.wPriority = info->wPriority;
    info_.wLanguage = info->wLanguage;
    info_.dwScale = info->dwScale;
    info_.dwRate = info->dwRate;
    // This renumbers every sample. The list needs no change, because its offsets count from 0.
    info_.dwStart = info->dwStart;
    info_.dwQuality = info->dwQuality;
    info_.rcFrame = info->rcFrame;
    std::memcpy(info_.szName, info->szName, sizeof info_.szName);
    // The caller's name may fill the array without a terminator.
    info_.szName[63] = 0;
    ++edits_;
    return AVIERR_OK;
}

STDMETHODIMP EditStream::SetInfo(AVISTREAMINFOW* plInfo, LONG cbInfo) {
    return setInfo(plInfo, cbInfo);
}

// Turns a position and length into a list range, with mutex_ held by the caller. The start may be
// the end of the stream, which gives an empty range, and a length that runs past the end is
// shortened: with 10 samples from 0, start 8 and length 5 give a count of 2. A negative length is
// refused, not read as "to the end".
HRESULT EditStream::rangeLocked(const LONG* start, const LONG* length, int64_t& offset,
                                int64_t& count) const {
    offset = static_cast<int64_t>(*start) - info_.dwStart;
    count = *length;
    if (offset < 0 || offset > list_.length() || count < 0) return AVIERR_BADPARAM;
    count = std::min(count, list_.length() - offset);
    return AVIERR_OK;
}

// Does the work of Cut, Copy and Delete, which differ only in whether a piece is returned and
// whether the range is removed. *plLength receives the shortened count, while *plStart is left as
// it was.
HRESULT EditStream::extract(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult, bool remove) {
    if (ppResult) *ppResult = nullptr;
    if (!plStart || !plLength) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t offset = 0;
    int64_t count = 0;
    HRESULT hr = rangeLocked(plStart, plLength, offset, count);
    if (FAILED(hr)) return hr;
    try {
        if (ppResult) {
            auto* piece = new EditStream;
            piece->typed_ = typed_;
            piece->info_ = info_;
            // A piece of a stream starts at its own beginning.
            piece->info_.dwStart = 0;
            piece->info_.dwEditCount = 0;
            piece->format_ = format_;
            // Must come before the erase below, while the range is still in the list.
            piece->list_ = list_.slice(offset, count);
            *ppResult = static_cast<IAVIStream*>(piece);
        }
        // An empty range is no edit, so the edit count stays.
        if (remove && count > 0) {
            list_.erase(offset, count);
            ++edits_;
        }
    } catch (const std::bad_alloc&) {
        // If erasing runs out of memory after the piece was made, the piece is released, so that
        // an error never comes with a result.
        if (ppResult && *ppResult) {
            (*ppResult)->Release();
            *ppResult = nullptr;
        }
        return AVIERR_MEMORY;
    }
    *plLength = static_cast<LONG>(count);
    return AVIERR_OK;
}

STDMETHODIMP EditStream::Cut(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult) {
    return extract(plStart, plLength, ppResult, true);
}

STDMETHODIMP EditStream::Copy(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult) {
    return extract(plStart, plLength, ppResult, false);
}

// Runs in two stages: everything is read from the source stream without this stream's lock, then
// the lock is taken and the checks and the insertion happen under it, so that the list cannot
// change between them. *plLength is 0 on every failure.
STDMETHODIMP EditStream::Paste(LONG* plPos, LONG* plLength, PAVISTREAM pstream, LONG lStart,
                               LONG lEnd) {
    if (plLength) *plLength = 0;
    if (!plPos || !pstream) return AVIERR_BADPARAM;
    AVISTREAMINFOW source{};
    HRESULT hr = pstream->Info(&source, sizeof source);
    if (FAILED(hr)) return hr;
    const int64_t sourceStart = source.dwStart;
    const int64_t sourceEnd = sourceStart + source.dwLength;
    const int64_t from = lStart == -1 ? sourceStart : lStart;
    // The last argument counts samples; -1 takes everything from `from` on.
    int64_t count = lEnd == -1 ? sourceEnd - from : lEnd;
    // A start at the very end is allowed and pastes nothing. A count that runs past the source's
    // end is shortened in the next step.
    if (from < sourceStart || from > sourceEnd || count < 0) return AVIERR_BADPARAM;
    count = std::min(count, sourceEnd - from);
    try {
        std::vector<uint8_t> sourceFormat;
        hr = formatOf(pstream, static_cast<LONG>(from), sourceFormat);
        if (FAILED(hr)) return hr;
        // Taken before this stream is locked: the source may be this very stream.
        SegmentList piece;
        if (ComRef<ISegmentSource> edit = segmentSourceOf(pstream)) {
            // An editable source hands over its own segments, so reads go straight to the streams
            // beneath it and later edits to it do not show here. It also keeps a stream pasted
            // into itself from becoming its own source, which would make Read lock the same mutex
            // twice.
            hr = edit->segmentsOf(static_cast<LONG>(from), static_cast<LONG>(count), piece);
            if (FAILED(hr)) return hr;
        } else {
            piece.append(Segment::of(pstream, static_cast<LONG>(from), static_cast<LONG>(count)));
        }

        std::lock_guard<std::mutex> guard(mutex_);
        const int64_t at = static_cast<int64_t>(*plPos) - info_.dwStart;
        if (at < 0 || at > list_.length()) return AVIERR_BADPARAM;
        if (!typed_) {
            // An empty stream becomes a stream of what is pasted first.
            DWORD start = info_.dwStart;
            info_ = source;
            info_.dwStart = start;
            info_.dwLength = 0;
            info_.dwEditCount = 0;
            format_ = sourceFormat;
            typed_ = true;
        } else if (source.fccType != info_.fccType || source.dwSampleSize != info_.dwSampleSize) {
            // Kind and sample size are fixed once the stream has them. Samples of varying size are
            // not compared by format below, as ReadFormat answers for each segment from its own
            // source.
            return AVIERR_UNSUPPORTED;
        } else if (info_.dwSampleSize) {
            // Fixed-size samples of another format would read back as noise. An empty stream
            // made with a format of its own keeps to that format.
            std::vector<uint8_t> own = format_;
            // With samples present, the format that counts is the one at the stream's first
            // sample, asked of its source; format_ matters only while the list is empty. If
            // neither gives a format, whatever is pasted passes.
            if (list_.length() > 0) {
                int64_t within = 0;
                SegmentList::Cursor c;
                list_.locate(0, c, within);
                const Segment& s = list_.at(c);
                hr = formatOf(s.source.get(), s.start, own);
                if (FAILED(hr)) return hr;
            }
            if (!own.empty() && !sameSampleFormat(own, sourceFormat)) return AVIERR_UNSUPPORTED;
        }
        // Every position, the start included, must fit in 32 bits.
        if (static_cast<int64_t>(info_.dwStart) + list_.length() + piece.length() > INT32_MAX)
            return AVIERR_BADSIZE;
        // Pasting nothing succeeds without counting as an edit, though a stream without a kind has
        // taken the source's by now.
        if (piece.length() > 0) {
            list_.insert(at, piece);
            ++edits_;
        }
        if (plLength) *plLength = static_cast<LONG>(piece.length());
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

// Copies the list, not the samples: both streams refer to the same sources, and an edit to one
// does not show in the other. The clone carries on from the same edit count.
STDMETHODIMP EditStream::Clone(PAVISTREAM* ppResult) {
    if (!ppResult) return AVIERR_BADPARAM;
    *ppResult = nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        auto* copy = new EditStream;
        copy->typed_ = typed_;
        copy->info_ = info_;
        copy->format_ = format_;
        copy->list_ = list_;
        copy->edits_ = edits_;
        *ppResult = static_cast<IAVIStream*>(copy);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    return AVIERR_OK;
}

// Serves Paste in another stream, or in this one. The slice is a copy, so the caller can use it
// after the lock is released.
HRESULT EditStream::segmentsOf(LONG start, LONG length, SegmentList& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t offset = 0;
    int64_t count = 0;
    HRESULT hr = rangeLocked(&start, &length, offset, count);
    if (FAILED(hr)) return hr;
    out = list_.slice(offset, count);
    return AVIERR_OK;
}

HRESULT EditStream::sourceOf(LONG pos, IAVIStream** source, LONG* sourcePos) {
    *source = nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t offset = static_cast<int64_t>(pos) - info_.dwStart;
    // Unlike rangeLocked, this refuses the end position, since no sample lies there.
    if (offset < 0 || offset >= list_.length()) return AVIERR_BADPARAM;
    int64_t within = 0;
    SegmentList::Cursor c;
    list_.locate(offset, c, within);
    // The position is translated into the source's own numbering. In a stream from 0 with 10
    // samples of one source and then 5 of another taken from its sample 30, position 12 gives the
    // second source and 32.
    const Segment& s = list_.at(c);
    *source = ComRef<IAVIStream>::share(s.source.get()).detach();
    *sourcePos = static_cast<LONG>(s.start + within);
    return AVIERR_OK;
}

HRESULT EditStream::sources(std::vector<ComRef<IAVIStream>>& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    out.clear();
    // A stream built frame by frame has a source per frame: looked up, not searched.
    std::unordered_set<IAVIStream*> seen;
    SegmentList::Cursor c;
    int64_t within = 0;
    // locate fails at once on an empty list, which leaves `out` empty and still succeeds.
    // Otherwise each source is added when first met, so the result follows stream order without
    // repeats.
    for (bool more = list_.locate(0, c, within); more; more = list_.next(c)) {
        const Segment& s = list_.at(c);
        if (seen.insert(s.source.get()).second) out.push_back(s.source);
    }
    return AVIERR_OK;
}

}  // namespace host::vfw
