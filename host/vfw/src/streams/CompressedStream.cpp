/*
 * Gives a stream's content in compressed form. Video is compressed on demand: make opens a picture
 * reader and a codec over the source, and compressThrough runs the frames through the codec in
 * order and holds the latest one. Read and FindSample both rely on that held frame and on the
 * recorded key flags, under one mutex. Sound is instead converted whole and held in a memory
 * stream. AVIMakeCompressedStream picks the way by stream type, while the save planner calls make
 * directly.
 */
#include "streams/CompressedStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/PcmConverter.h"
#include "frames/DibLayout.h"
#include "save/AudioCompressor.h"
#include "streams/MemoryStream.h"
#include "streams/StreamInfoText.h"

namespace host::vfw {

// Checks the settings and the codec, then readies everything the first read needs. out is set only
// on success.
HRESULT CompressedStream::make(IAVIStream* source, const AVICOMPRESSOPTIONS& options,
                               ComRef<IAVIStream>& out) {
    AVISTREAMINFOA si{};
    HRESULT hr = AVIStreamInfoA(source, &si, sizeof si);
    if (FAILED(hr)) return hr;
    CompressSettings settings;
    hr = settingsFrom(options, si, settings);
    if (FAILED(hr)) return hr;
    // The codec is looked for first: an unknown handler is the answer whatever the source holds.
    HIC probe =
        settings.handler >= 256 ? ICOpen(ICTYPE_VIDEO, settings.handler, ICMODE_COMPRESS) : nullptr;
    // Handlers below 256 never reach ICOpen and end here too. The probe only answers whether a
    // codec exists, so its handle is closed at once and the compressor is opened from the settings
    // later.
    if (!probe) return AVIERR_NOCOMPRESSOR;
    ICClose(probe);

    auto* stream = new (std::nothrow) CompressedStream;
    if (!stream) return AVIERR_MEMORY;
    // The new object already counts one reference, so it is adopted, not shared. Any return from
    // here on releases it, and the destructor closes the picture reader if there is one.
    ComRef<IAVIStream> owner = ComRef<IAVIStream>::adopt(stream);
    stream->source_ = ComRef<IAVIStream>::share(source);
    hr = source->Info(&stream->info_, sizeof stream->info_);
    if (FAILED(hr)) return hr;
    // The codec's input format comes from the first picture, so an empty source can't be set up.
    if (stream->info_.dwLength == 0) return AVIERR_NODATA;
    stream->frames_ = openPictureReader(source);
    if (!stream->frames_) return AVIERR_CANTCOMPRESS;
    const auto* first = static_cast<const BITMAPINFOHEADER*>(
        AVIStreamGetFrame(stream->frames_, static_cast<LONG>(stream->info_.dwStart)));
    if (!first) return AVIERR_CANTCOMPRESS;
    const auto* bytes = reinterpret_cast<const uint8_t*>(first);
    // The picture belongs to the reader and may be replaced by the next frame asked for, so its
    // format is copied.
    std::vector<uint8_t> input(bytes, bytes + dib::formatBytes(*first));
    hr = stream->compressor_.open(settings, input);
    if (FAILED(hr)) return hr;
    // Begins the sequence that compressThrough continues from the first frame.
    hr = stream->compressor_.begin();
    if (FAILED(hr)) return hr;

    AVISTREAMINFOW& info = stream->info_;
    // Only the fields that depend on the coding change. Start, length, rate and scale remain the
    // source's, so a position means the same frame in both streams.
    info.fccHandler = settings.handler;
    info.dwQuality = options.dwQuality;
    info.dwSuggestedBufferSize = 0;
    // Compressed frames differ in size, so each one is a sample of its own.
    info.dwSampleSize = 0;
    info.dwCaps = AVIFILECAPS_CANREAD;
    info.dwFlags &= ~static_cast<DWORD>(AVISTREAMINFO_FORMATCHANGES);
    info.dwEditCount = 0;
    info.dwFormatChangeCount = 0;
    out = std::move(owner);
    return AVIERR_OK;
}

// The reader is closed in the body, while source_ still holds its reference; members are released
// afterwards.
CompressedStream::~CompressedStream() {
    if (frames_) AVIStreamGetFrameClose(frames_);
}

// Leaves frame rel, counted from zero, in held_, with next_ one past it. The caller holds mutex_
// and keeps rel within the stream. A frame may depend on those before it, so none is skipped.
// After frame 5, next_ is 6: asking for 5 again returns at once, 8 compresses 6, 7 and 8, and 3
// starts over and compresses 0 to 3.
HRESULT CompressedStream::compressThrough(int64_t rel) {
    if (rel == next_ - 1) return AVIERR_OK;
    if (rel < next_) {
        HRESULT hr = compressor_.begin();
        if (FAILED(hr)) return hr;
        next_ = 0;
    }
    while (next_ <= rel) {
        const auto* dib = static_cast<const BITMAPINFOHEADER*>(
            AVIStreamGetFrame(frames_, static_cast<LONG>(info_.dwStart + next_)));
        // next_ isn't advanced here, so a later call tries the same picture again.
        if (!dib) return AVIERR_FILEREAD;
        bool key = false;
        HRESULT hr = compressor_.compress(dib::bitsOf(dib), false, held_, key);
        if (FAILED(hr)) {
            // The sequence is broken; the next read starts it again.
            next_ = 0;
            compressor_.begin();
            return hr;
        }
        // Flags are added only when a frame is reached for the first time. After a restart the
        // earlier ones are passed again without being added twice, so keys_ keeps one entry per
        // frame.
        if (static_cast<size_t>(next_) == keys_.size()) keys_.push_back(key ? 1 : 0);
        largest_ = std::max<uint32_t>(largest_, static_cast<uint32_t>(held_.size()));
        ++next_;
    }
    return AVIERR_OK;
}

STDMETHODIMP CompressedStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAVIStream) {
        *ppv = static_cast<IAVIStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CompressedStream::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) CompressedStream::Release() {
    ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CompressedStream::Create(LPARAM, LPARAM) {
    return AVIERR_UNSUPPORTED;
}

// The buffer size reported is that of the largest frame compressed so far. It can grow as reading
// goes on, so a later frame may need more than an early answer said.
STDMETHODIMP CompressedStream::Info(AVISTREAMINFOW* psi, LONG lSize) {
    if (!psi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    std::lock_guard<std::mutex> guard(mutex_);
    AVISTREAMINFOW info = info_;
    info.dwSuggestedBufferSize = largest_;
    std::memcpy(psi, &info, std::min<size_t>(sizeof info, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

// Searches by key frame may have to compress, since the codec decides which frames are keys. They
// can therefore take long and change which frame is held.
STDMETHODIMP_(LONG) CompressedStream::FindSample(LONG lPos, LONG lFlags) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t start = info_.dwStart;
    int64_t rel = static_cast<int64_t>(lPos) - start;
    bool forward = (lFlags & FIND_DIR) == FIND_NEXT;
    // Searching from the start overrides both the position and the direction given.
    if (lFlags & FIND_FROM_START) {
        rel = 0;
        forward = true;
    }
    // A forward search from beyond the end and a backward one from before the start find nothing.
    // Other positions outside are moved to the nearest frame: with start 10 and length 5,
    // searching back from 20 gives rel 10, moved to 4, which is position 14.
    if (forward ? rel >= length() : rel < 0) return -1;
    rel = forward ? std::max<int64_t>(rel, 0) : std::min<int64_t>(rel, length() - 1);
    int64_t found = -1;
    switch (lFlags & FIND_TYPE) {
        case FIND_FORMAT:
            // The stream has one format, set at frame 0. Searching forward finds it only from
            // there; searching back always does.
            found = forward ? (rel == 0 ? 0 : -1) : 0;
            break;
        case FIND_KEY:
            if (forward) {
                for (int64_t i = rel; i < length() && found < 0; ++i) {
                    // Compresses only past the frames whose flags are known, and stops at the
                    // first key found.
                    if (i >= static_cast<int64_t>(keys_.size()) && FAILED(compressThrough(i)))
                        return -1;
                    if (keys_[static_cast<size_t>(i)]) found = i;
                }
            } else {
                // Going through rel fills in the flags of all frames before it, so the loop below
                // reads only known entries.
                if (rel >= static_cast<int64_t>(keys_.size()) && FAILED(compressThrough(rel)))
                    return -1;
                for (int64_t i = rel; i >= 0 && found < 0; --i)
                    if (keys_[static_cast<size_t>(i)]) found = i;
            }
            break;
        default:
            found = rel;
            break;
    }
    if (found < 0) return -1;
    switch (lFlags & FIND_RET) {
        case FIND_POS:
            return static_cast<LONG>(start + found);
        case FIND_SIZE:
        case FIND_LENGTH:
            // A size is known only with the frame in hand, so asking about an earlier frame than
            // the held one starts the sequence again.
            if (FAILED(compressThrough(found))) return -1;
            return static_cast<LONG>(held_.size());
        default:
            return -1;
    }
}

// The position is ignored, as one format serves all frames. The full size is reported even when
// the buffer is too small; then as much as fits is copied and the call fails with
// AVIERR_BUFFERTOOSMALL.
STDMETHODIMP CompressedStream::ReadFormat(LONG, LPVOID lpFormat, LONG* lpcbFormat) {
    if (!lpcbFormat) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    const std::vector<uint8_t>& f = compressor_.outputFormat();
    // Taken before the caller's value is overwritten with the full size.
    const LONG room = *lpcbFormat;
    *lpcbFormat = static_cast<LONG>(f.size());
    if (!lpFormat) return AVIERR_OK;
    if (room < 0) return AVIERR_BADSIZE;
    std::memcpy(lpFormat, f.data(), std::min<size_t>(f.size(), static_cast<size_t>(room)));
    return room < static_cast<LONG>(f.size()) ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

STDMETHODIMP CompressedStream::SetFormat(LONG, LPVOID, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP CompressedStream::Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                                    LONG* plBytes, LONG* plSamples) {
    if (plBytes) *plBytes = 0;
    if (plSamples) *plSamples = 0;
    if (lSamples < 0 && lSamples != AVISTREAMREAD_CONVENIENT) return AVIERR_BADPARAM;
    if (lpBuffer && cbBuffer < 0) return AVIERR_BADSIZE;
    std::lock_guard<std::mutex> guard(mutex_);
    const int64_t rel = static_cast<int64_t>(lStart) - info_.dwStart;
    // The position just past the last frame is allowed and reads nothing, successfully; anything
    // further out is an error.
    if (rel < 0 || rel > length()) return AVIERR_BADPARAM;
    if (rel == length() || lSamples == 0) return AVIERR_OK;
    // One frame per read, as a stream without a sample size gives them.
    HRESULT hr = compressThrough(rel);
    if (FAILED(hr)) return hr;
    const LONG size = static_cast<LONG>(held_.size());
    // Without a buffer only the size is returned. The frame stays held, so a following read of it
    // with a buffer needs no new compression.
    if (lpBuffer) {
        if (cbBuffer < size) return AVIERR_BUFFERTOOSMALL;
        std::memcpy(lpBuffer, held_.data(), held_.size());
    }
    if (plBytes) *plBytes = size;
    if (plSamples) *plSamples = 1;
    return AVIERR_OK;
}

STDMETHODIMP CompressedStream::Write(LONG, LONG, LPVOID, LONG, DWORD, LONG* plSampWritten,
                                     LONG* plBytesWritten) {
    if (plSampWritten) *plSampWritten = 0;
    if (plBytesWritten) *plBytesWritten = 0;
    return AVIERR_READONLY;
}

STDMETHODIMP CompressedStream::Delete(LONG, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP CompressedStream::ReadData(DWORD, LPVOID, LONG* lpcb) {
    // The source's extra data describe its own coding, not this one's.
    if (lpcb) *lpcb = 0;
    // createTarget in Save.cpp takes this failure to mean there is no private data to write.
    return AVIERR_NODATA;
}

STDMETHODIMP CompressedStream::WriteData(DWORD, LPVOID, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP CompressedStream::SetInfo(AVISTREAMINFOW*, LONG) {
    return AVIERR_READONLY;
}

// Reads PCM from the source in pieces, runs it through the codec and wraps the result as a stream
// counted in blocks of the new format.
HRESULT makeCompressedSound(IAVIStream* source, const AVICOMPRESSOPTIONS& options,
                            ComRef<IAVIStream>& out) {
    // The block align and bytes per second used below both lie within WAVEFORMAT, so a format of
    // at least that size supplies them.
    if (!options.lpFormat || options.cbFormat < sizeof(WAVEFORMAT)) return AVIERR_BADFORMAT;
    AVISTREAMINFOW info{};
    HRESULT hr = source->Info(&info, sizeof info);
    if (FAILED(hr)) return hr;
    LONG size = 0;
    hr = AVIStreamReadFormat(source, static_cast<LONG>(info.dwStart), nullptr, &size);
    if (FAILED(hr)) return hr;
    if (size <= 0) return AVIERR_BADFORMAT;
    std::vector<uint8_t> format(static_cast<size_t>(size));
    hr = AVIStreamReadFormat(source, static_cast<LONG>(info.dwStart), format.data(), &size);
    if (FAILED(hr)) return hr;
    PcmLayout in;
    if (pcmLayoutOf(format.data(), format.size(), in) != PcmCheck::ok ||
        info.dwSampleSize != static_cast<DWORD>(in.blockAlign()))
        return AVIERR_UNSUPPORTED;  // only PCM is compressed
    const auto* wanted = static_cast<const uint8_t*>(options.lpFormat);
    std::vector<uint8_t> target(wanted, wanted + options.cbFormat);
    WAVEFORMATEX w{};
    std::memcpy(&w, target.data(), std::min(target.size(), sizeof w));
    // Both are divisors or factors in the block trimming and the time base below.
    if (w.nBlockAlign == 0 || w.nAvgBytesPerSec == 0) return AVIERR_BADFORMAT;
    std::unique_ptr<AudioCompressor> compressor;
    hr = AudioCompressor::open(format, target, in.blockAlign(), compressor);
    if (FAILED(hr)) return hr;

    // Compressed sound is small beside its source: the whole of it is made here and held.
    std::vector<uint8_t> compressed, block;
    // Bounds the read buffer: with a block align of 4, one piece is at most 262144 bytes.
    constexpr LONG kBlockSamples = 1 << 16;
    const LONG end = static_cast<LONG>(info.dwStart + info.dwLength);
    for (LONG pos = static_cast<LONG>(info.dwStart); pos < end;) {
        const LONG want = std::min(kBlockSamples, end - pos);
        block.resize(static_cast<size_t>(want) * static_cast<size_t>(in.blockAlign()));
        LONG bytes = 0, got = 0;
        hr = AVIStreamRead(source, pos, want, block.data(), static_cast<LONG>(block.size()), &bytes,
                           &got);
        if (FAILED(hr)) return hr;
        // A read that succeeds without samples before the end would repeat forever, so it ends the
        // work as a failure.
        if (got <= 0) return AVIERR_FILEREAD;
        if (!compressor->convert(block.data(), got, compressed)) return AVIERR_INTERNAL;
        // Advances by what was read, not by what was asked, since a read may return less.
        pos += got;
    }
    // Must follow the last convert and come before the trimming, as it still adds to the same
    // bytes.
    if (!compressor->flush(compressed)) return AVIERR_INTERNAL;
    // Drops an incomplete block at the end, since a sample is one whole block: 1000 bytes in
    // blocks of 256 become 768.
    compressed.resize(compressed.size() / w.nBlockAlign * w.nBlockAlign);

    AVISTREAMINFOW outInfo = info;
    outInfo.fccHandler = 0;
    outInfo.dwScale = w.nBlockAlign;
    outInfo.dwRate = w.nAvgBytesPerSec;
    outInfo.dwSampleSize = w.nBlockAlign;
    // Keeps the start time, now counted in blocks. Start 8000 at rate 8000, scale 1, is one
    // second; with 50-byte blocks at 1000 bytes a second it becomes 8000 * 1000 / (8000 * 50) =
    // 20.
    outInfo.dwStart =
        info.dwRate ? static_cast<DWORD>(uint64_t{info.dwStart} * info.dwScale * w.nAvgBytesPerSec /
                                         (uint64_t{info.dwRate} * w.nBlockAlign))
                    : 0;
    outInfo.dwSuggestedBufferSize = 0;
    outInfo.dwEditCount = 0;
    outInfo.dwFormatChangeCount = 0;
    std::vector<std::vector<uint8_t>> samples;
    // All the sound goes in as one entry, moved rather than copied.
    samples.push_back(std::move(compressed));
    out = MemoryStream::make(outInfo, std::move(target), std::move(samples));
    return out ? AVIERR_OK : AVIERR_MEMORY;
}

}  // namespace host::vfw

// On success the caller receives the only reference held here and must release it. On a failure
// after the first check the out pointer is null.
extern "C" HRESULT WINAPI AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM ppsSource,
                                                  AVICOMPRESSOPTIONS* lpOptions,
                                                  CLSID* pclsidHandler) {
    if (!ppsCompressed) return AVIERR_BADPARAM;
    *ppsCompressed = nullptr;
    if (!ppsSource || !lpOptions) return AVIERR_BADPARAM;
    // Only the layer's own compressor exists.
    if (pclsidHandler) return AVIERR_UNSUPPORTED;
    // An allocation failure is turned into a result code here, so that it doesn't cross the C
    // interface as an exception.
    try {
        AVISTREAMINFOA si{};
        HRESULT hr = AVIStreamInfoA(ppsSource, &si, sizeof si);
        if (FAILED(hr)) return hr;
        host::vfw::ComRef<IAVIStream> stream;
        if (si.fccType == streamtypeAUDIO)
            hr = host::vfw::makeCompressedSound(ppsSource, *lpOptions, stream);
        else if (si.fccType == streamtypeVIDEO)
            hr = host::vfw::CompressedStream::make(ppsSource, *lpOptions, stream);
        else
            hr = AVIERR_UNSUPPORTED;
        if (FAILED(hr)) return hr;
        *ppsCompressed = stream.detach();
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}
