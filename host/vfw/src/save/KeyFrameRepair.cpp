#include "save/KeyFrameRepair.h"

#include <cstring>

#include "frames/DibLayout.h"

namespace host::vfw {

HRESULT KeyFrameRepair::make(PAVISTREAM stream, const AVISTREAMINFOA& info,
                             const std::vector<uint8_t>& format,
                             std::unique_ptr<KeyFrameRepair>& out) {
    out.reset();
    if (info.dwSampleSize != 0 || (info.dwCaps & AVIFILECAPS_ALLKEYFRAMES)) return AVIERR_OK;
    if (format.size() < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    if (dib::isDrawable(h)) return AVIERR_OK;
    std::unique_ptr<KeyFrameRepair> repair(new KeyFrameRepair);
    repair->stream_ = stream;
    repair->info_ = info;
    repair->format_ = format;
    stream->QueryInterface(IID_ISegmentSource, reinterpret_cast<void**>(repair->segments_.put()));
    out = std::move(repair);
    return AVIERR_OK;
}

KeyFrameRepair::~KeyFrameRepair() {
    compressor_.reset();
    if (frames_) AVIStreamGetFrameClose(frames_);
}

HRESULT KeyFrameRepair::startCompressor(LONG pos) {
    if (!compressor_) {
        if (!frames_) frames_ = openPictureReader(stream_);
        if (!frames_) return AVIERR_CANTCOMPRESS;
        const auto* picture = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames_, pos));
        if (!picture) return AVIERR_FILEREAD;
        const auto* bytes = reinterpret_cast<const uint8_t*>(picture);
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

HRESULT KeyFrameRepair::frame(LONG pos, bool& copy, std::vector<uint8_t>& out, bool& key) {
    ComRef<IAVIStream> source;
    LONG sourcePos = pos;
    if (segments_) {
        HRESULT hr = segments_->sourceOf(pos, source.put(), &sourcePos);
        if (FAILED(hr)) return hr;
    } else {
        source = ComRef<IAVIStream>::share(stream_);
    }
    const bool sourceKey = source->FindSample(sourcePos, FIND_KEY | FIND_PREV) == sourcePos;
    const bool follows = source.get() == lastSource_.get() && sourcePos == lastSourcePos_ + 1;
    lastSource_ = source;
    lastSourcePos_ = sourcePos;
    if (sourceKey || (follows && copying_)) {
        copying_ = true;
        copy = true;
        return AVIERR_OK;
    }
    copy = false;
    const bool runStarts = copying_ || !compressor_ || !follows;
    if (runStarts) {
        HRESULT hr = startCompressor(pos);
        if (FAILED(hr)) return hr;
    }
    copying_ = false;
    const auto* picture = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames_, pos));
    if (!picture) return AVIERR_FILEREAD;
    return compressor_->compress(dib::bitsOf(picture), runStarts, out, key);
}

}  // namespace host::vfw
