/*
 * Keeps a picture as packed RGB bytes, three to a pixel, and turns it into a PNG file. Filling and
 * text both draw through set, which does the clipping, so callers may draw across the edges.
 * Writing copies the pixels into a libavcodec frame, gathers the encoded packets in memory and
 * then writes them out in one go.
 */
#include "Picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "BitmapFont.h"
#include "ResultText.h"

namespace kmm_tool {

// Sizes below 1 become 1, so the buffer is never empty. Its size uses the corrected members, which
// works because they are declared before rgb_.
Picture::Picture(int width, int height, uint32_t background)
    : width_(width > 0 ? width : 1),
      height_(height > 0 ? height : 1),
      rgb_(static_cast<size_t>(width_) * height_ * 3) {
    fill(0, 0, width_, height_, background);
}

void Picture::set(int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // In a picture 10 wide, point (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
    uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
    p[0] = (colour >> 16) & 0xFF;
    p[1] = (colour >> 8) & 0xFF;
    p[2] = colour & 0xFF;
}

// Points outside give 0, which cannot be told from black.
uint32_t Picture::get(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void Picture::fill(int x, int y, int width, int height, uint32_t colour) {
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column) set(column, row, colour);
}

int Picture::text(int x, int y, const std::string& text, uint32_t colour) {
    int at = x;
    for (char c : text) {
        const uint8_t* rows = glyphRows(c);
        for (int row = 0; row < textHeight; ++row)
            for (int column = 0; column < 5; ++column)
                if (rows[row] & (0x10 >> column)) set(at + column, y + row, colour);
        // Five columns and a blank one, the same step that textWidth counts with.
        at += 6;
    }
    return at - x;
}

namespace {

// The libav free functions take the address of a pointer and clear it; here that is the deleter's
// own copy.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::string avProblem(const char* step, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return std::string(step) + " failed: " + text;
}

}  // namespace

std::string Picture::writePng(const std::string& path) const {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return "this build of libavcodec has no PNG encoder";
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet) return "there was not enough memory";
    context->width = width_;
    context->height = height_;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = AVRational{1, 1};
    int error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0) return avProblem("opening the PNG encoder", error);
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width_;
    frame->height = height_;
    if ((error = av_frame_get_buffer(frame.get(), 0)) < 0)
        return avProblem("making the picture's frame", error);
    // Copied row by row because the frame's rows may be padded beyond width * 3 bytes.
    for (int y = 0; y < height_; ++y)
        std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                    &rgb_[static_cast<size_t>(y) * width_ * 3], static_cast<size_t>(width_) * 3);
    if ((error = avcodec_send_frame(context.get(), frame.get())) < 0)
        return avProblem("encoding the picture", error);
    // A null frame ends the input. Without it the loop below would stop at "needs more input"
    // instead of end of file, and count as a failure.
    avcodec_send_frame(context.get(), nullptr);
    std::vector<uint8_t> bytes;
    while ((error = avcodec_receive_packet(context.get(), packet.get())) >= 0) {
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    if (error != AVERROR_EOF) return avProblem("encoding the picture", error);
    if (bytes.empty()) return "the PNG encoder gave no data";
    // Opened only now, so a failed encoding leaves an existing file untouched.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return systemCause(errno);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first so that it runs even after a short write; it can also report a late
    // write error.
    written = std::fclose(out) == 0 && written;
    if (!written) return "writing the file failed";
    return "";
}

}  // namespace kmm_tool
