// The streaming WAV writer over the RIFF file functions, whose chunk rules (id, 32-bit size,
// data padded to an even length on ascending) give the byte layout.
#include "audio/WavWriter.h"

#include <host/mmsystem.h>
#include <krvid10n.h>

#include <cstring>

namespace kmm {
namespace {

struct WavWriterState {
    HMMIO mmio;
    int32_t dataStart;  // position of the first sound byte (with patchFact)
    int32_t factPos;    // position of the sample count in "fact" (with patchFact)
    double bytesPerSample;
    int32_t patchFact;  // 1: the sample count is written at close
    MMCKINFO riffChunk;
    MMCKINFO subChunk;  // "fmt ", "fact", then "data", open until close
};

// The writer's state, locked; unlocked by the guard.
class LockedWriter {
  public:
    explicit LockedWriter(HGLOBAL writer)
        : writer_(writer),
          state_(writer ? static_cast<WavWriterState*>(GlobalLock(writer)) : nullptr) {}
    ~LockedWriter() {
        if (state_) GlobalUnlock(writer_);
    }
    LockedWriter(const LockedWriter&) = delete;
    LockedWriter& operator=(const LockedWriter&) = delete;
    // Null when the writer cannot be reached, or was closed already.
    WavWriterState* get() const { return state_ && state_->mmio ? state_ : nullptr; }

  private:
    HGLOBAL writer_;
    WavWriterState* state_;
};

bool writeAll(HMMIO mmio, const void* bytes, LONG count) {
    return mmioWrite(mmio, static_cast<const char*>(bytes), count) == count;
}

LONG position(HMMIO mmio) {
    return mmioSeek(mmio, 0, SEEK_CUR);
}

// Steps 3 to 6 of the header: RIFF, "fmt ", "fact" and the open "data" chunk.
bool writeHeader(WavWriterState& s, const WAVEFORMATEX* format, int32_t dataBytes) {
    s.riffChunk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    s.riffChunk.cksize = 0;
    if (mmioCreateChunk(s.mmio, &s.riffChunk, MMIO_CREATERIFF) != MMSYSERR_NOERROR) return false;

    const LONG formatBytes = static_cast<LONG>(sizeof(WAVEFORMATEX)) + format->cbSize;
    s.subChunk = MMCKINFO{};
    s.subChunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    s.subChunk.cksize = static_cast<DWORD>(formatBytes);
    if (mmioCreateChunk(s.mmio, &s.subChunk, 0) != MMSYSERR_NOERROR ||
        !writeAll(s.mmio, format, formatBytes) ||
        mmioAscend(s.mmio, &s.subChunk, 0) != MMSYSERR_NOERROR)
        return false;

    s.subChunk = MMCKINFO{};
    s.subChunk.ckid = mmioFOURCC('f', 'a', 'c', 't');
    s.subChunk.cksize = 4;
    if (mmioCreateChunk(s.mmio, &s.subChunk, 0) != MMSYSERR_NOERROR) return false;
    s.bytesPerSample = static_cast<double>(format->nAvgBytesPerSec) / format->nSamplesPerSec;
    DWORD samples = 0;
    if (dataBytes < 0) {
        s.patchFact = 1;
        s.factPos = position(s.mmio);
        if (s.factPos < 0) return false;
    } else {
        samples = static_cast<DWORD>(dataBytes / s.bytesPerSample);
    }
    if (!writeAll(s.mmio, &samples, 4) || mmioAscend(s.mmio, &s.subChunk, 0) != MMSYSERR_NOERROR)
        return false;

    s.subChunk = MMCKINFO{};
    s.subChunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    s.subChunk.cksize = 0;
    if (mmioCreateChunk(s.mmio, &s.subChunk, 0) != MMSYSERR_NOERROR) return false;
    if (s.patchFact) {
        s.dataStart = position(s.mmio);
        if (s.dataStart < 0) return false;
    }
    return true;
}

}  // namespace

int32_t wavWriterOpen(HGLOBAL* writer, const char* fileName, const WAVEFORMATEX* format,
                      int32_t dataBytes) {
    if (!writer) return RC_INVALID_PARAM;
    *writer = nullptr;
    if (!fileName || !format) return RC_INVALID_PARAM;
    if (format->nSamplesPerSec == 0 || format->nAvgBytesPerSec == 0) return RC_INVALID_PARAM;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(WavWriterState));
    if (!block) return RC_NO_MEMORY;
    auto* s = static_cast<WavWriterState*>(GlobalLock(block));
    if (!s) {
        GlobalFree(block);
        return RC_NO_MEMORY;
    }
    *s = WavWriterState{};
    s->mmio =
        mmioOpenA(const_cast<LPSTR>(fileName), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    if (!s->mmio) {
        GlobalUnlock(block);
        GlobalFree(block);
        return RC_FILE_OPEN;
    }
    if (!writeHeader(*s, format, dataBytes)) {
        mmioClose(s->mmio, 0);
        GlobalUnlock(block);
        GlobalFree(block);
        return RC_FILE_WRITE;
    }
    GlobalUnlock(block);
    *writer = block;
    return RC_OK;
}

int32_t wavWriterWrite(HGLOBAL writer, const void* bytes, int32_t count) {
    LockedWriter locked(writer);
    WavWriterState* s = locked.get();
    if (!s || count < 0 || (!bytes && count > 0)) return RC_INVALID_PARAM;
    if (count == 0) return RC_OK;
    return writeAll(s->mmio, bytes, count) ? RC_OK : RC_FILE_WRITE;
}

int32_t wavWriterClose(HGLOBAL writer) {
    int32_t result = RC_OK;
    {
        LockedWriter locked(writer);
        WavWriterState* s = locked.get();
        if (!s) return RC_INVALID_PARAM;
        DWORD samples = 0;
        if (s->patchFact) {
            LONG end = position(s->mmio);
            if (end < s->dataStart)
                result = RC_FILE_WRITE;
            else
                samples = static_cast<DWORD>((end - s->dataStart) / s->bytesPerSample);
        }
        // Ascending writes both sizes and the pad byte of an odd data chunk.
        if (mmioAscend(s->mmio, &s->subChunk, 0) != MMSYSERR_NOERROR ||
            mmioAscend(s->mmio, &s->riffChunk, 0) != MMSYSERR_NOERROR)
            result = RC_FILE_WRITE;
        if (s->patchFact && result == RC_OK &&
            (mmioSeek(s->mmio, s->factPos, SEEK_SET) != s->factPos ||
             !writeAll(s->mmio, &samples, 4)))
            result = RC_FILE_WRITE;
        if (mmioClose(s->mmio, 0) != MMSYSERR_NOERROR) result = RC_FILE_WRITE;
        s->mmio = nullptr;
    }
    GlobalFree(writer);
    return result;
}

}  // namespace kmm
