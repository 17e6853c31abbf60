/*
 * Converts interleaved linear samples through one libswresample context per converter. make() maps
 * both formats to libav ones and sets up the context, which the object then owns until its
 * destructor frees it. convert() feeds whole frames and flush() feeds none to draw out the tail;
 * both go through run(), which appends to the caller's vector. The context and the widening
 * buffers carry over between calls, so calls on one converter must not overlap.
 */
#include "SampleConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <bit>
#include <cstring>

namespace host::audio {
namespace {

// The mask counts only when it names exactly as many speakers as there are channels. A mask with
// two bits on a 6-channel format is dropped for the default 6-channel layout.
AVChannelLayout layoutOf(const PcmFormat& f) {
    AVChannelLayout layout{};
    if (f.channelMask && std::popcount(f.channelMask) == f.channels &&
        av_channel_layout_from_mask(&layout, f.channelMask) == 0)
        return layout;
    av_channel_layout_default(&layout, f.channels);
    return layout;
}

// Bytes per sample on the libswresample side: 4 for packed 24-bit, otherwise the format's own
// size.
int containerBytes(const PcmFormat& f) {
    return f.bitsPerSample == 24 && !f.isFloat ? 4 : f.bitsPerSample / 8;
}

}  // namespace

// Packed 24-bit samples travel as 32-bit ones (the low byte zero), which libswresample knows.
int avSampleFormatOf(const PcmFormat& f) {
    if (f.isFloat) return f.bitsPerSample == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
    switch (f.bitsPerSample) {
        case 8:
            return AV_SAMPLE_FMT_U8;
        case 16:
            return AV_SAMPLE_FMT_S16;
        case 24:
        case 32:
            return AV_SAMPLE_FMT_S32;
        default:
            return AV_SAMPLE_FMT_NONE;
    }
}

std::unique_ptr<SampleConverter> SampleConverter::make(const PcmFormat& from, const PcmFormat& to) {
    const auto inFormat = static_cast<AVSampleFormat>(avSampleFormatOf(from));
    const auto outFormat = static_cast<AVSampleFormat>(avSampleFormatOf(to));
    if (inFormat == AV_SAMPLE_FMT_NONE || outFormat == AV_SAMPLE_FMT_NONE) return nullptr;
    AVChannelLayout inLayout = layoutOf(from);
    AVChannelLayout outLayout = layoutOf(to);
    SwrContext* swr = nullptr;
    const int made =
        swr_alloc_set_opts2(&swr, &outLayout, outFormat, static_cast<int>(to.samplesPerSec),
                            &inLayout, inFormat, static_cast<int>(from.samplesPerSec), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || !swr) {
        // swr_free accepts a null context, so one path serves both failures.
        swr_free(&swr);
        return nullptr;
    }
    if (swr_init(swr) < 0) {
        swr_free(&swr);
        return nullptr;
    }
    return std::unique_ptr<SampleConverter>(new SampleConverter(from, to, swr));
}

SampleConverter::SampleConverter(const PcmFormat& from, const PcmFormat& to, SwrContext* swr)
    : from_(from), to_(to), swr_(swr) {}

SampleConverter::~SampleConverter() {
    swr_free(&swr_);
}

uint64_t SampleConverter::targetFrames(uint64_t frames) const {
    // Multiplied first to keep precision, then rounded down: 100 frames from 44100 to 48000 give
    // 108.
    return frames * to_.samplesPerSec / from_.samplesPerSec;
}

bool SampleConverter::convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) {
    const size_t frames = bytes / from_.blockAlign;
    if (frames == 0) return true;
    if (from_.bitsPerSample == 24 && !from_.isFloat) {
        const size_t samples = frames * from_.channels;
        wideIn_.resize(samples * 4);
        for (size_t i = 0; i < samples; ++i) {
            BYTE* w = wideIn_.data() + i * 4;
            // The three packed bytes go above a zero low byte, so little-endian 01 02 03 becomes
            // 00 01 02 03, the same value scaled by 256.
            w[0] = 0;
            std::memcpy(w + 1, in + i * 3, 3);
        }
        in = wideIn_.data();
    }
    return run(in, static_cast<int>(frames), out);
}

bool SampleConverter::flush(std::vector<BYTE>& out) {
    return run(nullptr, 0, out);
}

bool SampleConverter::run(const BYTE* in, int frames, std::vector<BYTE>& out) {
    // An upper bound that includes sound held inside the context; the vector is sized for it and
    // cut to the real count afterwards.
    const int room = swr_get_out_samples(swr_, frames);
    if (room < 0) return false;
    if (room == 0) return true;
    const bool narrow = to_.bitsPerSample == 24 && !to_.isFloat;
    const size_t frameBytes = static_cast<size_t>(containerBytes(to_)) * to_.channels;
    std::vector<BYTE>& target = narrow ? wideOut_ : out;
    const size_t at = narrow ? 0 : out.size();
    target.resize(at + static_cast<size_t>(room) * frameBytes);
    uint8_t* outPlanes[1] = {target.data() + at};
    const uint8_t* inPlanes[1] = {in};
    // Null input tells libswresample to drain what it holds, which is how flush() works.
    const int got = swr_convert(swr_, outPlanes, room, in ? inPlanes : nullptr, frames);
    if (got < 0) {
        // Takes back the room added above, so a failed call leaves the caller's earlier output as
        // it was.
        target.resize(at);
        return false;
    }
    target.resize(at + static_cast<size_t>(got) * frameBytes);
    if (narrow) {
        // Back to packed 24 bits: the three high bytes of each 32-bit sample.
        const size_t samples = static_cast<size_t>(got) * to_.channels;
        const size_t start = out.size();
        out.resize(start + samples * 3);
        for (size_t i = 0; i < samples; ++i)
            std::memcpy(out.data() + start + i * 3, wideOut_.data() + i * 4 + 1, 3);
    }
    return true;
}

}  // namespace host::audio
