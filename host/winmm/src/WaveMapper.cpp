/*
 * Builds the converters that sit between a caller's wave format and the format a device runs in.
 * mapperFormatOf first decides whether the caller's format is linear or needs a codec,
 * deviceFormatsFor lists the device formats worth trying, and a make function then builds the
 * conversion for the one chosen. Playback decodes and then resamples; capture converts and then
 * encodes. Each conversion owns its stages, and those with two pass data through a scratch buffer
 * kept between calls, so one object must not convert on two threads at once.
 */
#include "WaveMapper.h"

#include <algorithm>

#include "SampleConverter.h"
#include "WaveFormat.h"

namespace host::audio {
namespace {

class LinearConversion final : public BlockConversion {
  public:
    explicit LinearConversion(std::unique_ptr<SampleConverter> converter)
        : converter_(std::move(converter)) {}
    bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) override {
        return converter_->convert(in, bytes, out);
    }
    // Counts whole output frames and asks for as many input frames, which holds only at equal
    // rates. For 1000 bytes of 8-bit mono from a 16-bit stereo device it gives 1000 / 1 x 4 =
    // 4000.
    size_t inputFor(size_t outputBytes) const override {
        return outputBytes / converter_->to().blockAlign * converter_->from().blockAlign;
    }

  private:
    std::unique_ptr<SampleConverter> converter_;
};

// A compressed block decoded, then converted to the device's format when that differs.
class DecodingConversion final : public BlockConversion {
  public:
    DecodingConversion(std::unique_ptr<BlockConversion> decoder,
                       std::unique_ptr<SampleConverter> converter)
        : decoder_(std::move(decoder)), converter_(std::move(converter)) {}
    bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) override {
        // No converter means the decoder already yields the device's format, so it can append
        // straight to the caller's buffer.
        if (!converter_) return decoder_->convert(in, bytes, out);
        // Stages append to their output, so without this the previous block would be converted
        // again.
        decoded_.clear();
        return decoder_->convert(in, bytes, decoded_) &&
               converter_->convert(decoded_.data(), decoded_.size(), out);
    }

  private:
    std::unique_ptr<BlockConversion> decoder_;
    std::unique_ptr<SampleConverter> converter_;
    std::vector<BYTE> decoded_;
};

// Valid bits and the channel mask are left out of the comparison, so 24 valid bits in 32 match a
// full 32.
bool sameLinear(const PcmFormat& a, const PcmFormat& b) {
    return a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
           a.bitsPerSample == b.bitsPerSample && a.isFloat == b.isFloat;
}

}  // namespace

MMRESULT mapperFormatOf(const WAVEFORMATEX* format, bool recording, MappedFormat& out) {
    if (!format) return MMSYSERR_INVALPARAM;
    if (pcmFormatFrom(format, out.decoded) == MMSYSERR_NOERROR) {
        out.linear = true;
        return MMSYSERR_NOERROR;
    }
    out.linear = false;
    // The codec is made only to learn whether one exists and to fill out.decoded; it is dropped at
    // once, and the make functions below create their own.
    const bool known = recording ? makeCodecEncoder(format, out.decoded) != nullptr
                                 : makeCodecDecoder(format, out.decoded) != nullptr;
    return known ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

// The order is the preference, and duplicates are skipped. Stereo 16-bit at 44100 yields six
// entries: itself, 16-bit mono and 8-bit stereo at 44100, then 16-bit stereo, 16-bit mono and
// 8-bit stereo at 48000.
std::vector<PcmFormat> deviceFormatsFor(const PcmFormat& decoded) {
    std::vector<PcmFormat> out;
    auto add = [&](const PcmFormat& f) {
        for (const PcmFormat& known : out)
            if (sameLinear(known, f)) return;
        out.push_back(f);
    };
    // Caps at two channels but leaves mono as mono.
    const WORD stereo = std::min<WORD>(decoded.channels, 2);
    add(decoded);
    for (DWORD rate : {decoded.samplesPerSec, DWORD(48000), DWORD(44100)}) {
        add(linearFormat(decoded.channels, rate, 16));
        add(linearFormat(stereo, rate, 16));
        add(linearFormat(1, rate, 16));
        add(linearFormat(stereo, rate, 8));
    }
    return out;
}

std::unique_ptr<BlockConversion> makePlaybackConversion(const WAVEFORMATEX* format,
                                                        const PcmFormat& device) {
    PcmFormat linear;
    if (pcmFormatFrom(format, linear) == MMSYSERR_NOERROR) {
        auto converter = SampleConverter::make(linear, device);
        if (!converter) return nullptr;
        return std::make_unique<LinearConversion>(std::move(converter));
    }
    PcmFormat decoded;
    auto decoder = makeCodecDecoder(format, decoded);
    if (!decoder) return nullptr;
    std::unique_ptr<SampleConverter> converter;
    if (!sameLinear(decoded, device)) {
        converter = SampleConverter::make(decoded, device);
        // A null converter must not reach DecodingConversion here, since it would be taken to mean
        // that the formats match.
        if (!converter) return nullptr;
    }
    return std::make_unique<DecodingConversion>(std::move(decoder), std::move(converter));
}

// A device's linear blocks converted to the encoder's source format, then encoded.
class EncodingConversion final : public BlockConversion {
  public:
    EncodingConversion(std::unique_ptr<SampleConverter> converter,
                       std::unique_ptr<BlockConversion> encoder, const PcmFormat& device,
                       const PcmFormat& source)
        : converter_(std::move(converter)),
          encoder_(std::move(encoder)),
          device_(device),
          source_(source) {}
    bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) override {
        if (!converter_) return encoder_->convert(in, bytes, out);
        linear_.clear();
        return converter_->convert(in, bytes, linear_) &&
               encoder_->convert(linear_.data(), linear_.size(), out);
    }
    size_t inputFor(size_t outputBytes) const override {
        // Turns the encoder's need from source frames into device frames. If it asks for 2048
        // bytes of 16-bit mono, that is 1024 frames, or 4096 bytes from a 16-bit stereo device.
        return encoder_->inputFor(outputBytes) / source_.blockAlign * device_.blockAlign;
    }

  private:
    std::unique_ptr<SampleConverter> converter_;
    std::unique_ptr<BlockConversion> encoder_;
    PcmFormat device_;
    PcmFormat source_;
    std::vector<BYTE> linear_;
};

std::unique_ptr<BlockConversion> makeCaptureConversion(const PcmFormat& device,
                                                       const WAVEFORMATEX* format) {
    // The inputFor calculations match frames one to one, so unequal rates are refused before
    // anything is built. The format must not be null, as its rate is read here ahead of any check.
    if (device.samplesPerSec != format->nSamplesPerSec) return nullptr;
    PcmFormat linear;
    if (pcmFormatFrom(format, linear) == MMSYSERR_NOERROR) {
        auto converter = SampleConverter::make(device, linear);
        if (!converter) return nullptr;
        return std::make_unique<LinearConversion>(std::move(converter));
    }
    PcmFormat source;
    auto encoder = makeCodecEncoder(format, source);
    if (!encoder) return nullptr;
    std::unique_ptr<SampleConverter> converter;
    // The converter stays null when the device already delivers what the encoder takes, and
    // convert then skips that stage.
    if (!sameLinear(device, source)) {
        converter = SampleConverter::make(device, source);
        if (!converter) return nullptr;
    }
    return std::make_unique<EncodingConversion>(std::move(converter), std::move(encoder), device,
                                                source);
}

}  // namespace host::audio
