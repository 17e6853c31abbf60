// PCM conversion through libswresample. The resampler has no packed 24-bit format, so 24-bit
// samples travel as 32-bit ones with the low byte zero.
#include "codecs/PcmConverter.h"

#include <host/mmreg.h>

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace host::vfw {
namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxRate = 1'536'000;

// Float is tested before the width, because a float layout has 32 bits as well and would otherwise
// be taken for integers. The default case serves both 24 and 32 bits.
AVSampleFormat sampleFormatOf(const PcmLayout& l) {
    if (l.isFloat) return AV_SAMPLE_FMT_FLT;
    switch (l.bits) {
        case 8:
            return AV_SAMPLE_FMT_U8;
        case 16:
            return AV_SAMPLE_FMT_S16;
        default:
            return AV_SAMPLE_FMT_S32;
    }
}

// The bytes per frame the resampler works in (24-bit as 32).
int workBlock(const PcmLayout& l) {
    // Differs from PcmLayout::blockAlign() only for 24 bits: a stereo frame is 8 bytes here and 6
    // in the caller's data.
    return l.channels * (l.bits == 24 ? 4 : l.bits / 8);
}

}  // namespace

PcmCheck pcmLayoutOf(const void* format, size_t size, PcmLayout& layout) {
    if (format == nullptr || size < sizeof(PCMWAVEFORMAT)) return PcmCheck::malformed;
    WAVEFORMATEX w{};
    // A PCMWAVEFORMAT ends before cbSize, so only the bytes given are copied and the rest of the
    // record stays zero.
    std::memcpy(&w, format, std::min(size, sizeof w));
    if (w.nChannels == 0 || w.nSamplesPerSec == 0 || w.nBlockAlign == 0) return PcmCheck::malformed;
    const bool pcm = w.wFormatTag == WAVE_FORMAT_PCM;
    const bool flt = w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (!pcm && !flt) return PcmCheck::notPcm;
    const bool bitsOk = pcm ? (w.wBitsPerSample == 8 || w.wBitsPerSample == 16 ||
                               w.wBitsPerSample == 24 || w.wBitsPerSample == 32)
                            : w.wBitsPerSample == 32;
    // The rate is bounded before it is narrowed to int below, and the channel bound keeps the
    // frame size calculations small.
    if (!bitsOk || w.nChannels > kMaxChannels || w.nSamplesPerSec > kMaxRate)
        return PcmCheck::notPcm;
    layout.channels = w.nChannels;
    layout.rate = static_cast<int>(w.nSamplesPerSec);
    layout.bits = w.wBitsPerSample;
    layout.isFloat = flt;
    // A block that does not hold exactly one sample per channel is not a format we can trust.
    if (w.nBlockAlign != layout.blockAlign()) return PcmCheck::malformed;
    return PcmCheck::ok;
}

// The converter owns the resampler from the moment it is allocated, so each early return of null
// frees it through the destructor. The order matters: allocate with the formats, set the matrix,
// then initialise.
std::unique_ptr<PcmConverter> PcmConverter::create(const PcmLayout& in, const PcmLayout& out) {
    std::unique_ptr<PcmConverter> c(new PcmConverter(in, out));
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, in.channels);
    av_channel_layout_default(&outLayout, out.channels);
    int r = swr_alloc_set_opts2(&c->swr_, &outLayout, sampleFormatOf(out), out.rate, &inLayout,
                                sampleFormatOf(in), in.rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || c->swr_ == nullptr) return nullptr;
    // Mono spreads into every channel at its own level, and every channel counts alike when
    // they fold into one; the resampler's surround mixing would make both quieter.
    if (in.channels != out.channels && (in.channels == 1 || out.channels == 1)) {
        // One weight per pair of input and output channel. Mono to stereo gives {1.0, 1.0}; six
        // channels to mono give six weights of 1/6, so the sum cannot exceed full scale.
        std::vector<double> matrix(static_cast<size_t>(in.channels) * out.channels,
                                   in.channels == 1 ? 1.0 : 1.0 / in.channels);
        if (swr_set_matrix(c->swr_, matrix.data(), in.channels) < 0) return nullptr;
    }
    // The matrix only takes effect if it is set before this call.
    if (swr_init(c->swr_) < 0) return nullptr;
    return c;
}

PcmConverter::~PcmConverter() {
    swr_free(&swr_);
}

bool PcmConverter::convert(const uint8_t* in, int frames, std::vector<uint8_t>& out) {
    // No frames counts as success and leaves `out` as it was.
    if (frames <= 0) return true;
    if (in_.bits != 24) return run(&in, frames, out);
    const size_t samples = static_cast<size_t>(frames) * in_.channels;
    widened_.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t* p = in + 3 * i;
        // The three little-endian bytes go to the top of the word, which puts the sign in bit 31:
        // 56 34 12 (hex) becomes 0x12345600. The shifts are done unsigned so that a high top byte
        // does not overflow.
        widened_[i] =
            static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24);
    }
    const auto* wide = reinterpret_cast<const uint8_t*>(widened_.data());
    return run(&wide, frames, out);
}

bool PcmConverter::flush(std::vector<uint8_t>& out) {
    // A null input with no frames tells swr_convert that the sound has ended and makes it give out
    // its delayed samples.
    return run(nullptr, 0, out);
}

bool PcmConverter::run(const uint8_t* const* in, int frames, std::vector<uint8_t>& out) {
    // An upper bound that counts the samples the resampler still holds, so the buffer is large
    // enough for everything this call can produce.
    const int capacity = swr_get_out_samples(swr_, frames);
    if (capacity < 0) return false;
    if (capacity == 0) return true;
    produced_.resize(static_cast<size_t>(capacity) * workBlock(out_));
    uint8_t* target = produced_.data();
    const int made = swr_convert(swr_, &target, capacity, const_cast<const uint8_t**>(in), frames);
    if (made < 0) return false;
    // Fewer frames than the capacity may come out, so only those made are appended.
    const size_t samples = static_cast<size_t>(made) * out_.channels;
    if (out_.bits != 24) {
        out.insert(out.end(), produced_.begin(), produced_.begin() + samples * (out_.bits / 8));
        return true;
    }
    // The reverse of the widening in convert(): the low byte is dropped without rounding, so
    // 0x12345678 is stored as 56 34 12.
    const size_t at = out.size();
    out.resize(at + samples * 3);
    for (size_t i = 0; i < samples; ++i) {
        int32_t v;
        std::memcpy(&v, produced_.data() + 4 * i, 4);
        const auto u = static_cast<uint32_t>(v);
        out[at + 3 * i] = static_cast<uint8_t>(u >> 8);
        out[at + 3 * i + 1] = static_cast<uint8_t>(u >> 16);
        out[at + 3 * i + 2] = static_cast<uint8_t>(u >> 24);
    }
    return true;
}

}  // namespace host::vfw
