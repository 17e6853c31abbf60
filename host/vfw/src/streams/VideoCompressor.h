// One compression sequence through an installed video codec: the codec opened by handler, the
// compressed format for a given picture format, and frame after frame compressed in order.
#pragma once

#include <host/avifile.h>
#include <host/avisave.h>
#include <host/vcm.h>

#include <cstdint>
#include <vector>

namespace host::vfw {

// What a sequence is asked for. Values are the codec manager's: quality 0..10000 or
// ICQUALITY_DEFAULT, keyRate 0 for the codec's choice, bytesPerSecond 0 for no limit.
struct CompressSettings {
    DWORD handler = 0;
    LONG quality = ICQUALITY_DEFAULT;
    LONG keyRate = 0;
    LONG bytesPerSecond = 0;
    DWORD rate = 1;  // frames per second is rate / scale
    DWORD scale = 1;
};

// The settings compression options ask for; AVIERR_BADPARAM for a quality outside 0..10000 that
// is not -1. 4294967295 in dwKeyFrameEvery or dwBytesPerSecond, as in dwQuality, means the codec's
// default; so does 0, and either field without its AVICOMPRESSF_ flag.
HRESULT settingsFrom(const AVICOMPRESSOPTIONS& options, const AVISTREAMINFOA& stream,
                     CompressSettings& out);

// A frame reader giving the pictures of `stream` in a format compressors take: the stream's own
// when it is uncompressed RGB of 16 bits or more (no conversion), else 24-bit RGB. Null when the
// frames cannot be decoded.
PGETFRAME openPictureReader(PAVISTREAM stream);

class VideoCompressor {
  public:
    VideoCompressor() = default;
    VideoCompressor(const VideoCompressor&) = delete;
    VideoCompressor& operator=(const VideoCompressor&) = delete;
    ~VideoCompressor();

    // Opens the codec for pictures of `input` (a BITMAPINFOHEADER with its colour table).
    // `output`, when not empty, is the compressed format to make (a stream's own), else the
    // codec's choice. AVIERR_NOCOMPRESSOR when no installed codec compresses under the handler,
    // AVIERR_BADFORMAT when it cannot take these formats.
    HRESULT open(const CompressSettings& settings, const std::vector<uint8_t>& input,
                 const std::vector<uint8_t>& output = {});
    const std::vector<uint8_t>& outputFormat() const { return output_; }

    // Starts a sequence: its first frame is a key frame.
    HRESULT begin();
    // Compresses the next frame of the sequence into `out`; `key` tells whether it is a key
    // frame. A frame is made a key frame when `forceKey` and at the start; the codec makes the
    // others every keyRate frames.
    HRESULT compress(const void* bits, bool forceKey, std::vector<uint8_t>& out, bool& key);
    void end();

  private:
    HIC hic_ = nullptr;
    CompressSettings settings_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    std::vector<uint8_t> scratch_;  // the output header, whose biSizeImage each frame sets
    DWORD room_ = 0;
    DWORD frameSize_ = 0;
    LONG frame_ = 0;
    bool begun_ = false;
};

}  // namespace host::vfw
