// A codec of the table as a thin entry over libavcodec: which decoder and encoder it uses, what
// the encoder is fed, and how a quality of 0..10000 becomes the encoder's own settings. Each codec
// family (one file each) describes itself with a LavFamily and gets its table row from lavEntry.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <initializer_list>

#include "codecs/CodecTable.h"

namespace host::vfw {

// What a sequence of frames asks of an encoder (ICM_COMPRESS_FRAMES_INFO, ICCOMPRESS).
struct EncodeSettings {
    int quality = 0;             // 0..10000, the codec's default already put in for -1
    int keyRate = 0;             // a key frame every keyRate frames, 0 for the codec's choice
    int64_t bytesPerSecond = 0;  // 0: no data rate asked for
    AVRational frameRate = {25, 1};
};

// What a codec family over libavcodec is: its codec, its encoder and how the encoder is set up.
struct LavFamily {
    AVCodecID id = AV_CODEC_ID_NONE;
    // Null: the entry decompresses only.
    const char* encoder = nullptr;
    AVPixelFormat encodeFormat = AV_PIX_FMT_NONE;
    DWORD defaultQuality = 0;  // used when the codec takes a quality (VIDCF_QUALITY)
    DWORD defaultKeyRate = 0;  // 0: every frame is a key frame
    // Puts the settings into the encoder before it opens (quality, rate, its own options).
    void (*tune)(AVCodecContext* context, AVDictionary** options,
                 const EncodeSettings& settings) = nullptr;
};

std::unique_ptr<CodecInstance> openLavCodec(const LavFamily& family, DWORD handler, UINT mode);

// A row of the codec table for a family. `flags` are the VIDCF_ bits it reports.
CodecEntry lavEntry(const LavFamily& family, DWORD handler, std::initializer_list<DWORD> aliases,
                    const char16_t* name, const char16_t* description, DWORD flags);

// A quality of 0..10000 as a quantiser between `best` (quality 10000) and `worst` (quality 0).
int quantiserFor(int quality, int best, int worst);

// The MPEG-style quantisers (the JPEG and MPEG-4 encoders): 2 is the best, 31 the worst.
constexpr int kBestMpegQuantiser = 2;
constexpr int kWorstMpegQuantiser = 31;

// Fixed-quantiser encoding at the quantiser the quality gives, over the MPEG-style range; a data
// rate asked for wins over it.
void tuneMpegQuantiser(AVCodecContext* context, AVDictionary** options,
                       const EncodeSettings& settings);

}  // namespace host::vfw
