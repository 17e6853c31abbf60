// The WAV save of an edit-mode audio stream: the whole stream read into memory and written as
// one "data" chunk.
#include "audio/WavSave.h"

#include <host/kernel.h>
#include <host/mmsystem.h>
#include <host/vfw.h>
#include <krkrn10n.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"

namespace kmm {
namespace {

// Closes the file when the save ends, however it ends.
class MmioFile {
  public:
    explicit MmioFile(HMMIO mmio) : mmio_(mmio) {}
    ~MmioFile() {
        if (mmio_) mmioClose(mmio_, 0);
    }
    MmioFile(const MmioFile&) = delete;
    MmioFile& operator=(const MmioFile&) = delete;
    HMMIO get() const { return mmio_; }
    // Flushes and closes; false when either fails.
    bool close() {
        HMMIO mmio = mmio_;
        mmio_ = nullptr;
        bool flushed = mmioFlush(mmio, 0) == MMSYSERR_NOERROR;
        return mmioClose(mmio, 0) == MMSYSERR_NOERROR && flushed;
    }

  private:
    HMMIO mmio_;
};

struct KernelBlock {
    void* bytes;
    ~KernelBlock() { KrMemFree(bytes); }
};

// The RIFF size is the file's length less 8, written in place: ascending the chunk would add a
// pad byte after odd sound data, which this file does not have.
bool closeRiff(HMMIO mmio) {
    LONG end = mmioSeek(mmio, 0, SEEK_CUR);
    if (end < 8) return false;
    DWORD size = static_cast<DWORD>(end - 8);
    return mmioSeek(mmio, 4, SEEK_SET) == 4 &&
           mmioWrite(mmio, reinterpret_cast<const char*>(&size), 4) == 4 &&
           mmioSeek(mmio, end, SEEK_SET) == end;
}

// A name of its own in the folder of `target` (so that the final rename stays on one file
// system), with no file under it yet: the file is made by the writer, with the mode any new file
// gets rather than the owner-only mode of a placeholder.
bool nameBeside(const char* target, char (&name)[MAX_PATH]) {
    const char* slash = std::strrchr(target, '/');
    const std::string folder =
        slash ? std::string(target, static_cast<size_t>(slash - target) + 1) : std::string("./");
    if (!GetTempFileNameA(folder.c_str(), "KR", 0, name)) return false;
    DeleteFileA(name);
    return true;
}

// Writes the whole stream as a WAV file at `fileName`.
int32_t writeStreamWav(const char* fileName, PAVISTREAM stream) {
    // The whole format: a WAVEFORMATEX and the cbSize extra bytes that follow it (an
    // extensible format's subformat, a codec's parameters). Zero-filled first: a shorter format
    // (a 16-byte PCMWAVEFORMAT) reads with cbSize 0.
    LONG formatSize = 0;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &formatSize)) ||
        formatSize < 0 || formatSize > 0xFFFF + LONG(sizeof(WAVEFORMATEX)))
        formatSize = 0;
    std::vector<BYTE> format(std::max<size_t>(size_t(formatSize), sizeof(WAVEFORMATEX)), 0);
    LONG got = formatSize;
    if (formatSize > 0 &&
        FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), format.data(), &got)))
        got = 0;
    // cbSize says how many extra bytes follow; it never claims more than the stream has.
    WAVEFORMATEX head;
    std::memcpy(&head, format.data(), sizeof head);
    const size_t extra = got > LONG(sizeof(WAVEFORMATEX)) ? size_t(got) - sizeof(WAVEFORMATEX) : 0;
    head.cbSize = static_cast<WORD>(std::min<size_t>(head.cbSize, extra));
    std::memcpy(format.data(), &head, sizeof head);
    const LONG formatBytes = static_cast<LONG>(sizeof(WAVEFORMATEX) + head.cbSize);

    MMIOINFO mmioInfo{};
    MmioFile file(mmioOpenA(const_cast<LPSTR>(fileName), &mmioInfo,
                            MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF));
    if (!file.get() || mmioSeek(file.get(), 0, SEEK_SET) != 0) return RC_FILE_WRITE;

    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO chunk{};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    chunk.cksize = static_cast<DWORD>(formatBytes);
    if (mmioCreateChunk(file.get(), &riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR ||
        mmioCreateChunk(file.get(), &chunk, 0) != MMSYSERR_NOERROR ||
        mmioWrite(file.get(), reinterpret_cast<const char*>(format.data()), formatBytes) !=
            formatBytes ||
        mmioAscend(file.get(), &chunk, 0) != MMSYSERR_NOERROR)
        return RC_FILE_WRITE;

    const LONG samples = AVIStreamStart(stream) + AVIStreamLength(stream);
    LONG bytes = 0;
    if (samples > 0 && FAILED(AVIStreamRead(stream, 0, samples, nullptr, 0, &bytes, nullptr)))
        return RC_FILE_READ;
    if (bytes > 0) {
        KernelBlock sound{KrMemAlloc(static_cast<size_t>(bytes))};
        if (!sound.bytes) return RC_NO_MEMORY;
        LONG read = 0;
        if (FAILED(AVIStreamRead(stream, 0, samples, sound.bytes, bytes, &read, nullptr)))
            return RC_FILE_READ;
        chunk = MMCKINFO{};
        chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
        chunk.cksize = static_cast<DWORD>(read);
        if (mmioCreateChunk(file.get(), &chunk, 0) != MMSYSERR_NOERROR ||
            mmioWrite(file.get(), static_cast<const char*>(sound.bytes), read) != read)
            return RC_FILE_WRITE;
    }
    if (!closeRiff(file.get())) return RC_FILE_WRITE;
    return file.close() ? RC_OK : RC_FILE_WRITE;
}

}  // namespace

int32_t saveWav(const char* fileName, MovieHandle* handle) {
    if (!fileName || !*fileName || !isOpen(handle) || handle->mode != kEditMode)
        return RC_INVALID_PARAM;
    if (handle->activeAudioStream == -1) return RC_INVALID_PARAM;
    PAVISTREAM stream = activeAudioStream(handle);
    if (!stream) return RC_INVALID_PARAM;
    AVISTREAMINFOA info{};
    if (FAILED(AVIStreamInfoA(stream, &info, sizeof(info)))) return RC_INVALID_PARAM;
    if (info.fccType != streamtypeAUDIO) return RC_NOT_AUDIO;

    // Written under a name of its own and renamed once complete: a failed save leaves nothing at
    // the target, and a file already there stays as it was until the new one replaces it.
    char temporary[MAX_PATH];
    if (!nameBeside(fileName, temporary)) return RC_FILE_WRITE;
    int32_t result = writeStreamWav(temporary, stream);
    if (result == RC_OK && !MoveFileExA(temporary, fileName, MOVEFILE_REPLACE_EXISTING))
        result = RC_FILE_WRITE;
    if (result != RC_OK) DeleteFileA(temporary);
    return result;
}

}  // namespace kmm
