// The file object's stream operations: information, formats, reading, writing and finding
// samples, all by stream number under the file's lock.
#include <host/mmreg.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "avi/AviFile.h"
#include "avi/AviFourcc.h"
#include "avi/AviHeaderWriter.h"
#include "avi/LittleEndian.h"
#include "streams/StreamInfoText.h"

namespace host::vfw {

namespace {

bool isVideo(const StreamModel& s) {
    return s.header.fccType == kVids;
}

// The picture size a video format gives.
RECT frameOfFormat(const std::vector<uint8_t>& format) {
    // The width sits at byte 4 and the height at byte 8, so the format must hold at least 12
    // bytes; setFormat checks for a whole bitmap header before it calls this.
    int32_t w = static_cast<int32_t>(read32(format.data() + 4));
    int32_t h = static_cast<int32_t>(read32(format.data() + 8));
    // INT32_MIN has no positive counterpart in 32 bits, so it becomes 0 before the negation below.
    // Other negative heights mark top-down pictures and lose their sign: -240 gives a bottom of
    // 240.
    if (h == INT32_MIN) h = 0;
    return RECT{0, 0, std::max(0, w), h < 0 ? -h : h};
}

}  // namespace

// The answer is built in a local structure and copied out last, cut to the caller's size, so a
// caller with a shorter structure gets just its leading fields. The stream number must be below
// the stream count, as in the other methods here.
HRESULT AviFile::streamInfo(size_t stream, AVISTREAMINFOW* psi, LONG size) {
    if (!psi) return AVIERR_BADPARAM;
    if (size < 0) return AVIERR_BADSIZE;
    std::lock_guard<std::mutex> guard(mutex_);
    const StreamModel& s = model_.streams[stream];
    const StreamHeader& h = s.header;
    AVISTREAMINFOW info{};
    info.fccType = h.fccType;
    info.fccHandler = h.fccHandler;
    // Just these two flags are passed on; other bits of the stored header are dropped.
    info.dwFlags = h.flags & (AVISTREAMINFO_DISABLED | AVISTREAMINFO_FORMATCHANGES);
    info.dwCaps = AVIFILECAPS_CANREAD | (writable_ ? AVIFILECAPS_CANWRITE : 0) |
                  (s.allKeyFrames() ? AVIFILECAPS_ALLKEYFRAMES : 0);
    info.wPriority = h.priority;
    info.wLanguage = h.language;
    info.dwScale = h.scale;
    info.dwRate = h.rate;
    info.dwStart = h.start;
    info.dwLength = static_cast<DWORD>(s.length());
    info.dwInitialFrames = h.initialFrames;
    // The stored figure may be missing or too small, so the largest chunk sets a floor: a buffer
    // of this size holds whichever chunk is read.
    info.dwSuggestedBufferSize = std::max(h.suggestedBufferSize, s.largestChunk());
    info.dwQuality = h.quality;
    info.dwSampleSize = h.sampleSize;
    info.rcFrame = h.frame;
    textToWide(s.name, info.szName);
    std::memcpy(psi, &info, std::min<size_t>(sizeof info, static_cast<size_t>(size)));
    return AVIERR_OK;
}

// Callers count positions from the stream's start value, while the model counts samples from 0.
// With a start of 10, position 12 is searched from sample 2, and a hit at sample 5 is returned as
// 15. The result is -1 when nothing matches or the stream is empty.
LONG AviFile::findSample(size_t stream, LONG pos, LONG flags) {
    std::unique_lock<std::mutex> guard = lockForReading();
    const StreamModel& s = model_.streams[stream];
    const int64_t start = s.header.start;
    const int64_t length = s.length();
    if (length == 0) return -1;
    int64_t rel = static_cast<int64_t>(pos) - start;
    bool forward = (flags & FIND_DIR) == FIND_NEXT;
    // This flag overrides both the position and the direction given by the caller.
    if (flags & FIND_FROM_START) {
        rel = 0;
        forward = true;
    }
    int64_t found = -1;
    switch (flags & FIND_TYPE) {
        case FIND_FORMAT:
            // One format for the whole stream: it begins at the start.
            found = forward ? (rel <= 0 ? 0 : -1) : (rel >= 0 ? 0 : -1);
            break;
        case FIND_KEY:
            found = forward ? s.keyAtOrAfter(rel) : s.keyAtOrBefore(rel);
            break;
        default:
            // FIND_ANY: a sample that holds data.
            if (forward) {
                // A position before the stream begins is moved up to sample 0. Samples whose chunk
                // is empty are stepped over, and the loop ends at the first hit because found is
                // no longer negative.
                for (int64_t i = std::max<int64_t>(rel, 0); i < length && found < 0; ++i)
                    if (s.chunk(s.chunkOf(i)).size) found = i;
            } else if (rel >= 0) {
                // A position past the end is moved back to the last sample; one before the start
                // never gets here and finds nothing.
                for (int64_t i = std::min(rel, length - 1); i >= 0 && found < 0; --i)
                    if (s.chunk(s.chunkOf(i)).size) found = i;
            }
            break;
    }
    if (found < 0) return -1;
    // Positions, what most callers ask for, need no look at the chunk.
    if ((flags & FIND_RET) == FIND_POS) return static_cast<LONG>(start + found);
    const SampleChunk c = s.chunk(s.chunkOf(found));
    switch (flags & FIND_RET) {
        case FIND_LENGTH:
        case FIND_SIZE:
            // With fixed-size samples the answer is the size of one sample; otherwise the chunk is
            // the sample and its own size counts.
            return static_cast<LONG>(s.header.sampleSize ? s.header.sampleSize : c.size);
        case FIND_OFFSET:
            // Offsets are 64-bit in the model, so one beyond the range of LONG is reported as not
            // found, not cut short.
            return c.offset <= INT32_MAX ? static_cast<LONG>(c.offset) : -1;
        case FIND_INDEX:
            return static_cast<LONG>(s.chunkOf(found));
        default:
            return -1;
    }
}

// On entry size holds the buffer's room, on return the bytes copied. A null buffer asks for the
// full size instead. A short buffer is not an error: a 40-byte format read with room for 16 gives
// the first 16 bytes and AVIERR_OK.
HRESULT AviFile::readFormat(size_t stream, LPVOID format, LONG* size) {
    if (!size) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    const std::vector<uint8_t>& f = model_.streams[stream].format;
    if (f.empty()) {
        *size = 0;
        return AVIERR_NODATA;
    }
    if (!format) {
        *size = static_cast<LONG>(f.size());
        return AVIERR_OK;
    }
    if (*size < 0) return AVIERR_BADSIZE;
    size_t n = std::min(f.size(), static_cast<size_t>(*size));
    std::memcpy(format, f.data(), n);
    *size = static_cast<LONG>(n);
    return AVIERR_OK;
}

HRESULT AviFile::setFormat(size_t stream, LPVOID format, LONG size) {
    if (!format || size <= 0) return AVIERR_BADPARAM;
    if (!writable_) return AVIERR_READONLY;
    std::lock_guard<std::mutex> guard(mutex_);
    StreamModel& s = model_.streams[stream];
    const auto* p = static_cast<const uint8_t*>(format);
    // The size test comes first so that read32 has its bytes to read. The header's own length
    // field must then cover a full bitmap header and stay within the given data, because
    // frameOfFormat and dataChunkId later read at fixed offsets.
    if (isVideo(s) &&
        (static_cast<size_t>(size) < sizeof(BITMAPINFOHEADER) ||
         read32(p) < sizeof(BITMAPINFOHEADER) || read32(p) > static_cast<DWORD>(size)))
        return AVIERR_BADFORMAT;
    // This length also makes the block size at bytes 12 and 13, read below, lie inside the data.
    if (s.header.fccType == kAuds && static_cast<size_t>(size) < sizeof(WAVEFORMAT))
        return AVIERR_BADFORMAT;
    // Once chunks exist, setting the identical format again succeeds and changes nothing, while a
    // different one is refused.
    if (s.chunkCount() != 0) {
        // Samples already written are in the format they were written in.
        if (s.format.size() == static_cast<size_t>(size) &&
            std::memcmp(s.format.data(), p, s.format.size()) == 0)
            return AVIERR_OK;
        return AVIERR_UNSUPPORTED;
    }
    try {
        s.format.assign(p, p + size);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    // PCM comes in blocks, which the file's readers count as its samples.
    if (s.header.fccType == kAuds && s.header.sampleSize == 0 && read16(p) == WAVE_FORMAT_PCM)
        s.header.sampleSize = read16(p + 12);
    // The frame is filled in only if it is empty in both directions, so a rectangle set earlier
    // survives.
    if (isVideo(s) && s.header.frame.right <= s.header.frame.left &&
        s.header.frame.bottom <= s.header.frame.top)
        s.header.frame = frameOfFormat(s.format);
    modified_ = true;
    return AVIERR_OK;
}

// A chunk's offset has meaning only in the file chosen here: appended chunks carry
// kChunkInDataFile, the others lie in the original file.
const PosixFile& AviFile::fileOf(const SampleChunk& chunk) {
    return (chunk.flags & kChunkInDataFile) ? data_ : original_;
}

bool AviFile::readChunk(const SampleChunk& chunk, uint64_t from, void* buffer, size_t size) {
    if (size == 0) return true;
    // The writer may still hold appended bytes, so it is flushed before the data file is read
    // back; a failed flush fails the read.
    if ((chunk.flags & kChunkInDataFile) && writer_ && !writer_->flush()) return false;
    return fileOf(chunk).readAt(chunk.offset + from, buffer, size);
}

// A start equal to the stream's end is a valid read of nothing, but one beyond it is an error.
// After that the stream's sample size picks the path: whole chunks when it is 0, otherwise runs of
// fixed-size samples that may cross chunks.
HRESULT AviFile::read(size_t stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                      LONG* bytes, LONG* samplesRead) {
    if (bytes) *bytes = 0;
    if (samplesRead) *samplesRead = 0;
    if (samples < 0 && samples != AVISTREAMREAD_CONVENIENT) return AVIERR_BADPARAM;
    if (buffer && bufferSize < 0) return AVIERR_BADSIZE;
    std::unique_lock<std::mutex> guard = lockForReading();
    const StreamModel& s = model_.streams[stream];
    const int64_t length = s.length();
    const int64_t rel = static_cast<int64_t>(start) - s.header.start;
    if (rel < 0 || rel > length) return AVIERR_BADPARAM;
    if (rel == length || samples == 0) return AVIERR_OK;

    const uint32_t sampleSize = s.header.sampleSize;
    // This path gives one chunk per call, however many samples were asked for.
    if (sampleSize == 0) {
        // One sample per chunk.
        const SampleChunk c = s.chunk(static_cast<size_t>(rel));
        // The size is set before the buffer is checked, so a caller told AVIERR_BUFFERTOOSMALL
        // knows how much room to bring.
        if (bytes) *bytes = static_cast<LONG>(c.size);
        if (!buffer) {
            if (samplesRead) *samplesRead = 1;
            return AVIERR_OK;
        }
        if (static_cast<uint64_t>(bufferSize) < c.size) return AVIERR_BUFFERTOOSMALL;
        if (!readChunk(c, 0, buffer, c.size)) {
            if (bytes) *bytes = 0;
            return AVIERR_FILEREAD;
        }
        if (samplesRead) *samplesRead = 1;
        return AVIERR_OK;
    }

    size_t chunk = s.chunkOf(rel);
    int64_t want;
    // If the chunk holds samples 100 to 149 and reading begins at 120, this gives 100 + 50 - 120 =
    // 30 samples.
    if (samples == AVISTREAMREAD_CONVENIENT) {
        // To the end of the chunk that holds the first sample.
        want = s.firstSampleOf(chunk) + s.samplesIn(chunk) - rel;
    } else {
        want = std::min<int64_t>(samples, length - rel);
    }
    if (buffer) {
        // Only whole samples are delivered: 10 bytes of room with 4-byte samples fit 2. When not
        // even one fits, the call fails and reports the bytes wanted.
        int64_t fit = bufferSize / sampleSize;
        if (fit == 0) {
            if (bytes) *bytes = static_cast<LONG>(std::min<int64_t>(want * sampleSize, INT32_MAX));
            return AVIERR_BUFFERTOOSMALL;
        }
        want = std::min(want, fit);
    }
    // The byte count is returned in a LONG, so the request is cut to the whole samples that fit in
    // one.
    if (want * sampleSize > INT32_MAX) want = INT32_MAX / sampleSize;
    if (!buffer) {
        if (bytes) *bytes = static_cast<LONG>(want * sampleSize);
        if (samplesRead) *samplesRead = static_cast<LONG>(want);
        return AVIERR_OK;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    // Each pass takes what the current chunk can give. For 50 samples from 120, a chunk of 100 to
    // 149 gives 30; the next begins at 150, so inChunk is 120 + 30 - 150 = 0 and it gives the last
    // 20.
    while (done < want) {
        const SampleChunk c = s.chunk(chunk);
        int64_t first = s.firstSampleOf(chunk);
        int64_t inChunk = rel + done - first;
        int64_t n = std::min(want - done, s.samplesIn(chunk) - inChunk);
        // A chunk with no samples gives n = 0 and is passed over. If a later chunk fails, both
        // counts stay 0 although earlier bytes are already in the buffer.
        if (n > 0 && !readChunk(c, static_cast<uint64_t>(inChunk) * sampleSize,
                                out + done * sampleSize, static_cast<size_t>(n * sampleSize)))
            return AVIERR_FILEREAD;
        done += std::max<int64_t>(n, 0);
        ++chunk;
    }
    if (bytes) *bytes = static_cast<LONG>(done * sampleSize);
    if (samplesRead) *samplesRead = static_cast<LONG>(done);
    return AVIERR_OK;
}

HRESULT AviFile::startLayout() {
    // This runs at the first appended chunk, because the room reserved for the header depends on
    // the streams and formats known by then, and the data follow that room.
    writer_ =
        std::make_unique<AviSegmentWriter>(data_, headerReserve(model_, kLaidOutSuperIndexCapacity),
                                           model_.streams.size(), formLimit());
    return AVIERR_OK;
}

// The caller holds the lock. A new file's chunks go through the segment writer, which sets the
// offset; those for an existing file go to the end of the temporary data file.
HRESULT AviFile::appendChunk(size_t stream, const void* data, uint32_t size, bool key) {
    StreamModel& s = model_.streams[stream];
    const uint32_t samples = s.header.sampleSize ? size / s.header.sampleSize : 1;
    uint32_t flags = (key ? kChunkKey : 0) | kChunkInDataFile;
    uint64_t offset = 0;
    if (created_) {
        if (!writer_) startLayout();
        if (!writer_->append(stream, dataChunkId(s, stream), data, size, key, samples, offset))
            return AVIERR_FILEWRITE;
    } else {
        // Added to an existing file: the chunk waits in the data file for the rewrite.
        if (!data_.isOpen() && !createSiblingTemp(path_, data_, dataPath_)) return AVIERR_FILEWRITE;
        if (size && !data_.writeSparseAt(dataEnd_, data, size)) return AVIERR_FILEWRITE;
        offset = dataEnd_;
        dataEnd_ += size;
    }
    // The model learns of the chunk only after its bytes are written, so a failed write leaves no
    // entry without data.
    if (!s.append(SampleChunk{offset, size, flags})) return AVIERR_BADSIZE;
    modified_ = true;
    return AVIERR_OK;
}

HRESULT AviFile::write(size_t stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (!writable_) return AVIERR_READONLY;
    if (samples <= 0 || bufferSize < 0 || (!buffer && bufferSize > 0)) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    StreamModel& s = model_.streams[stream];
    if (s.format.empty()) return AVIERR_BADFORMAT;
    // For a start of 5 and 10 samples stored, 15 is the one position accepted.
    const int64_t end = s.header.start + s.length();
    // Streams grow at their end only.
    if (start < end) return AVIERR_UNSUPPORTED;
    if (start > end) return AVIERR_BADPARAM;
    int64_t bytes;
    if (s.header.sampleSize) {
        // The product is taken in 64 bits so it cannot overflow. Buffer bytes beyond it are
        // ignored: 100 samples of 4 bytes from a 512-byte buffer store 400.
        bytes = static_cast<int64_t>(samples) * s.header.sampleSize;
        if (bytes > bufferSize) return AVIERR_BADSIZE;
    } else {
        // One chunk is one sample.
        if (samples != 1) return AVIERR_BADPARAM;
        // An empty buffer is allowed here and stores an empty chunk, which still counts as a
        // sample but is skipped by a FIND_ANY search.
        bytes = bufferSize;
    }
    // Fixed-size samples are marked as key whatever the caller's flags say.
    const bool key = s.header.sampleSize || (flags & AVIIF_KEYFRAME);
    HRESULT hr;
    try {
        hr = appendChunk(stream, buffer, static_cast<uint32_t>(bytes), key);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    if (hr != AVIERR_OK) return hr;
    if (samplesWritten) *samplesWritten = samples;
    if (bytesWritten) *bytesWritten = static_cast<LONG>(bytes);
    return AVIERR_OK;
}

// The size works as in readFormat. A code other than the handler data's is answered just like a
// stream without such data.
HRESULT AviFile::readStreamData(size_t stream, DWORD fcc, LPVOID data, LONG* size) {
    if (!size) return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> guard(mutex_);
    const StreamModel& s = model_.streams[stream];
    if (fcc != ckidSTREAMHANDLERDATA || s.handlerData.empty()) {
        *size = 0;
        return AVIERR_NODATA;
    }
    if (!data) {
        *size = static_cast<LONG>(s.handlerData.size());
        return AVIERR_OK;
    }
    if (*size < 0) return AVIERR_BADSIZE;
    size_t n = std::min(s.handlerData.size(), static_cast<size_t>(*size));
    std::memcpy(data, s.handlerData.data(), n);
    *size = static_cast<LONG>(n);
    return AVIERR_OK;
}

HRESULT AviFile::writeStreamData(size_t stream, DWORD fcc, LPVOID data, LONG size) {
    if (!data || size < 0) return AVIERR_BADPARAM;
    if (!writable_) return AVIERR_READONLY;
    if (fcc != ckidSTREAMHANDLERDATA) return AVIERR_UNSUPPORTED;
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        const auto* p = static_cast<const uint8_t*>(data);
        // The old data are replaced as a whole; a size of 0 clears them, and reading then gives
        // AVIERR_NODATA.
        model_.streams[stream].handlerData.assign(p, p + size);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    modified_ = true;
    return AVIERR_OK;
}

}  // namespace host::vfw
