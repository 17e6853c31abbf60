// K_MMConvertFromBitmapList: the bitmaps of a list written as the key frames of one video
// stream, then opened in a handle or added to the movie open in it.
//
// Only one frame is held at a time, besides the kernel's copy of a list whose depth changes. The
// file is written under a name of its own and takes the caller's name only once it is complete, so
// a conversion that fails or is stopped leaves no file behind and an existing file of that name
// as it was.
#include "edit/BitmapListConvert.h"

#include <host/avisave.h>
#include <host/kernel.h>
#include <host/vfw.h>
#include <krkrn10n.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "edit/CompressionOptions.h"
#include "edit/CompressorOpen.h"
#include "edit/FrameCompression.h"
#include "edit/FrameGrab.h"
#include "edit/SharedPalette.h"
#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "frame/TempFileName.h"
#include "frame/ThreadState.h"

// The frame and stream editing functions come with the editing part of the library; until it is
// linked in, adding to an open movie reports a failure instead of failing to load.
#pragma weak K_MMAddStream
#pragma weak K_MMCopyFrames
#pragma weak K_MMPasteFrames

namespace kmm {

int32_t suggestedBufferSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
    // Wrapping 32-bit products, as the stream header's field has always been computed.
    uint32_t product = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) *
                       static_cast<uint32_t>(bitsPerPixel);
    return static_cast<int32_t>(product) / 8;
}

int32_t progressPercent(int32_t index, int32_t count) {
    if (count <= 0) return 0;
    return static_cast<int32_t>(static_cast<double>(index) / count * 100.0);
}

namespace {

struct ListCopy {
    KrBitmapList* list = nullptr;
    ~ListCopy() {
        if (list) KrBitmapListDestroy(list);
    }
};

struct Item {
    KrBitmap bitmap;
    Item() { KrBitmapInit(&bitmap, 0, 0, 0); }
    ~Item() { KrBitmapFree(&bitmap); }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
};

class Dib {
  public:
    explicit Dib(HGLOBAL handle) : handle_(handle) {
        if (handle_) header_ = static_cast<BITMAPINFOHEADER*>(GlobalLock(handle_));
    }
    ~Dib() {
        if (!handle_) return;
        if (header_) GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    BITMAPINFOHEADER* header() const { return header_; }
    RGBQUAD* colourTable() const {
        return header_->biBitCount <= 8 ? reinterpret_cast<RGBQUAD*>(header_ + 1) : nullptr;
    }
    // The header and its colour table, as the stream's format.
    std::vector<uint8_t> format() const {
        const size_t size = header_->biSize + 4 * size_t{header_->biClrUsed};
        const auto* bytes = reinterpret_cast<const uint8_t*>(header_);
        return std::vector<uint8_t>(bytes, bytes + size);
    }

  private:
    HGLOBAL handle_ = nullptr;
    BITMAPINFOHEADER* header_ = nullptr;
};

// The file being written and its stream, each released once.
struct AviOutput {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    void release() {
        if (stream) AVIStreamRelease(stream);
        if (file) AVIFileRelease(file);
        stream = nullptr;
        file = nullptr;
    }
    ~AviOutput() { release(); }
};

int32_t depthFlags(int32_t bitsPerPixel) {
    return bitsPerPixel >= 16 ? KR_BPP_DIRECT : KR_BPP_PALETTE;
}

// What every frame is brought to: the first bitmap's size and depth.
struct FrameShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};

// A bitmap of another size is resized to the first one's, and one of another depth (a list of
// mixed depths kept as they are) converted to its depth, so every frame fits the stream's format.
int32_t conform(KrBitmap& bitmap, const FrameShape& shape) {
    if (bitmap.width != shape.width || bitmap.height != shape.height) {
        int32_t r = KrBitmapResize(&bitmap, shape.width, shape.height);
        if (r != KR_OK) return r;
    }
    if (bitmap.bitsPerPixel == shape.bitsPerPixel) return KR_OK;
    KrBitmapList* one = nullptr;
    int32_t r = KrBitmapListCreate(&one);
    if (r != KR_OK) return r;
    r = KrBitmapListAppend(one, &bitmap);
    if (r == KR_OK)
        r = KrBitmapListChangeBpp(one, shape.bitsPerPixel, depthFlags(shape.bitsPerPixel), nullptr,
                                  0);
    if (r == KR_OK) r = KrBitmapListGetItem(one, 0, &bitmap);
    KrBitmapListDestroy(one);
    return r;
}

// Item `index` of the list, conformed to the shape.
int32_t frameAt(const KrBitmapList* list, int32_t index, const FrameShape& shape, Item& item) {
    int32_t r = KrBitmapListGetItem(list, index, &item.bitmap);
    if (r != KR_OK) return r;
    return conform(item.bitmap, shape);
}

// Where the movie is written and the name it takes when complete.
struct OutputName {
    std::string writing;  // the file being written
    std::string final;    // its name once complete
    bool temporary = false;
};

std::optional<OutputName> chooseOutputName(const char* fileName) {
    char name[MAX_PATH];
    OutputName out;
    if (!fileName) {
        if (!makeTempFileName("AVI", name)) return std::nullopt;
        out.writing = out.final = name;
        out.temporary = true;
        return out;
    }
    std::string target(fileName);
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (!makeTempFileNameIn(folder.c_str(), "AVI", name)) return std::nullopt;
    out.writing = name;
    out.final = target;
    return out;
}

// The frames written: status 1, else what stopped them.
struct Written {
    int32_t status = RC_OK;
    std::vector<uint8_t> format;  // the stream's format as read back
};

struct Job {
    const KrBitmapList* list = nullptr;
    int32_t count = 0;
    FrameShape shape;
    bool palettised = false;
    SharedPalette palette;
    FrameCompression* compression = nullptr;
    PAVISTREAM stream = nullptr;
    KrProgressCallback progress = nullptr;
    int32_t lastPercent = -1;
};

// The pixel bits of frame i as the stream stores them.
// A bitmap whose rows are stored bottom-up at the DIB's stride already holds the DIB's bits.
bool holdsDibBits(const KrBitmap& bitmap) {
    const int64_t stride = (int64_t{bitmap.width} * bitmap.bitsPerPixel + 31) / 32 * 4;
    return bitmap.rowOrder == KR_ROWS_BOTTOM_UP && bitmap.bytesPerLine == stride && bitmap.bits;
}

int32_t writeFrame(Job& job, int32_t index) {
    Item item;
    int32_t r = frameAt(job.list, index, job.shape, item);
    if (r != KR_OK) return r;
    // The item is a copy of its own: its bits are written as they are when they are laid out as
    // a DIB's, and only otherwise turned into one.
    std::optional<Dib> dib;
    BITMAPINFOHEADER header{};
    BITMAPINFOHEADER* layout = &header;
    BYTE* bits = nullptr;
    RGBQUAD* colourTable = nullptr;
    if (holdsDibBits(item.bitmap)) {
        header.biSize = sizeof header;
        header.biWidth = item.bitmap.width;
        header.biHeight = item.bitmap.height;
        header.biPlanes = 1;
        header.biBitCount = static_cast<WORD>(item.bitmap.bitsPerPixel);
        header.biSizeImage =
            static_cast<DWORD>(item.bitmap.bytesPerLine) * static_cast<DWORD>(item.bitmap.height);
        bits = item.bitmap.bits;
    } else {
        dib.emplace(KrBitmapToPackedDibSized(&item.bitmap));
        if (!dib->header()) return RC_NO_MEMORY;
        layout = dib->header();
        bits = packedDibBits(layout);
        colourTable = dib->colourTable();
    }
    if (job.palettised)
        job.palette.remap(layout, bits, SharedPalette::coloursOf(item.bitmap), colourTable);
    const uint8_t* data = bits;
    LONG size = static_cast<LONG>(layout->biSizeImage);
    if (job.compression && !job.compression->compress(bits, data, size)) return RC_FAIL;
    HRESULT hr = AVIStreamWrite(job.stream, index, 1, const_cast<uint8_t*>(data), size,
                                AVIIF_KEYFRAME, nullptr, nullptr);
    return SUCCEEDED(hr) ? RC_OK : RC_FAIL;
}

int32_t writeFrames(Job& job) {
    for (int32_t i = 0; i < job.count; ++i) {
        int32_t status = writeFrame(job, i);
        if (status != RC_OK) return status;
        if (job.progress) {
            job.lastPercent = progressPercent(i, job.count);
            status = job.progress(job.lastPercent);
            if (status != 1) return status;
        }
    }
    return RC_OK;
}

// The colours every palette frame shares, gathered before the format is set.
int32_t gatherPalette(Job& job) {
    for (int32_t i = 0; i < job.count; ++i) {
        Item item;
        int32_t r = frameAt(job.list, i, job.shape, item);
        if (r != KR_OK) return r;
        job.palette.offer(SharedPalette::coloursOf(item.bitmap), job.shape.bitsPerPixel);
    }
    return RC_OK;
}

LONG codecQuality(int32_t percent) {
    // The options' percentage on the codec manager's 0..10000 scale.
    return percent < 0 ? ICQUALITY_DEFAULT : static_cast<LONG>(percent) * 100;
}

struct Request {
    int32_t rate;
    int32_t bitsPerPixel;
    const KrBitmapList* bitmapList;
    const char* compressorName;
};

// Writes the movie under out.writing; the file is complete when this returns 1.
Written writeMovie(const Request& request, const OutputName& out) {
    Written result;
    // The list is copied only to change its depth in the copy. Read as it is, the caller's own
    // list serves: it is never written to, and a second copy of every picture (the list's size
    // again in memory, and most of the time of a conversion) is spared.
    ListCopy copy;
    const KrBitmapList* frames = request.bitmapList;
    if (request.bitsPerPixel != 0) {
        result.status = KrBitmapListCopy(&copy.list, request.bitmapList, 0, -1);
        if (result.status != KR_OK) return result;
        result.status = KrBitmapListChangeBpp(copy.list, request.bitsPerPixel,
                                              depthFlags(request.bitsPerPixel), nullptr, 0);
        if (result.status != KR_OK) return result;
        frames = copy.list;
    }
    Job job;
    job.list = frames;
    {
        Item first;
        result.status = KrBitmapListGetItem(frames, 0, &first.bitmap);
        if (result.status != KR_OK) return result;
        job.shape = {first.bitmap.width, first.bitmap.height, first.bitmap.bitsPerPixel};
    }
    result.status = KrBitmapListCount(frames, &job.count);
    if (result.status != KR_OK) return result;

    HIC query = nullptr;
    DWORD handler = 0;
    if (request.compressorName && *request.compressorName) {
        handler = findIcmCompressorOpen(request.compressorName, &query);
        if (handler == kNoCompressor) {
            result.status = RC_COMPRESSOR;
            return result;
        }
        // Only asked whether it is there: the sequence opens it for compressing below.
        ICClose(query);
    }

    const ThreadState* state = currentThreadState();
    const int32_t percent = QualityFromFactor(state ? state->compressionOptions.quality : -1);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = handler;
    info.dwScale = 1;
    info.dwRate = static_cast<DWORD>(request.rate);
    info.dwQuality = static_cast<DWORD>(codecQuality(percent));
    info.dwSuggestedBufferSize = static_cast<DWORD>(
        suggestedBufferSize(job.shape.width, job.shape.height, job.shape.bitsPerPixel));
    info.rcFrame = RECT{0, 0, job.shape.width, job.shape.height};

    job.palettised = job.shape.bitsPerPixel <= 8;
    if (job.palettised) {
        result.status = gatherPalette(job);
        if (result.status != RC_OK) return result;
    }

    AviOutput avi;
    if (FAILED(AVIFileOpenA(&avi.file, out.writing.c_str(), OF_CREATE | OF_WRITE, nullptr)) ||
        !avi.file) {
        avi.file = nullptr;
        result.status = RC_FILE_WRITE;
        return result;
    }
    if (FAILED(AVIFileCreateStreamA(avi.file, &avi.stream, &info)) || !avi.stream) {
        avi.stream = nullptr;
        result.status = RC_FILE_WRITE;
        return result;
    }
    job.stream = avi.stream;

    std::vector<uint8_t> format;
    {
        Item first;
        result.status = frameAt(frames, 0, job.shape, first);
        if (result.status != KR_OK) return result;
        Dib dib(KrBitmapToPackedDib(&first.bitmap));
        if (!dib.header()) {
            result.status = RC_NO_MEMORY;
            return result;
        }
        if (job.palettised)
            job.palette.remap(dib.header(), packedDibBits(dib.header()),
                              SharedPalette::coloursOf(first.bitmap), dib.colourTable());
        format = dib.format();
    }
    FrameCompression compression;
    if (handler) {
        if (!compression.begin(handler, format, codecQuality(percent), info.dwRate)) {
            result.status = RC_FILE_WRITE;
            return result;
        }
        format = compression.outputFormat();
        job.compression = &compression;
    }
    if (FAILED(
            AVIStreamSetFormat(avi.stream, 0, format.data(), static_cast<LONG>(format.size())))) {
        result.status = RC_FILE_WRITE;
        return result;
    }

    job.progress = KrGetProgressCallback();
    result.status = writeFrames(job);
    LONG size = 0;
    if (SUCCEEDED(AVIStreamReadFormat(avi.stream, 0, nullptr, &size)) && size > 0) {
        result.format.resize(static_cast<size_t>(size));
        if (FAILED(AVIStreamReadFormat(avi.stream, 0, result.format.data(), &size)))
            result.format.clear();
    }
    avi.release();
    if (result.status == RC_OK && job.progress && job.lastPercent != 100)
        job.progress(100);  // the movie is complete: a stop now comes too late to matter
    return result;
}

void removeFile(const std::string& name) {
    DeleteFileA(name.c_str());
}

// Gives a handle a temporary file to delete when it is freed; a file it owned before goes now,
// so that nothing is left on disk. False when the name cannot be kept.
bool handOver(MovieHandle* handle, const std::string& name) {
    auto* kept = static_cast<char*>(KrMemAlloc(MAX_PATH));
    if (!kept) return false;
    std::memset(kept, 0, MAX_PATH);
    std::memcpy(kept, name.c_str(), std::min<size_t>(name.size(), MAX_PATH - 1));
    if ((handle->flags & MH_TEMPFILE) && handle->tempFileName) {
        DeleteFileA(handle->tempFileName);
        KrMemFree(handle->tempFileName);
    }
    handle->tempFileName = kept;
    handle->flags |= MH_TEMPFILE;
    return true;
}

// The new movie opened in a handle that is not open.
int32_t openInHandle(MovieHandle* handle, const OutputName& out) {
    if (out.temporary && !handOver(handle, out.writing)) {
        removeFile(out.writing);
        return RC_NO_MEMORY;
    }
    int32_t r = K_MMLoad(out.final.c_str(), handle, 1);
    if (r != RC_OK && out.temporary && (handle->flags & MH_TEMPFILE) && handle->tempFileName) {
        // A load that failed before the handle opened leaves the file to nobody.
        DeleteFileA(handle->tempFileName);
        KrMemFree(handle->tempFileName);
        handle->tempFileName = nullptr;
        handle->flags &= ~MH_TEMPFILE;
    }
    return r;
}

// The new movie's frames added at frame 0 of the first video stream of the movie open in
// `handle`, through a video stream made for them and the clipboard.
int32_t addToOpenHandle(MovieHandle* handle, const OutputName& out, const Written& written,
                        const Request& request) {
    if (!K_MMAddStream || !K_MMCopyFrames || !K_MMPasteFrames) return RC_FAIL;
    int32_t r = K_MMAddStream(handle, ST_VIDEO, written.format.data(), request.compressorName,
                              request.rate);
    if (r != RC_OK) return r;
    MovieHandle source;
    K_MMInit(&source);
    r = K_MMLoad(out.final.c_str(), &source, 1);
    if (r != RC_OK) return r;
    r = K_MMCopyFrames(&source, 0, source.length, EDIT_VIDEO);
    const int32_t length = source.length;
    if (r == RC_OK) r = K_MMPasteFrames(handle, 0, length, EDIT_VIDEO);
    K_MMFree(&source);
    if (r != RC_OK) return r;
    handle->timeFormat = TF_FRAMES;
    sharedWrite(handle->currentFrame, 0);
    sharedWrite(handle->playState, static_cast<int32_t>(PS_STOPPED));
    handle->messageWnd = nullptr;
    K_MMSetSrcRect(handle, 0, 0, handle->width, handle->height);
    K_MMSetDstRect(handle, 0, 0, handle->width, handle->height);
    return RC_OK;
}

}  // namespace

}  // namespace kmm

extern "C" KMM_API int K_MMConvertFromBitmapList(MovieHandle* handle, const char* fileName,
                                                 int32_t rate, int32_t bitsPerPixel,
                                                 struct KrBitmapList* bitmapList,
                                                 const char* compressorName) {
    using namespace kmm;
    if (!handle && !fileName) return RC_INVALID_PARAM;
    // A stream needs at least one frame per second unit to have a time base at all.
    if (rate < 1) return RC_INVALID_PARAM;
    // Frames are added only to an edit-mode movie; any other refuses before a file is made.
    if (handle && (handle->flags & MH_OPEN) && handle->mode != kEditMode)
        return handle->mode == kGraphMode ? RC_GRAPH_FAILED : RC_WRONG_MODE;
    try {
        std::optional<OutputName> out = chooseOutputName(fileName);
        if (!out) return RC_FAIL;
        const Request request{rate, bitsPerPixel, bitmapList, compressorName};
        Written written = writeMovie(request, *out);
        if (written.status != RC_OK) {
            removeFile(out->writing);
            return written.status;
        }
        if (out->writing != out->final &&
            !MoveFileExA(out->writing.c_str(), out->final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            removeFile(out->writing);
            return RC_FILE_WRITE;
        }
        if (!handle) return RC_OK;
        if (!(handle->flags & MH_OPEN)) return openInHandle(handle, *out);
        int32_t r = addToOpenHandle(handle, *out, written, request);
        // The frames now live in the movie's own streams, which keep the file open as long as
        // they need it; a temporary one is not left behind by name.
        if (out->temporary) removeFile(out->writing);
        return r;
    } catch (...) {
        return RC_NO_MEMORY;
    }
}
