// K_MMAddStream, K_MMDeleteStream, K_MMSetActive and K_MMGetStreamType.
//
// Changes to the stream list (and the choice of the active streams, which the player reads) are
// made on the player thread, a playing movie stopping first (see FrameEditing.cpp).
#include "edit/StreamManagement.h"

#include <host/mmreg.h>
#include <krkrn10n.h>

#include <cstring>
#include <memory>
#include <vector>

#include "edit/CompressionOptions.h"
#include "edit/CompressorLookup.h"
#include "edit/FrameEditing.h"
#include "frame/EditStreams.h"
#include "frame/SharedFields.h"
#include "frame/ThreadState.h"
#include "player/PlayerCommands.h"

namespace kmm {

AVISTREAMINFOA videoStreamHeader(const BITMAPINFOHEADER& format, int32_t rate,
                                 int32_t qualityFactor) {
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = 0;
    info.dwScale = 1;
    info.dwRate = static_cast<DWORD>(rate);
    info.dwQuality = static_cast<DWORD>(QualityFromFactor(qualityFactor));
    info.dwSuggestedBufferSize = format.biSizeImage;
    info.rcFrame =
        RECT{0, 0, format.biWidth, format.biHeight < 0 ? -format.biHeight : format.biHeight};
    return info;
}

namespace {

// Room for one more entry in the streams array; false (the array as it was) when memory runs out.
bool growStreams(MovieHandle* handle) {
    const size_t size = sizeof(void*) * static_cast<size_t>(handle->streamCount + 1);
    void* grown = handle->streams ? KrMemRealloc(handle->streams, size) : KrMemAlloc(size);
    if (!grown) return false;
    handle->streams = static_cast<void**>(grown);
    return true;
}

// Makes a new editable stream with `info` and `format` and appends it. 0 when a step refuses,
// with nothing added.
//
// The stream is made in memory, not in the movie's file: a movie loaded from a file would
// otherwise have an empty stream written into that file when it is freed, though it was never
// saved. It goes into a file, with its edits, when the movie is saved.
int32_t appendNewStream(MovieHandle* handle, AVISTREAMINFOA info, const void* format,
                        LONG formatSize) {
    if (!growStreams(handle)) return RC_NO_MEMORY;
    PAVISTREAM editable = nullptr;
    if (FAILED(CreateEditableStream(&editable, nullptr)) || !editable) return RC_FAIL;
    if (FAILED(EditStreamSetInfoA(editable, &info, sizeof(info))) ||
        FAILED(AVIStreamSetFormat(editable, 0, const_cast<void*>(format), formatSize))) {
        AVIStreamRelease(editable);
        return RC_FAIL;
    }
    handle->streams[handle->streamCount] = editable;
    sharedWrite(handle->streamCount, handle->streamCount + 1);
    refreshStreams(handle);
    return RC_OK;
}

void resetRectangles(MovieHandle* handle) {
    K_MMSetSrcRect(handle, 0, 0, handle->width, handle->height);
    K_MMSetDstRect(handle, 0, 0, handle->width, handle->height);
}

int32_t addVideoStream(MovieHandle* handle, const BITMAPINFOHEADER* format,
                       const char* compressorName, int32_t rate) {
    if (!format) return RC_INVALID_PARAM;
    // A header the stream could not describe frames with is refused before anything is made.
    if (format->biSize < sizeof(BITMAPINFOHEADER) || format->biWidth <= 0 ||
        format->biHeight == 0 || format->biClrUsed > 256 || rate <= 0)
        return RC_INVALID_PARAM;
    // The name only tests that the compressor is there; the frames stay uncompressed until the
    // movie is saved.
    if (compressorName && *compressorName && !findIcmCompressor(compressorName))
        return RC_COMPRESSOR;
    ThreadState* state = currentThreadState();
    const int32_t quality = state ? state->compressionOptions.quality : -1;
    const AVISTREAMINFOA info = videoStreamHeader(*format, rate, quality);
    const LONG size = static_cast<LONG>(format->biSize + 4 * format->biClrUsed);
    return editOnPlayer(handle, [=]() -> int32_t {
        const bool firstVideo = sharedRead(handle->firstVideoStream) < 0;
        int32_t result = appendNewStream(handle, info, format, size);
        if (result != RC_OK) return result;
        const bool sizeless = handle->width <= 0;
        if (sizeless) {
            sharedWrite(handle->width, format->biWidth);
            sharedWrite(handle->height, info.rcFrame.bottom);
        }
        // The movie's first video stream sets the picture's size, so the window shows the whole
        // of it rather than the rectangles a movie without video was made with.
        if (firstVideo || sizeless) resetRectangles(handle);
        return RC_OK;
    });
}

int32_t addAudioStream(MovieHandle* handle, int32_t code) {
    // Only the twelve PCM codes describe a format a device plays.
    if (!isPcmFormatCode(code)) return RC_INVALID_PARAM;
    std::unique_ptr<WAVEFORMATEX, void (*)(void*)> format(pcmFormatFromCode(code), KrMemFree);
    if (!format) return RC_NO_MEMORY;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeAUDIO;
    info.dwScale = 1;
    info.dwRate = format->nSamplesPerSec;
    info.dwSampleSize = format->nBlockAlign;
    // The stream gets the format of its code and is editable like any other, so sound can be
    // pasted into it, played and saved.
    return editOnPlayer(handle, [&]() -> int32_t {
        return appendNewStream(handle, info, format.get(), sizeof(WAVEFORMATEX));
    });
}

int32_t checkIndex(const MovieHandle* handle, int32_t index) {
    if (auto refused = refuseUnlessEditable(handle)) return *refused;
    if (index < 0 || index >= sharedRead(handle->streamCount)) return RC_INVALID_PARAM;
    return RC_OK;
}

}  // namespace
}  // namespace kmm

using namespace kmm;

extern "C" KMM_API int K_MMAddStream(MovieHandle* handle, int32_t kind, const void* format,
                                     const char* compressorName, int32_t rate) {
    if (auto refused = refuseUnlessEditable(handle)) return *refused;
    if (kind == ST_VIDEO)
        return addVideoStream(handle, static_cast<const BITMAPINFOHEADER*>(format), compressorName,
                              rate);
    if (kind == ST_AUDIO)
        return addAudioStream(handle, static_cast<int32_t>(reinterpret_cast<uintptr_t>(format)));
    return RC_INVALID_PARAM;
}

extern "C" KMM_API int K_MMDeleteStream(MovieHandle* handle, int32_t index) {
    if (int32_t checked = checkIndex(handle, index); checked != RC_OK) return checked;
    return editOnPlayer(handle, [=]() -> int32_t {
        if (index >= handle->streamCount) return RC_INVALID_PARAM;  // changed meanwhile
        AVIStreamRelease(static_cast<PAVISTREAM>(handle->streams[index]));
        for (int32_t i = index + 1; i < handle->streamCount; ++i)
            handle->streams[i - 1] = handle->streams[i];
        const int32_t left = handle->streamCount - 1;
        sharedWrite(handle->streamCount, left);
        if (left == 0) {
            KrMemFree(handle->streams);
            handle->streams = nullptr;
        } else if (void* shrunk = KrMemRealloc(handle->streams, sizeof(void*) * left)) {
            handle->streams = static_cast<void**>(shrunk);  // else the larger array stays
        }
        refreshStreams(handle);
        keepCurrentFrameInside(handle, timelineStream(handle));
        return RC_OK;
    });
}

extern "C" KMM_API int K_MMSetActive(MovieHandle* handle, int32_t index) {
    if (int32_t checked = checkIndex(handle, index); checked != RC_OK) return checked;
    return editOnPlayer(handle, [=]() -> int32_t {
        PAVISTREAM stream = streamAt(handle, index);
        AVISTREAMINFOA info{};
        if (!stream || FAILED(AVIStreamInfoA(stream, &info, sizeof(info)))) return RC_FAIL;
        if (info.fccType != streamtypeVIDEO) {
            sharedWrite(handle->activeAudioStream, index);
            return RC_OK;
        }
        LONG size = 0;
        AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size);
        if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return RC_FAIL;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (FAILED(AVIStreamReadFormat(stream, AVIStreamStart(stream), bytes.data(), &size)))
            return RC_FAIL;
        BITMAPINFOHEADER format{};
        std::memcpy(&format, bytes.data(), sizeof(format));
        sharedWrite(handle->activeVideoStream, index);
        sharedWrite(handle->width, format.biWidth);
        sharedWrite(handle->height, format.biHeight < 0 ? -format.biHeight : format.biHeight);
        resetRectangles(handle);
        return RC_OK;
    });
}

extern "C" KMM_API int K_MMGetStreamType(MovieHandle* handle, int32_t index, int32_t* kind) {
    if (int32_t checked = checkIndex(handle, index); checked != RC_OK) return checked;
    if (!kind) return RC_INVALID_PARAM;
    AVISTREAMINFOA info{};
    if (FAILED(AVIStreamInfoA(streamAt(handle, index), &info, sizeof(info)))) return RC_FAIL;
    *kind = info.fccType == streamtypeVIDEO ? ST_VIDEO : ST_AUDIO;
    return RC_OK;
}
