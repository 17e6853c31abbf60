// Recording from the wave input device: two capture buffers alternate while their bytes go raw
// into a temporary file; at stop the raw file is copied behind a WAV header and, when a handle
// was given, loaded into it.
//
// The recording belongs to the calling thread: its state is the thread's ThreadState and its
// capture buffers are the thread's own, so threads can record from different devices at once
// (a device that is open already gives -253). The device reports filled buffers to a window of
// the recording thread, so that thread must dispatch its messages while it records.
#include <host/mmsystem.h>
#include <host/user.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/Recording.h"
#include "audio/WavWriter.h"
#include "audio/WaveNotifications.h"
#include "edit/CompressionOptions.h"
#include "frame/GraphLoading.h"
#include "frame/GraphRef.h"
#include "frame/HandleCheck.h"
#include "frame/TempFileName.h"
#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"

namespace kmm {
namespace {

constexpr int32_t kCaptureBlock = 32000;
// A device number no system has: the CD source without a CD device opens nothing.
constexpr UINT kNoDevice = 10000;
// The most sound a WAV file's 32-bit sizes can describe with room for its header.
constexpr int64_t kMaxRecorded = 0x7FFFFFFF - 64;

struct CaptureBuffers {
    WAVEHDR* headers[2];
    BYTE* data[2];
    int32_t bufferLength;
    int32_t current;  // the buffer the device fills (and returns) next
    int64_t bytesRecorded;
    // A write to the capture file failed: what it holds up to there is the recording, and the
    // stop reports the failure.
    bool writeFailed;
};

thread_local CaptureBuffers capture;

struct KernelFree {
    void operator()(void* block) const { KrMemFree(block); }
};
using PcmFormat = std::unique_ptr<WAVEFORMATEX, KernelFree>;

void freeCaptureBuffers() {
    for (int i = 0; i < 2; ++i) {
        KrMemFree(capture.headers[i]);
        KrMemFree(capture.data[i]);
        capture.headers[i] = nullptr;
        capture.data[i] = nullptr;
    }
}

void queueCurrent(HWAVEIN device) {
    waveInAddBuffer(device, capture.headers[capture.current], sizeof(WAVEHDR));
    capture.current ^= 1;
}

// Resets and closes the device; the buffers come back and are released.
void closeCapture(ThreadState* state) {
    if (!state->recordWaveIn) return;
    waveInReset(state->recordWaveIn);
    for (WAVEHDR* header : capture.headers)
        if (header) waveInUnprepareHeader(state->recordWaveIn, header, sizeof(WAVEHDR));
    waveInClose(state->recordWaveIn);
    state->recordWaveIn = nullptr;
}

// The wave input device for a recording source: the default input for 0; for 1 the device
// numbered like the first CD auxiliary device.
UINT captureDevice(int32_t source) {
    if (source == 0) return WAVE_MAPPER;
    const UINT count = auxGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        AUXCAPSA caps{};
        if (auxGetDevCapsA(id, &caps, sizeof(caps)) == MMSYSERR_NOERROR &&
            caps.wTechnology == AUXCAPS_CDAUDIO)
            return id;
    }
    return kNoDevice;
}

int32_t startCapture(ThreadState* state, UINT device, const WAVEFORMATEX* format, HWND window) {
    HWAVEIN waveIn = nullptr;
    MMRESULT opened = waveInOpen(&waveIn, device, format, reinterpret_cast<DWORD_PTR>(window), 0,
                                 CALLBACK_WINDOW | WAVE_ALLOWSYNC);
    if (opened == MMSYSERR_ALLOCATED) return RC_WAVE_BUSY;
    if (opened != MMSYSERR_NOERROR) return RC_FAIL;
    state->recordWaveIn = waveIn;

    capture = CaptureBuffers{};
    for (int i = 0; i < 2; ++i) {
        capture.headers[i] = static_cast<WAVEHDR*>(KrMemAllocZeroed(sizeof(WAVEHDR), 1));
        capture.data[i] = static_cast<BYTE*>(KrMemAlloc(kCaptureBlock));
    }
    if (!capture.headers[0] || !capture.headers[1] || !capture.data[0] || !capture.data[1]) {
        closeCapture(state);
        freeCaptureBuffers();
        return RC_NO_MEMORY;
    }
    // Whole blocks only, so a buffer never ends inside a sample.
    capture.bufferLength = kCaptureBlock - kCaptureBlock % format->nBlockAlign;
    for (int i = 0; i < 2; ++i) {
        memset(capture.headers[i], 0, sizeof(WAVEHDR));
        capture.headers[i]->lpData = reinterpret_cast<LPSTR>(capture.data[i]);
        capture.headers[i]->dwBufferLength = static_cast<DWORD>(capture.bufferLength);
        if (waveInPrepareHeader(waveIn, capture.headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            closeCapture(state);
            freeCaptureBuffers();
            return RC_FAIL;
        }
    }
    capture.bytesRecorded = 0;
    queueCurrent(waveIn);

    int32_t failure = RC_OK;
    if (!makeTempFileName("T_B", state->recordRawFile)) {
        failure = RC_FAIL;
    } else {
        state->recordRawHandle = CreateFileA(state->recordRawFile, GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (state->recordRawHandle == INVALID_HANDLE_VALUE) {
            state->recordRawHandle = nullptr;
            failure = RC_FILE_WRITE;
        }
    }
    if (failure != RC_OK) {
        closeCapture(state);
        freeCaptureBuffers();
        return failure;
    }
    waveInStart(waveIn);
    queueCurrent(waveIn);
    return RC_OK;
}

// Cuts a recording's WAV file that a failed write left short back to the whole frames that reached
// it and makes its sizes agree with that. False when not even the header is there.
bool repairWav(const char* path, const WAVEFORMATEX& format) {
    constexpr LONG kHeader = 58;  // PCM: "fmt " of 18 bytes, "fact", then "data"
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= kHeader;
    if (ok) {
        int64_t data = std::min<int64_t>(size.QuadPart - kHeader, kMaxRecorded);
        data -= data % format.nBlockAlign;
        auto put = [&](LONG at, DWORD value) {
            BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
            DWORD wrote = 0;
            return SetFilePointer(file, at, nullptr, FILE_BEGIN) == DWORD(at) &&
                   WriteFile(file, bytes, 4, &wrote, nullptr) && wrote == 4;
        };
        const LONG end = static_cast<LONG>(kHeader + data);
        ok = SetFilePointer(file, end, nullptr, FILE_BEGIN) == DWORD(end) && SetEndOfFile(file) &&
             put(4, DWORD(end - 8)) && put(46, DWORD(data / format.nBlockAlign)) &&
             put(54, DWORD(data));
    }
    CloseHandle(file);
    return ok;
}

// Copies the raw capture file behind a WAV header into recordWavFile. The capture file is
// deleted on every path: what it held is in the WAV file, or could not be kept anywhere.
int32_t rawToWav(ThreadState* state) {
    const int32_t captureResult = capture.writeFailed ? RC_FILE_WRITE : RC_OK;
    // Whole frames only: a short write may have ended inside one.
    const int64_t keep =
        capture.bytesRecorded - capture.bytesRecorded % state->recordFormat.nBlockAlign;
    if (keep == 0) {
        // Nothing to keep: no WAV file is made, and the empty raw file goes too.
        DeleteFileA(state->recordRawFile);
        return capture.writeFailed ? RC_FILE_WRITE : RC_FAIL;
    }
    HGLOBAL writer = nullptr;
    int32_t result = wavWriterOpen(&writer, state->recordWavFile, &state->recordFormat,
                                   static_cast<int32_t>(keep));
    if (result != RC_OK) {
        // The target cannot take even the header: a file that says nothing is no use to anyone.
        DeleteFileA(state->recordWavFile);
        DeleteFileA(state->recordRawFile);
        return result;
    }
    int32_t copy = RC_OK;
    HANDLE raw = CreateFileA(state->recordRawFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        copy = RC_FILE_READ;
    } else {
        for (int64_t left = keep; left > 0;) {
            DWORD read = 0;
            const DWORD want = static_cast<DWORD>(std::min<int64_t>(left, kCaptureBlock));
            if (!ReadFile(raw, capture.data[0], want, &read, nullptr) || read == 0) {
                copy = RC_FILE_READ;
                break;
            }
            copy = wavWriterWrite(writer, capture.data[0], static_cast<int32_t>(read));
            if (copy != RC_OK) break;
            left -= read;
        }
        CloseHandle(raw);
    }
    DeleteFileA(state->recordRawFile);
    result = wavWriterClose(writer);
    if (copy != RC_OK || result != RC_OK) {
        // A full disk: the target keeps the frames that reached it, with sizes that say so.
        if (!repairWav(state->recordWavFile, state->recordFormat))
            DeleteFileA(state->recordWavFile);
        return copy != RC_OK ? copy : result;
    }
    return captureResult;
}

// A closed handle given a recording's temporary name first lets go of a temporary file it still
// owns (an earlier recording whose load failed), as freeing it would.
void giveTemporaryName(MovieHandle* target, const char* name) {
    if ((target->flags & MH_TEMPFILE) && target->tempFileName) {
        if (strcmp(target->tempFileName, name) != 0) DeleteFileA(target->tempFileName);
        KrMemFree(target->tempFileName);
    }
    target->tempFileName = nullptr;
    target->flags &= ~MH_TEMPFILE;
    auto* kept = static_cast<char*>(KrMemAlloc(MAX_PATH));
    if (!kept) return;  // without the name nothing is deleted later
    strncpy(kept, name, MAX_PATH - 1);
    kept[MAX_PATH - 1] = '\0';
    target->tempFileName = kept;
    target->flags |= MH_TEMPFILE;
}

bool fileExists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether a file can be made at `path`; one the check made is removed again.
bool canCreate(const char* path) {
    const bool existed = fileExists(path);
    HANDLE probe =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    if (!existed) DeleteFileA(path);
    return true;
}

// The filters of the graph now, each with a reference.
std::vector<ComRef<IBaseFilter>> filtersOf(IGraphBuilder* graph) {
    std::vector<ComRef<IBaseFilter>> out;
    ComRef<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(reinterpret_cast<IEnumFilters**>(filters.out())))) return out;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        out.emplace_back();
        *reinterpret_cast<IBaseFilter**>(out.back().out()) = filter;
    }
    return out;
}

// Takes out of the graph every filter that is not in `before`.
void removeAddedFilters(IGraphBuilder* graph, const std::vector<ComRef<IBaseFilter>>& before) {
    for (const ComRef<IBaseFilter>& filter : filtersOf(graph)) {
        bool old = false;
        for (const ComRef<IBaseFilter>& kept : before) old |= kept.get() == filter.get();
        if (!old) graph->RemoveFilter(filter.get());
    }
}

// Renders every output pin of `source`; the first failure ends it.
HRESULT renderOutputs(IGraphBuilder* graph, IBaseFilter* source) {
    ComRef<IEnumPins> pins;
    HRESULT hr = source->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()));
    if (FAILED(hr)) return hr;
    bool any = false;
    IPin* pin = nullptr;
    while (SUCCEEDED(hr) && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
            hr = graph->Render(pin);
            any |= SUCCEEDED(hr);
        }
        pin->Release();
    }
    // A source of which nothing renders is a file of an unsupported kind, as for a load.
    if (FAILED(hr) && !any) return VFW_E_UNSUPPORTED_STREAM;
    return hr;
}

// The recording joins the handle's graph as one more source, each of its streams rendered. 1,
// or the load's code for the failure, and then the graph keeps only what it had.
int32_t addRecordingToGraph(ThreadState* state, MovieHandle* target) {
    IGraphBuilder* graph = graphOf(target);
    WCHAR wide[MAX_PATH];
    if (!graph || MultiByteToWideChar(CP_ACP, 0, state->recordWavFile, -1, wide, MAX_PATH) <= 0)
        return RC_FAIL;
    const std::vector<ComRef<IBaseFilter>> before = filtersOf(graph);
    ComRef<IBaseFilter> source;
    HRESULT hr =
        graph->AddSourceFilter(wide, nullptr, reinterpret_cast<IBaseFilter**>(source.out()));
    if (SUCCEEDED(hr)) hr = renderOutputs(graph, source.get());
    if (SUCCEEDED(hr)) return RC_OK;
    source.reset();
    removeAddedFilters(graph, before);
    return graphLoadResult(hr);
}

// Puts the recording into the handle it was made for.
int32_t loadRecording(ThreadState* state, MovieHandle* target, bool temporary) {
    if (isOpen(target) && target->mode == kGraphMode) {
        const int32_t result = addRecordingToGraph(state, target);
        // The handle deletes a temporary recording its graph plays when it is freed. It owns one
        // file only: a second recording added while it owns one stays on disk, named in the
        // thread's recording state, rather than the first being deleted while the graph reads it.
        if (result == RC_OK && temporary && !(target->flags & MH_TEMPFILE))
            giveTemporaryName(target, state->recordWavFile);
        return result;
    }
    // The load frees an open handle first. Freeing it here, before the recording's temporary
    // name is handed over, keeps that free from deleting the recording: the handle ends up
    // owning the new file, and only its earlier movie's temporary file goes.
    if (isOpen(target)) K_MMFree(target);
    if (temporary) giveTemporaryName(target, state->recordWavFile);
    return K_MMLoad(state->recordWavFile, target, kGraphMode);
}

}  // namespace

bool waveInData(HWND window, HWAVEIN device, WAVEHDR* header) {
    ThreadState* state = currentThreadState();
    if (!state || !state->recordWaveIn || window != state->recordWnd ||
        device != state->recordWaveIn || !header ||
        (header != capture.headers[0] && header != capture.headers[1]))
        return false;
    DWORD bytes = header->dwBytesRecorded;
    if (capture.bytesRecorded + bytes > kMaxRecorded) bytes = 0;  // the WAV file is full
    if (bytes > 0 && !capture.writeFailed) {
        // The bytes that reached the file count even when the write fell short; nothing is
        // written after a failure, so the file holds the recording up to it without a gap.
        DWORD written = 0;
        const BOOL ok = WriteFile(state->recordRawHandle, header->lpData, bytes, &written, nullptr);
        capture.bytesRecorded += written;
        if (!ok || written != bytes) capture.writeFailed = true;
    }
    if (state->recording) {
        waveInAddBuffer(device, header, sizeof(WAVEHDR));
        capture.current ^= 1;
    }
    return true;
}

}  // namespace kmm

extern "C" KMM_API int K_MMStartRecord(const char* fileName, MovieHandle* handle, int32_t source,
                                       int32_t formatCode) {
    using namespace kmm;
    if (waveInGetNumDevs() == 0) return RC_NO_WAVE_INPUT;
    ThreadState* state = currentThreadState();
    if (!state) return RC_NO_MEMORY;
    if (state->recording) return RC_RECORDING_ACTIVE;
    if (source != 0 && source != 1) return RC_INVALID_PARAM;
    if (fileName && strlen(fileName) >= MAX_PATH) return RC_INVALID_PARAM;
    // A temporary recording with no handle to own it could never be reached or deleted.
    if (!fileName && !handle) return RC_INVALID_PARAM;
    state->recordTarget = nullptr;
    PcmFormat format(pcmFormatFromCode(formatCode));
    if (!format) return RC_NO_MEMORY;

    // The query asks the device the recording will open (for the CD source, the one numbered
    // like the CD auxiliary device).
    const UINT device = captureDevice(source);
    MMRESULT query = waveInOpen(nullptr, device, format.get(), 0, 0, WAVE_FORMAT_QUERY);
    if (query == MMSYSERR_BADDEVICEID || query == MMSYSERR_NODRIVER) return RC_NO_WAVE_INPUT;
    if (query != MMSYSERR_NOERROR) return RC_BAD_FORMAT;

    if (fileName && !canCreate(fileName)) return RC_FILE_OPEN;

    HWND window =
        CreateWindowExA(0, kWaveWindowClass, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, moduleHandle, nullptr);
    if (!window) return RC_FAIL;
    if (fileName) {
        strcpy(state->recordWavFile, fileName);
    } else if (!makeTempFileName("WAV", state->recordWavFile)) {
        DestroyWindow(window);
        return RC_FAIL;
    }
    // A temporary recording is handed to the handle when it is loaded into it at stop (see
    // loadRecording), so that the handle's own movie and files stay untouched until then.
    state->recordTarget = handle;
    state->recordTargetOwnsFile = handle && !fileName;

    int32_t result = startCapture(state, device, format.get(), window);
    if (result != RC_OK) {
        DestroyWindow(window);
        return result;
    }
    state->recording = 1;
    state->recordWnd = window;
    state->recordFormat = *format;
    return RC_OK;
}

namespace kmm {

// Stops the device and writes what was recorded as the WAV file; the target is not loaded.
static int32_t finishRecording(ThreadState* state) {
    state->recording = 0;
    if (state->recordWaveIn) {
        // The reset returns the buffer being filled with what it holds; it and any buffer whose
        // message the caller's loop has not handled yet are written before the window goes.
        waveInReset(state->recordWaveIn);
        MSG msg;
        while (state->recordWnd &&
               PeekMessageA(&msg, state->recordWnd, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE))
            waveInData(msg.hwnd, reinterpret_cast<HWAVEIN>(msg.wParam),
                       reinterpret_cast<WAVEHDR*>(msg.lParam));
    }
    closeCapture(state);
    if (state->recordWnd) DestroyWindow(state->recordWnd);
    state->recordWnd = nullptr;
    if (state->recordRawHandle) CloseHandle(state->recordRawHandle);
    state->recordRawHandle = nullptr;

    int32_t result = rawToWav(state);
    freeCaptureBuffers();
    return result;
}

void endRecording(ThreadState* state) {
    if (!state || !state->recording) return;
    finishRecording(state);
    // Loading the target would start a player thread while the ending thread holds the loader;
    // the recording is kept in its WAV file instead. A temporary one goes to its closed handle,
    // whose free deletes it; an open handle keeps its movie, and the file has no owner left.
    MovieHandle* target = state->recordTarget;
    if (target && state->recordTargetOwnsFile) {
        if (isOpen(target))
            DeleteFileA(state->recordWavFile);
        else if (fileExists(state->recordWavFile))
            giveTemporaryName(target, state->recordWavFile);
    }
    state->recordTarget = nullptr;
}

}  // namespace kmm

extern "C" KMM_API int K_MMStopRecord(void) {
    using namespace kmm;
    ThreadState* state = currentThreadState();
    if (!state || !state->recording) return RC_NOT_RECORDING;
    int32_t result = finishRecording(state);
    MovieHandle* target = state->recordTarget;
    state->recordTarget = nullptr;
    if (!target) return result;
    const int32_t loaded = loadRecording(state, target, state->recordTargetOwnsFile != 0);
    // A recording cut short by a failed write is still loaded, but the stop says it was cut.
    return result == RC_FILE_WRITE ? result : loaded;
}
