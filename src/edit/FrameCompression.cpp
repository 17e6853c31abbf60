/*
 * Drives one compressor handle from opening to closing. begin() settles the output format, sizes
 * one buffer for the largest frame and starts the sequence; compress() refills that buffer for
 * each picture and refuses to run until begin() has succeeded. The destructor ends the sequence
 * and closes the handle.
 */
#include "edit/FrameCompression.h"

#include <host/avifile.h>

namespace kmm {

FrameCompression::~FrameCompression() {
    // begun_ is set only once ICCompressBegin succeeds, so after a begin() that failed halfway
    // there is just hic_ to close.
    if (begun_) ICCompressEnd(hic_);
    if (hic_) ICClose(hic_);
}

bool FrameCompression::begin(DWORD handler, const std::vector<uint8_t>& input, LONG quality,
                             DWORD rate) {
    hic_ = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    if (!hic_) return false;
    input_ = input;
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(input_.data());
    LONG formatSize = ICCompressGetFormatSize(hic_, in);
    if (formatSize < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return false;
    output_.assign(static_cast<size_t>(formatSize), 0);
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(output_.data());
    if (ICCompressGetFormat(hic_, in, out) != ICERR_OK) return false;
    DWORD room = ICCompressGetSize(hic_, in, out);
    if (room == 0) return false;
    buffer_.assign(room, 0);
    // Compressing writes into this copy, so output_ keeps the format as it was settled here.
    outputHeader_ = output_;
    ICCOMPRESSFRAMES frames{};
    frames.lpbiOutput = out;
    frames.lpbiInput = in;
    frames.lQuality = quality;
    frames.lKeyRate = 1;
    frames.dwRate = rate;
    frames.dwScale = 1;
    // A compressor without sequence settings takes the quality frame by frame all the same.
    ICSendMessage(hic_, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<DWORD_PTR>(&frames),
                  sizeof frames);
    if (ICCompressBegin(hic_, in, out) != ICERR_OK) return false;
    begun_ = true;
    quality_ = quality;
    return true;
}

bool FrameCompression::compress(const void* bits, const uint8_t*& data, LONG& size) {
    if (!begun_) return false;
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(input_.data());
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(outputHeader_.data());
    DWORD ckid = 0, flags = 0;
    // No previous picture is passed, as a key frame does not depend on one.
    DWORD r =
        ICCompress(hic_, ICCOMPRESS_KEYFRAME, out, buffer_.data(), in, const_cast<void*>(bits),
                   &ckid, &flags, frame_++, 0, static_cast<DWORD>(quality_), nullptr, nullptr);
    // A reported size above the buffer's counts as a failure, so the caller never gets a length
    // that reaches past buffer_.
    if (r != ICERR_OK || out->biSizeImage > buffer_.size()) return false;
    data = buffer_.data();
    size = static_cast<LONG>(out->biSizeImage);
    return true;
}

}  // namespace kmm
