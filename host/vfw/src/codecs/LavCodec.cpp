// A libavcodec codec instance: its decompressing and compressing halves behind one CodecInstance.
#include "codecs/LavCodec.h"

#include <algorithm>

#include "codecs/LavDecoder.h"
#include "codecs/LavEncoder.h"

namespace host::vfw {
namespace {

// Puts a libavcodec decoder and encoder behind the codec interface and builds the table rows that
// open them. A row's open function makes an instance holding both halves, which share only the
// family description; each call is passed to one half, and the halves keep the state between begin
// and end. The quantiser helpers at the end turn a quality into encoder settings just before the
// encoder opens.
class LavCodec final : public CodecInstance {
  public:
    LavCodec(const LavFamily& family, DWORD handler)
        : family_(family), decoder_(family), encoder_(family, handler) {}

    LRESULT decompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        return decoder_.query(in, out);
    }
    LRESULT decompressFormatSize(const BITMAPINFOHEADER* in) override {
        return decoder_.formatSize(in);
    }
    LRESULT decompressFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override {
        return decoder_.format(in, out);
    }
    LRESULT decompressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        return decoder_.begin(in, out);
    }
    LRESULT decompress(const ICDECOMPRESS& frame) override { return decoder_.decompress(frame); }
    // Ends the sequence but leaves the decoder open, so a later begin with an identical input
    // format only flushes it.
    LRESULT decompressEnd() override { return decoder_.end(); }

    LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        return encoder_.query(in, out);
    }
    LRESULT compressFormatSize(const BITMAPINFOHEADER* in) override {
        return encoder_.formatSize(in);
    }
    LRESULT compressFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override {
        return encoder_.format(in, out);
    }
    // The bound depends on the input size alone: 320x240 gives 320 * 240 * 8 + 65536 = 679936
    // bytes. LavEncoder::compress refuses a packet above the same bound.
    LRESULT compressSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        return encoder_.maxSize(in, out);
    }
    LRESULT compressFramesInfo(const ICCOMPRESSFRAMES& info) override {
        return encoder_.framesInfo(info);
    }
    LRESULT compressBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        return encoder_.begin(in, out);
    }
    LRESULT compress(const ICCOMPRESS& frame) override { return encoder_.compress(frame); }
    LRESULT compressEnd() override { return encoder_.end(); }

    LRESULT defaultQuality(DWORD& quality) override {
        if (family_.encoder == nullptr || family_.defaultQuality == 0) return ICERR_UNSUPPORTED;
        quality = family_.defaultQuality;
        return ICERR_OK;
    }
    LRESULT defaultKeyFrameRate(DWORD& rate) override {
        if (family_.encoder == nullptr) return ICERR_UNSUPPORTED;
        // A family rate of 0 means every frame is a key frame, which is reported as 1, the same
        // floor openFor puts on gop_size.
        rate = std::max<DWORD>(family_.defaultKeyRate, 1);
        return ICERR_OK;
    }

  private:
    const LavFamily& family_;
    LavDecoder decoder_;
    LavEncoder encoder_;
};

}  // namespace

std::unique_ptr<CodecInstance> openLavCodec(const LavFamily& family, DWORD handler, UINT) {
    return std::make_unique<LavCodec>(family, handler);
}

CodecEntry lavEntry(const LavFamily& family, DWORD handler, std::initializer_list<DWORD> aliases,
                    const char16_t* name, const char16_t* description, DWORD flags) {
    CodecEntry e;
    e.fccType = ICTYPE_VIDEO;
    e.fccHandler = handler;
    e.aliases = aliases;
    e.flags = flags;
    e.version = LIBAVCODEC_VERSION_INT;
    e.name = name;
    e.description = description;
    e.driver = u"krhost (libavcodec)";
    e.modes = family.encoder ? kAllModes : kDecompressModes;
    // The lambda keeps this pointer and instances keep a reference, so the family must outlive the
    // row and every codec opened from it.
    const LavFamily* s = &family;
    e.open = [s, handler](UINT mode) { return openLavCodec(*s, handler, mode); };
    return e;
}

// The division truncates the part taken off, so results lean towards worst: quality 7500 over
// 2..31 takes off 21 (from 21.75) and gives 10. A quality of -1 clamps to 0, hence worst.
int quantiserFor(int quality, int best, int worst) {
    quality = std::clamp(quality, 0, ICQUALITY_HIGH);
    return worst - (worst - best) * quality / ICQUALITY_HIGH;
}

void tuneMpegQuantiser(AVCodecContext* context, AVDictionary**, const EncodeSettings& settings) {
    // openFor has already set the bit rate, and without the QSCALE flag compress ignores a frame's
    // own quality.
    if (settings.bytesPerSecond > 0) return;
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality =
        FF_QP2LAMBDA * quantiserFor(settings.quality, kBestMpegQuantiser, kWorstMpegQuantiser);
}

}  // namespace host::vfw
