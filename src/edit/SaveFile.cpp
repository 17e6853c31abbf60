// K_MMSaveFile and the edit-mode AVI save: the editable streams handed to AVISaveV with one
// AVICOMPRESSOPTIONS per stream, built from the calling thread's compression options.
#include "edit/SaveFile.h"

#include <host/kernel.h>
#include <host/vcm.h>
#include <host/vfw.h>
#include <krkrn10n.h>

#include <cstring>
#include <new>
#include <vector>

#include "audio/WavSave.h"
#include "edit/GraphModeSave.h"
#include "edit/CompressionOptions.h"
#include "edit/CompressorLookup.h"
#include "frame/EditStreams.h"
#include "frame/HandleCheck.h"
#include "frame/MovieFile.h"
#include "frame/SharedFields.h"
#include "frame/ThreadState.h"

namespace kmm {
namespace {

// The option records of one save and the formats they point to, released however the save ends.
class SaveOptions {
  public:
    ~SaveOptions() {
        for (AVICOMPRESSOPTIONS* o : records_) KrMemFree(o);
        for (HGLOBAL g : globalFormats_) {
            GlobalUnlock(g);
            GlobalFree(g);
        }
        for (void* f : kernelFormats_) KrMemFree(f);
    }

    // A zeroed record, kept in stream order; null when memory runs out.
    AVICOMPRESSOPTIONS* add() {
        auto* o = static_cast<AVICOMPRESSOPTIONS*>(KrMemAllocZeroed(sizeof(AVICOMPRESSOPTIONS), 1));
        if (o) records_.push_back(o);
        return o;
    }
    // A zero-filled movable block of `size` bytes, locked for the save; null when none is made.
    void* addGlobalFormat(size_t size) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        if (!g) return nullptr;
        void* p = GlobalLock(g);
        globalFormats_.push_back(g);
        return p;
    }
    void addKernelFormat(void* format) { kernelFormats_.push_back(format); }
    LPAVICOMPRESSOPTIONS* records() { return records_.data(); }

  private:
    std::vector<AVICOMPRESSOPTIONS*> records_;
    std::vector<HGLOBAL> globalFormats_;
    std::vector<void*> kernelFormats_;
};

// The compression options' quality percentage on the codecs' scale of 0 .. 10000; -1 (no choice
// made) reaches the codec as its default. The percentage is scaled rather than passed as it is:
// on the codecs' scale 100 would ask for almost the worst picture where the best was chosen.
DWORD codecQuality(int32_t factor) {
    const int32_t percent = QualityFromFactor(factor);
    return percent < 0 ? static_cast<DWORD>(-1) : static_cast<DWORD>(percent) * 100;
}

void fillVideo(AVICOMPRESSOPTIONS& o, const AVISTREAMINFOA& info, DWORD compressor,
               const CompressionOptions& options) {
    o.fccType = streamtypeVIDEO;
    o.fccHandler = compressor ? compressor : info.fccHandler;
    o.dwQuality = compressor ? codecQuality(options.quality) : info.dwQuality;
    // -1 in either stays as it is: the codec's default.
    o.dwKeyFrameEvery = static_cast<DWORD>(options.keyFrameRate);
    o.dwBytesPerSecond = static_cast<DWORD>(options.dataRate);
    o.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE | AVICOMPRESSF_VALID;
    o.dwInterleaveEvery = 1;
}

bool fillAudio(AVICOMPRESSOPTIONS& o, PAVISTREAM stream, const CompressionOptions& options,
               SaveOptions& owned) {
    o.fccType = streamtypeAUDIO;
    o.dwFlags = AVICOMPRESSF_VALID;
    if (options.audioFormat != -1) {
        WAVEFORMATEX* format = pcmFormatFromCode(options.audioFormat);
        if (!format) return false;
        owned.addKernelFormat(format);
        o.lpFormat = format;
        o.cbFormat = sizeof(WAVEFORMATEX);
        return true;
    }
    // The stream's own format: the save copies the sound as it is.
    LONG size = 0;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size)) || size <= 0)
        return true;  // no format to give: the record still says audio, and the save copies
    void* format = owned.addGlobalFormat(static_cast<size_t>(size));
    if (!format) return false;
    if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), format, &size))) return true;
    o.lpFormat = format;
    o.cbFormat = static_cast<DWORD>(size);
    return true;
}

// After a save that replaced the movie's own file: the movie reads its streams from the new file
// from now on, standing where it stood, with the same active streams and play range (the saved
// streams have the same samples). When the new file cannot be opened the movie keeps the streams
// it has, which still read what the old file held.
void moveToSavedFile(MovieHandle* handle, const char* fileName) {
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenA(&file, fileName, OF_READWRITE, nullptr)) || !file) return;
    MovieHandle fresh{};
    fresh.aviFile = file;
    const int32_t count = discoverStreams(&fresh);
    if (count != handle->streamCount) {
        if (count > 0) {
            fresh.streamCount = count;
            releaseStreams(&fresh);
        }
        AVIFileRelease(file);
        return;
    }
    fresh.streamCount = count;

    MovieHandle old{};
    old.aviFile = handle->aviFile;
    old.streams = handle->streams;
    old.streamCount = handle->streamCount;
    const int32_t activeVideo = sharedRead(handle->activeVideoStream);
    const int32_t activeAudio = sharedRead(handle->activeAudioStream);
    const int32_t clipStart = sharedRead(handle->clipStart);
    const int32_t clipEnd = sharedRead(handle->clipEnd);

    sharedWrite(handle->streams, fresh.streams);
    handle->aviFile = file;
    refreshStreams(handle);
    auto isKind = [handle](int32_t index, DWORD kind) {
        AVISTREAMINFOA info{};
        PAVISTREAM stream = streamAt(handle, index);
        return stream && SUCCEEDED(AVIStreamInfoA(stream, &info, sizeof(info))) &&
               info.fccType == kind;
    };
    if (isKind(activeVideo, streamtypeVIDEO)) sharedWrite(handle->activeVideoStream, activeVideo);
    if (isKind(activeAudio, streamtypeAUDIO)) sharedWrite(handle->activeAudioStream, activeAudio);
    if (clipStart >= sharedRead(handle->clipStart) && clipEnd <= sharedRead(handle->clipEnd) &&
        clipStart <= clipEnd) {
        sharedWrite(handle->clipStart, clipStart);
        sharedWrite(handle->clipEnd, clipEnd);
    }
    releaseStreams(&old);
    if (old.aviFile) AVIFileRelease(static_cast<PAVIFILE>(old.aviFile));
    rememberMovieFile(handle, fileName);
}

// The player never reads a stream while it is saved or replaced.
void stopIfPlaying(MovieHandle* handle) {
    if (K_MMIsPlaying(handle) == 1) K_MMStop(handle);
}

}  // namespace

BOOL CALLBACK saveProgress(int percent) {
    KrProgressCallback callback = KrGetProgressCallback();
    if (callback && callback(percent) != 1) return static_cast<BOOL>(AVIERR_USERABORT);
    return 0;
}

int32_t saveEditAvi(const char* fileName, MovieHandle* handle, const char* videoCompressorName) {
    DWORD compressor = 0;
    if (videoCompressorName && *videoCompressorName) {
        compressor = findIcmCompressor(videoCompressorName);
        if (!compressor) return RC_COMPRESSOR;
    }
    ThreadState* state = currentThreadState();
    const CompressionOptions options =
        state ? state->compressionOptions : CompressionOptions{-1, -1, -1, -1};

    SaveOptions owned;
    const int32_t count = handle->streamCount;
    for (int32_t i = 0; i < count; ++i) {
        AVICOMPRESSOPTIONS* o = owned.add();
        if (!o) return RC_NO_MEMORY;
        PAVISTREAM stream = streamAt(handle, i);
        AVISTREAMINFOA info{};
        if (!stream || FAILED(AVIStreamInfoA(stream, &info, sizeof(info)))) continue;
        if (info.fccType == streamtypeVIDEO) {
            fillVideo(*o, info, compressor, options);
        } else if (info.fccType == streamtypeAUDIO) {
            if (!fillAudio(*o, stream, options, owned)) return RC_NO_MEMORY;
        }
    }
    const bool overItself = isMovieFile(handle, fileName);
    HRESULT hr = AVISaveV(fileName, nullptr, saveProgress, count,
                          reinterpret_cast<PAVISTREAM*>(handle->streams), owned.records());
    if (hr != AVIERR_OK) return RC_FAIL;
    if (overItself) moveToSavedFile(handle, fileName);
    return RC_OK;
}

}  // namespace kmm

// A name that is null or empty is refused (-13): there is no file to write. The WAV save of a
// graph-mode movie is refused with RC_WRONG_MODE rather than reported as done, since nothing
// would be written.
extern "C" KMM_API int K_MMSaveFile(const char* fileName, MovieHandle* handle, int32_t fileType,
                                    const char* videoCompressorName,
                                    const char* audioCompressorName) {
    try {
        if (!kmm::isOpen(handle) || !fileName || !*fileName) return RC_INVALID_PARAM;
        if (fileType != MM_FILE_AVI && fileType != MM_FILE_WAV) return RC_BAD_FORMAT;
        if (handle->mode == kmm::kGraphMode)
            return fileType == MM_FILE_AVI
                       ? kmm::saveGraphAvi(fileName, handle, videoCompressorName,
                                           audioCompressorName)
                       : RC_WRONG_MODE;
        if (handle->mode != kmm::kEditMode) return RC_INVALID_PARAM;
        kmm::stopIfPlaying(handle);
        if (fileType == MM_FILE_AVI) return kmm::saveEditAvi(fileName, handle, videoCompressorName);
        return kmm::saveWav(fileName, handle);
    } catch (const std::bad_alloc&) {
        return RC_NO_MEMORY;
    } catch (...) {
        return RC_FAIL;
    }
}
