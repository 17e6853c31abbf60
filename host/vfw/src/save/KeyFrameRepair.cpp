/*
 * Decides frame by frame whether a save may copy the stream's data or must compress the picture
 * again. Each position is traced to its source stream and source position, and the state left by
 * the previous call tells whether the run of copied or remade frames goes on. Because of that
 * state, frames have to be asked for in ascending order. The picture reader and the compressor are
 * made only when the first frame needs remaking, and are then kept for later runs.
 */
#include "save/KeyFrameRepair.h"

#include <cstring>

#include "codecs/CodecTable.h"
#include "frames/DibLayout.h"

namespace host::vfw {
namespace {

// Handlers whose streams may hold B-frames.
bool mayReorder(DWORD handler) {
    static const DWORD kReordering[] = {
        mmioFOURCC('H', '2', '6', '4'), mmioFOURCC('X', '2', '6', '4'),
        mmioFOURCC('A', 'V', 'C', '1'), mmioFOURCC('D', 'A', 'V', 'C'),
        mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('X', 'V', 'I', 'D'),
        mmioFOURCC('D', 'I', 'V', 'X'), mmioFOURCC('D', 'X', '5', '0'),
        mmioFOURCC('M', 'P', '4', 'V'), mmioFOURCC('M', 'P', 'G', '1'),
        mmioFOURCC('M', 'P', 'G', '2'), mmioFOURCC('H', 'E', 'V', 'C'),
        mmioFOURCC('H', '2', '6', '5')};
    for (DWORD h : kReordering)
        if (sameHandler(handler, h)) return true;
    return false;
}

}  // namespace

HRESULT KeyFrameRepair::make(PAVISTREAM stream, const AVISTREAMINFOA& info,
                             const std::vector<uint8_t>& format,
                             std::unique_ptr<KeyFrameRepair>& out) {
    out.reset();
    // A fixed sample size or a stream of key frames only leaves no frame that depends on another,
    // so out stays null and the caller copies everything.
    if (info.dwSampleSize != 0 || (info.dwCaps & AVIFILECAPS_ALLKEYFRAMES)) return AVIERR_OK;
    if (format.size() < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    if (dib::isDrawable(h)) return AVIERR_OK;
    std::unique_ptr<KeyFrameRepair> repair(new KeyFrameRepair);
    repair->stream_ = stream;
    repair->info_ = info;
    repair->format_ = format;
    repair->reorders_ = mayReorder(info.fccHandler) || mayReorder(h.biCompression);
    // The result is not checked: without the interface segments_ stays null, and the stream then
    // counts as its own single source.
    stream->QueryInterface(IID_ISegmentSource, reinterpret_cast<void**>(repair->segments_.put()));
    out = std::move(repair);
    return AVIERR_OK;
}

KeyFrameRepair::~KeyFrameRepair() {
    compressor_.reset();
    // The reader was opened here and is closed here; stream_ is the caller's and is not released.
    if (frames_) AVIStreamGetFrameClose(frames_);
}

HRESULT KeyFrameRepair::startCompressor(LONG pos) {
    if (!compressor_) {
        if (!frames_) frames_ = openPictureReader(stream_);
        if (!frames_) return AVIERR_CANTCOMPRESS;
        const auto* picture = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames_, pos));
        if (!picture) return AVIERR_FILEREAD;
        const auto* bytes = reinterpret_cast<const uint8_t*>(picture);
        // Copied out of the reader's buffer, since a picture it returns holds only until the next
        // request.
        std::vector<uint8_t> input(bytes, bytes + dib::formatBytes(*picture));
        // These frames stand in for frames that would have been copied untouched, so they are
        // made as close to the pictures as the codec allows.
        CompressSettings settings;
        settings.quality = ICQUALITY_HIGH;
        settings.rate = info_.dwRate ? info_.dwRate : 1;
        settings.scale = info_.dwScale ? info_.dwScale : 1;
        auto compressor = std::make_unique<VideoCompressor>();
        // The stream's handler names its codec; a header that names none is read from the
        // format's compression code.
        settings.handler = info_.fccHandler;
        HRESULT hr = compressor->open(settings, input, format_);
        if (FAILED(hr)) {
            // The second try starts with a new compressor, so nothing of the failed open carries
            // over. If it fails too, the first error is the one returned.
            compressor = std::make_unique<VideoCompressor>();
            BITMAPINFOHEADER h;
            std::memcpy(&h, format_.data(), sizeof h);
            settings.handler = h.biCompression;
            HRESULT second = compressor->open(settings, input, format_);
            if (FAILED(second)) return hr;
        }
        compressor_ = std::move(compressor);
    }
    return compressor_->begin();
}

bool KeyFrameRepair::inOnePiece(LONG pos, IAVIStream* source, LONG sourcePos, LONG count) {
    if (count <= 0) return false;
    // Added up in 64 bits, so a position near the top of the LONG range cannot wrap round and pass
    // the check.
    const int64_t end = int64_t{AVIStreamStart(stream_)} + AVIStreamLength(stream_);
    if (pos + int64_t{count} > end) return false;
    if (!segments_) return true;
    SegmentList piece;
    if (FAILED(segments_->segmentsOf(pos, count, piece))) return false;
    const auto& parts = piece.segments();
    return parts.size() == 1 && parts[0].source.get() == source && parts[0].start == sourcePos &&
           parts[0].length == count;
}

HRESULT KeyFrameRepair::frame(LONG pos, bool& copy, std::vector<uint8_t>& out, bool& key) {
    ComRef<IAVIStream> source;
    LONG sourcePos = pos;
    if (segments_) {
        HRESULT hr = segments_->sourceOf(pos, source.put(), &sourcePos);
        if (FAILED(hr)) return hr;
    } else {
        source = ComRef<IAVIStream>::share(stream_);
    }
    // A backward search for a key frame includes the position itself, so getting the same position
    // back means this frame is one.
    const bool sourceKey = source->FindSample(sourcePos, FIND_KEY | FIND_PREV) == sourcePos;
    const bool follows = source.get() == lastSource_.get() && sourcePos == lastSourcePos_ + 1;
    lastSource_ = source;
    lastSourcePos_ = sourcePos;
    bool copies;
    if (reorders_) {
        if (sourceKey) {
            // The group runs to the next key frame, or to the end of the source.
            LONG next = source->FindSample(sourcePos + 1, FIND_KEY | FIND_NEXT);
            if (next < 0) next = AVIStreamStart(source.get()) + AVIStreamLength(source.get());
            // With key frames at source positions 24 and 36 and the first at pos 10, positions 10
            // to 21 must come from 24 to 35, and copyUntil_ becomes 22. If the edit cut the group
            // after 6 frames, the piece is too short, copyUntil_ stays behind pos and the group is
            // made again.
            if (inOnePiece(pos, source.get(), sourcePos, next - sourcePos))
                copyUntil_ = pos + (next - sourcePos);
        }
        copies = pos < copyUntil_ && (sourceKey || (follows && copying_));
    } else {
        // A frame that is not a key frame may be copied only if the one before it in the source
        // was copied just before. For a segment starting at source frame 30 with a key frame at
        // 36, frames 30 to 35 are remade and copying starts at 36.
        copies = sourceKey || (follows && copying_);
    }
    if (copies) {
        copying_ = true;
        copy = true;
        return AVIERR_OK;
    }
    copy = false;
    // A new run begins after a copied frame, on first use, or after a jump in the source. In each
    // case the compressor's last picture is not the one the saved file holds before this frame, so
    // it must not build on it.
    const bool runStarts = copying_ || !compressor_ || !follows;
    if (runStarts) {
        HRESULT hr = startCompressor(pos);
        if (FAILED(hr)) return hr;
    }
    copying_ = false;
    // frames_ is open by now: any run of remade frames begins in startCompressor, which opens it
    // before it makes the compressor.
    const auto* picture = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames_, pos));
    if (!picture) return AVIERR_FILEREAD;
    return compressor_->compress(dib::bitsOf(picture), runStarts, out, key);
}

}  // namespace host::vfw
