// Compression through the codec manager, message by message as the platform's callers send them.
#include "streams/VideoCompressor.h"

#include <algorithm>
#include <cstring>

namespace host::vfw {
namespace {

constexpr DWORD kCodecDefault = 0xFFFFFFFFu;

// Saturates instead of wrapping to a negative LONG: 3000000000 becomes 2147483647.
LONG clampToLong(uint64_t v) {
    return static_cast<LONG>(std::min<uint64_t>(v, INT32_MAX));
}

// A view into the vector's own bytes, which must hold at least a whole BITMAPINFOHEADER;
// reassigning the vector invalidates it.
BITMAPINFOHEADER* header(std::vector<uint8_t>& format) {
    return reinterpret_cast<BITMAPINFOHEADER*>(format.data());
}

}  // namespace

// Tries up to three formats in turn and returns the first reader that opens. If the stream's
// format cannot be read, own stays zero, both size checks fail and only the last attempt is made.
PGETFRAME openPictureReader(PAVISTREAM stream) {
    LONG size = 0;
    BITMAPINFOHEADER own{};
    // A null buffer asks for the format's size alone; the second call fetches the bytes.
    if (SUCCEEDED(AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size)) &&
        size >= static_cast<LONG>(sizeof own)) {
        std::vector<uint8_t> format(static_cast<size_t>(size));
        if (SUCCEEDED(AVIStreamReadFormat(stream, AVIStreamStart(stream), format.data(), &size)))
            std::memcpy(&own, format.data(), sizeof own);
    }
    if (own.biCompression == BI_RGB && own.biBitCount >= 16 && own.biWidth > 0)
        if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr)) return frames;
    BITMAPINFOHEADER rgb{};
    rgb.biSize = sizeof rgb;
    rgb.biWidth = own.biWidth;
    // A negative height marks a top-down picture; the requested RGB format is bottom-up, so it
    // takes the magnitude.
    rgb.biHeight = own.biHeight < 0 ? -own.biHeight : own.biHeight;
    rgb.biPlanes = 1;
    rgb.biBitCount = 24;
    rgb.biCompression = BI_RGB;
    if (rgb.biWidth > 0 && rgb.biHeight > 0)
        if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, &rgb)) return frames;
    // The constant is a flag passed in place of a pointer, not the address of a header.
    return AVIStreamGetFrameOpen(stream,
                                 reinterpret_cast<LPBITMAPINFOHEADER>(AVIGETFRAMEF_BESTDISPLAYFMT));
}

HRESULT settingsFrom(const AVICOMPRESSOPTIONS& o, const AVISTREAMINFOA& stream,
                     CompressSettings& out) {
    out = CompressSettings{};
    out.handler = o.fccHandler;
    if (o.dwQuality != kCodecDefault) {
        if (o.dwQuality > ICQUALITY_HIGH) return AVIERR_BADPARAM;
        out.quality = static_cast<LONG>(o.dwQuality);
    }
    if ((o.dwFlags & AVICOMPRESSF_KEYFRAMES) && o.dwKeyFrameEvery != kCodecDefault)
        out.keyRate = clampToLong(o.dwKeyFrameEvery);
    if ((o.dwFlags & AVICOMPRESSF_DATARATE) && o.dwBytesPerSecond != kCodecDefault)
        out.bytesPerSecond = clampToLong(o.dwBytesPerSecond);
    // Zero becomes 1 because open divides by rate when it works out a frame's share. At 300000
    // bytes per second, rate 30000 and scale 1001, that share is 300000 * 1001 / 30000 = 10010
    // bytes.
    out.rate = stream.dwRate ? stream.dwRate : 1;
    out.scale = stream.dwScale ? stream.dwScale : 1;
    return AVIERR_OK;
}

// The sequence must end first, since ending it still needs the open codec handle.
VideoCompressor::~VideoCompressor() {
    end();
    if (hic_) ICClose(hic_);
}

// Must succeed before begin. The formats are copied into members, because later codec calls point
// into them for every frame.
HRESULT VideoCompressor::open(const CompressSettings& settings, const std::vector<uint8_t>& input,
                              const std::vector<uint8_t>& output) {
    if (input.size() < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
    settings_ = settings;
    input_ = input;
    // Below 256 a handler would be taken as an index; no handler is that small.
    if (settings.handler < 256) return AVIERR_NOCOMPRESSOR;
    hic_ = ICOpen(ICTYPE_VIDEO, settings.handler, ICMODE_COMPRESS);
    if (!hic_) return AVIERR_NOCOMPRESSOR;
    BITMAPINFOHEADER* in = header(input_);
    if (output.empty()) {
        LONG size = ICCompressGetFormatSize(hic_, in);
        if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return AVIERR_BADFORMAT;
        output_.assign(static_cast<size_t>(size), 0);
        if (ICCompressGetFormat(hic_, in, output_.data()) != ICERR_OK) return AVIERR_BADFORMAT;
    } else {
        if (output.size() < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
        output_ = output;
    }
    // Checked for both branches, so a format supplied by the caller is refused here if the codec
    // cannot produce it from this input.
    if (ICCompressQuery(hic_, in, header(output_)) != ICERR_OK) return AVIERR_BADFORMAT;
    const LRESULT room = ICCompressGetSize(hic_, in, header(output_));
    if (room <= 0) return AVIERR_BADFORMAT;
    room_ = static_cast<DWORD>(room);
    // compress changes the header in this copy, so the format outputFormat returns keeps its own
    // biSizeImage.
    scratch_ = output_;
    // A data rate is met frame by frame: each frame aims at its share of a second.
    if (settings.bytesPerSecond > 0)
        frameSize_ = static_cast<DWORD>(
            std::max<uint64_t>(uint64_t{static_cast<uint32_t>(settings.bytesPerSecond)} *
                                   settings.scale / settings.rate,
                               1));
    return AVIERR_OK;
}

HRESULT VideoCompressor::begin() {
    // Ends a sequence still running, so begin can be called again to restart on the same codec.
    end();
    ICCOMPRESSFRAMES frames{};
    frames.lpbiInput = header(input_);
    frames.lpbiOutput = header(output_);
    frames.lQuality = settings_.quality;
    frames.lKeyRate = settings_.keyRate;
    frames.lDataRate = settings_.bytesPerSecond;
    frames.dwRate = settings_.rate;
    frames.dwScale = settings_.scale;
    // The length of the sequence is not known here, so the largest LONG is given.
    frames.lFrameCount = INT32_MAX;
    // Codecs without sequence settings (the DIB entry) may refuse this: not an error.
    ICSendMessage(hic_, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<DWORD_PTR>(&frames),
                  sizeof frames);
    if (ICCompressBegin(hic_, header(input_), header(output_)) != ICERR_OK) return AVIERR_BADFORMAT;
    // Set only after the codec accepts, so end never closes a sequence that did not start.
    begun_ = true;
    frame_ = 0;
    return AVIERR_OK;
}

HRESULT VideoCompressor::compress(const void* bits, bool forceKey, std::vector<uint8_t>& out,
                                  bool& key) {
    if (!begun_) return AVIERR_ERROR;
    // room_ is the codec's own bound for one compressed frame; out is cut to the real size after
    // the call.
    out.resize(room_);
    // The key frame rate went to the codec with the sequence settings; forcing key frames on top
    // of it would fight codecs that count their own group lengths.
    const bool wantKey = forceKey || frame_ == 0;
    DWORD ckid = 0, flags = 0;
    // Any negative quality selects the codec's default.
    const DWORD quality = settings_.quality < 0 ? static_cast<DWORD>(ICQUALITY_DEFAULT)
                                                : static_cast<DWORD>(settings_.quality);
    BITMAPINFOHEADER* outHeader = header(scratch_);
    // Cleared so that the previous frame's size cannot be taken for this one's.
    outHeader->biSizeImage = 0;
    // The two nulls are the previous picture's format and bits: the codec is handed no earlier
    // frame.
    const DWORD r = ICCompress(hic_, wantKey ? ICCOMPRESS_KEYFRAME : 0, outHeader, out.data(),
                               header(input_), const_cast<void*>(bits), &ckid, &flags, frame_,
                               frameSize_, quality, nullptr, nullptr);
    // On failure frame_ does not advance, so a first frame that failed is still requested as a key
    // frame on the next call. The contents of out are then not a usable frame.
    if (r != ICERR_OK) return r == static_cast<DWORD>(ICERR_MEMORY) ? AVIERR_MEMORY : AVIERR_ERROR;
    if (outHeader->biSizeImage > room_) return AVIERR_ERROR;
    out.resize(outHeader->biSizeImage);
    // Taken from the codec's answer rather than from wantKey, since the codec also places key
    // frames by itself.
    key = (flags & AVIIF_KEYFRAME) != 0;
    ++frame_;
    return AVIERR_OK;
}

// Does nothing when no sequence is running, so begin, the destructor and callers may all call it.
void VideoCompressor::end() {
    if (begun_) ICCompressEnd(hic_);
    begun_ = false;
}

}  // namespace host::vfw
