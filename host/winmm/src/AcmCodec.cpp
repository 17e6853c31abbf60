/*
 * Converts audio between linear PCM and the compressed wave formats through libavcodec,
 * libswresample and an audio fifo, and builds the format records that describe the results.
 * AcmConverter::make asks pcmFormatFrom which side is linear and picks a linear converter, a
 * decoder or an encoder. Each appends its output to a vector and returns how many source bytes it
 * used, so the caller must offer the unused tail again, or gets -1 on failure. Their constructors
 * fill the base class's block, rate and byte-rate fields, which maxOutputFor and inputFor later
 * divide by. The mapper classes wrap the same decoder and encoder for block-wise playing and
 * recording, keeping unread bytes on the decoding side.
 */
#include "AcmCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "SampleConverter.h"
#include "WaveFormat.h"
#include "WaveMapper.h"

namespace host::audio {
namespace {

// The libav free functions take the address of a pointer in order to null it. The deleter's
// parameter is a local copy, so its own address serves. Freeing the context also frees the
// extradata that openDecoder attached to it.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Interleaved sample formats a linear wave format maps to (packed 24-bit has none here).
AVSampleFormat interleavedFormatOf(const PcmFormat& f) {
    // Decoder::make and Encoder::make refuse this result, so packed 24-bit PCM cannot be the
    // linear side of a compressed conversion.
    if (f.bitsPerSample == 24 && !f.isFloat) return AV_SAMPLE_FMT_NONE;
    return static_cast<AVSampleFormat>(avSampleFormatOf(f));
}

// The bytes directly behind the fixed record. They may be read only after cbSize has been checked,
// since the pointer itself says nothing about how many there are.
const BYTE* extraBytes(const WAVEFORMATEX* f) {
    return reinterpret_cast<const BYTE*>(f) + sizeof(WAVEFORMATEX);
}

// Samples in one block of a compressed format, as its codec lays blocks out.
DWORD samplesPerBlock(const WAVEFORMATEX* f) {
    // A channel count of zero counts as one, which keeps the divisions below defined.
    const DWORD ch = std::max<WORD>(f->nChannels, 1);
    switch (f->wFormatTag) {
        case WAVE_FORMAT_IMA_ADPCM:
            // Each channel has a 4-byte block header that carries one sample, then 4 bits per
            // sample. A mono block of 256 bytes gives (256 - 4) * 8 / 4 + 1 = 505 samples. A block
            // no larger than its headers counts as one sample, which also avoids an unsigned
            // underflow.
            return f->nBlockAlign > 4 * ch ? (f->nBlockAlign - 4 * ch) * 8 / (4 * ch) + 1 : 1;
        case WAVE_FORMAT_ADPCM:
            return f->nBlockAlign > 6 * ch ? (f->nBlockAlign - 6 * ch) * 2 / ch + 2 : 1;
        case WAVE_FORMAT_GSM610:
            // A GSM block in wave files packs two frames of 160 samples.
            return 320;
        case WAVE_FORMAT_MPEG:
        case WAVE_FORMAT_MPEGLAYER3:
            return 1152;
        default:
            return 1;  // A-law, mu-law: a byte per sample and channel
    }
}

// The extra bytes each compressed tag's record carries: its samples per block (IMA ADPCM,
// GSM 6.10), its coefficient table (Microsoft ADPCM), its MPEG parameters. A record that claims
// another number is not that codec's, so a size read from a file never makes a codec read past
// the record.
bool plausibleExtra(WORD tag, WORD cbSize) {
    switch (tag) {
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_GSM610:
            return cbSize == 2;
        case WAVE_FORMAT_ADPCM:
            // Two 16-bit counts come first, then coefficient pairs of 4 bytes each: the usual
            // seven pairs make 4 + 28 = 32. Sizes that would cut a pair in half are refused.
            return cbSize >= 4 && cbSize <= 32 && cbSize % 4 == 0;
        case WAVE_FORMAT_MPEG:
            return cbSize == 0 || cbSize == 22;
        case WAVE_FORMAT_MPEGLAYER3:
            return cbSize == 0 || cbSize == 12;
        default:
            return false;
    }
}

// A-law and mu-law records have no extra bytes to read (and may be 16-byte records).
bool readsNoExtra(WORD tag) {
    // In a 16-byte record cbSize itself lies past the end, so openDecoder asks this before it
    // looks at that field.
    return tag == WAVE_FORMAT_ALAW || tag == WAVE_FORMAT_MULAW;
}

// The bits per sample each compressed tag's records carry (files made by other programs agree)
// and the extra bytes above; a record that says otherwise is not that codec's.
bool plausibleRecord(const WAVEFORMATEX* f) {
    // Block size and rate become divisors in Decoder::convert and maxOutputFor, so a zero has to
    // be stopped here.
    if (f->nBlockAlign == 0 || f->nChannels == 0 || f->nSamplesPerSec == 0) return false;
    switch (f->wFormatTag) {
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            return f->wBitsPerSample == 8;
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_ADPCM:
            // The bit depth is tested before cbSize, and the A-law and mu-law cases above never
            // reach cbSize at all.
            return f->wBitsPerSample == 4 && plausibleExtra(f->wFormatTag, f->cbSize);
        case WAVE_FORMAT_GSM610:
        case WAVE_FORMAT_MPEG:
        case WAVE_FORMAT_MPEGLAYER3:
            return f->wBitsPerSample == 0 && plausibleExtra(f->wFormatTag, f->cbSize);
        default:
            return false;
    }
}

// Builds and opens a decoder context from the wave record, or returns null. The context is owned
// from the moment it is allocated, so each early return releases it. The caller must have passed
// the record through plausibleRecord first, because cbSize bytes are copied from behind it.
CodecContext openDecoder(const WAVEFORMATEX* f, const AcmDriver& driver) {
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(driver.decoder));
    if (!codec || f->nChannels == 0 || f->nSamplesPerSec == 0) return nullptr;
    CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    ctx->sample_rate = static_cast<int>(f->nSamplesPerSec);
    av_channel_layout_default(&ctx->ch_layout, f->nChannels);
    // The block codecs carry no length in their data, so the decoder learns the block size and the
    // bits per sample from these fields.
    ctx->block_align = f->nBlockAlign;
    // Widened before the multiplication, since a large 32-bit byte rate times eight would wrap.
    ctx->bit_rate = int64_t(f->nAvgBytesPerSec) * 8;
    ctx->bits_per_coded_sample = f->wBitsPerSample;
    if (!readsNoExtra(f->wFormatTag) && f->cbSize > 0) {
        // libavcodec's bit readers may read past the end of extradata, so it requires zeroed
        // padding behind it. The buffer has to come from the av_malloc family because the context
        // frees it with the matching function. extradata_size leaves the padding out.
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(f->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) return nullptr;
        std::memcpy(ctx->extradata, extraBytes(f), f->cbSize);
        ctx->extradata_size = f->cbSize;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// Converts decoded or to-be-encoded frames between a codec's sample layout and an interleaved
// linear wave format.
std::unique_ptr<SwrContext, SwrFree> makeSwr(const AVChannelLayout& outLayout,
                                             AVSampleFormat outFmt, int outRate,
                                             const AVChannelLayout& inLayout, AVSampleFormat inFmt,
                                             int inRate) {
    // swr_alloc_set_opts2 copies both layouts into the resampler, so the caller may release its
    // own afterwards. On failure swr may be null or half set up; swr_free accepts both.
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&outLayout), outFmt, outRate,
                            const_cast<AVChannelLayout*>(&inLayout), inFmt, inRate, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        return nullptr;
    }
    return std::unique_ptr<SwrContext, SwrFree>(swr);
}

// PCM to PCM, done by a SampleConverter. The samples-per-block fields keep the base class's
// defaults, because a PCM block is one sample frame.
class LinearConverter final : public AcmConverter {
  public:
    explicit LinearConverter(std::unique_ptr<SampleConverter> converter)
        : converter_(std::move(converter)) {
        const PcmFormat& a = converter_->from();
        const PcmFormat& b = converter_->to();
        srcBytesPerSec_ = a.avgBytesPerSec, dstBytesPerSec_ = b.avgBytesPerSec;
        srcBlock_ = a.blockAlign, dstBlock_ = b.blockAlign;
        srcRate_ = a.samplesPerSec, dstRate_ = b.samplesPerSec;
    }
    long convert(const BYTE* in, size_t bytes, bool end, std::vector<BYTE>& out) override {
        // Takes whole sample frames only. With 4-byte frames and 10 bytes offered, 8 are converted
        // and reported, and 2 stay with the caller. At the end of the stream 10 are reported, so
        // the odd 2 are dropped instead of being offered for ever.
        const size_t whole = bytes - bytes % srcBlock_;
        if (!converter_->convert(in, whole, out)) return -1;
        // The flush has to follow the last samples, or their tail would be missing from the
        // output.
        if (end && !converter_->flush(out)) return -1;
        return static_cast<long>(end ? bytes : whole);
    }

  private:
    std::unique_ptr<SampleConverter> converter_;
};

class Decoder final : public AcmConverter {
  public:
    // Returns null when the record, the target layout or the codec does not fit. plausibleRecord
    // must run before openDecoder, which trusts cbSize. The constructor cannot report a failed
    // frame or packet allocation, so that is tested here.
    static std::unique_ptr<Decoder> make(const WAVEFORMATEX* src, const PcmFormat& dst) {
        const AcmDriver* driver = acmDriverFor(src->wFormatTag);
        if (!driver || !plausibleRecord(src)) return nullptr;
        if (interleavedFormatOf(dst) == AV_SAMPLE_FMT_NONE) return nullptr;
        CodecContext ctx = openDecoder(src, *driver);
        if (!ctx) return nullptr;
        auto decoder = std::unique_ptr<Decoder>(new Decoder(std::move(ctx), src, dst));
        if (!decoder->frame_ || !decoder->packet_) return nullptr;
        return decoder;
    }

    // MPEG data goes through a parser that finds the frame boundaries; the other codecs are cut by
    // the record's block size. The parser stores an unfinished frame itself and so consumes its
    // bytes, while the block path leaves a partial block unconsumed for the caller to repeat.
    long convert(const BYTE* in, size_t bytes, bool end, std::vector<BYTE>& out) override {
        size_t taken = 0;
        if (parser_) {
            while (taken < bytes) {
                uint8_t* data = nullptr;
                int size = 0;
                const int used = av_parser_parse2(parser_.get(), ctx_.get(), &data, &size,
                                                  in + taken, static_cast<int>(bytes - taken),
                                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0) return -1;
                taken += static_cast<size_t>(used);
                // A frame may be complete without new bytes being used, and bytes may be used
                // without completing a frame, so both results are handled separately.
                if (size > 0 && !decodePacket(data, size, out)) return -1;
                // No progress of either kind: leaving here prevents an endless loop.
                if (used == 0 && size == 0) break;
            }
            if (end) {
                uint8_t* data = nullptr;
                int size = 0;
                // Empty input tells the parser that the stream is over, and it hands out the last
                // frame it was still collecting. Without this call that frame would be lost, as a
                // frame's end is otherwise often known only when the next one starts.
                av_parser_parse2(parser_.get(), ctx_.get(), &data, &size, nullptr, 0,
                                 AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (size > 0 && !decodePacket(data, size, out)) return -1;
            }
        } else {
            const size_t block = srcBlock_;
            // Byte-per-sample codecs take any number of whole blocks at once.
            const size_t step = srcBlockSamples_ == 1 ? (bytes / block) * block : block;
            // With 256-byte ADPCM blocks and 600 bytes, two packets are decoded and 512 is
            // returned. With stereo A-law and 1001 bytes, step is 1000 and one packet is enough.
            // step is 0 when a byte-per-sample codec gets less than one block, and without the
            // test for it the loop would never end.
            while (step > 0 && bytes - taken >= step) {
                if (!decodePacket(in + taken, static_cast<int>(step), out)) return -1;
                taken += step;
            }
            // A partial block at the end of the sound cannot be decoded: it is dropped.
            if (end) taken = bytes;
        }
        return static_cast<long>(taken);
    }

  private:
    Decoder(CodecContext ctx, const WAVEFORMATEX* src, const PcmFormat& dst)
        : ctx_(std::move(ctx)), dst_(dst), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {
        // maxOutputFor divides by this for MPEG sources, and a record may state a byte rate of
        // zero.
        srcBytesPerSec_ = std::max<DWORD>(src->nAvgBytesPerSec, 1);
        dstBytesPerSec_ = dst.avgBytesPerSec;
        srcBlock_ = src->nBlockAlign;
        dstBlock_ = dst.blockAlign;
        srcRate_ = src->nSamplesPerSec;
        dstRate_ = dst.samplesPerSec;
        srcBlockSamples_ = samplesPerBlock(src);
        if (src->wFormatTag == WAVE_FORMAT_MPEG || src->wFormatTag == WAVE_FORMAT_MPEGLAYER3)
            parser_.reset(av_parser_init(ctx_->codec_id));
        av_channel_layout_default(&dstLayout_, dst.channels);
    }

    // Feeds one packet to the decoder and appends whatever frames come out, possibly none. False
    // means that resampling failed; data the decoder rejects still gives true.
    bool decodePacket(const uint8_t* data, int size, std::vector<BYTE>& out) {
        // The packet refers to the caller's bytes only for the call: libavcodec copies what it
        // keeps. A corrupt packet is skipped rather than ending the sound.
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = size;
        const int sent = avcodec_send_packet(ctx_.get(), packet_.get());
        // The packet is reused, so it must not keep pointing at memory that belongs to the caller.
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN)) return true;
        // Draining until the decoder has no more frames leaves it ready to accept the next packet.
        // Any error also ends the loop.
        while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0) {
            const bool ok = appendFrame(out);
            av_frame_unref(frame_.get());
            if (!ok) return false;
        }
        return true;
    }

    bool appendFrame(std::vector<BYTE>& out) {
        // The resampler is created with the first decoded frame, because the codec's real sample
        // format, layout and rate are known only then and may differ from what the wave record
        // says.
        if (!swr_) {
            swr_ = makeSwr(dstLayout_, interleavedFormatOf(dst_),
                           static_cast<int>(dst_.samplesPerSec), frame_->ch_layout,
                           static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate);
            if (!swr_) return false;
        }
        // An upper bound that includes samples the resampler still holds. The vector grows by that
        // much, the samples are written in place, and it is then trimmed to the count really
        // produced; a failure trims it back to its old size. Zero room is success with no output,
        // a negative value an error.
        const int room = swr_get_out_samples(swr_.get(), frame_->nb_samples);
        if (room <= 0) return room == 0;
        const size_t at = out.size();
        out.resize(at + size_t(room) * dst_.blockAlign);
        // One plane is enough, since the target format is interleaved.
        uint8_t* planes[1] = {out.data() + at};
        const int got =
            swr_convert(swr_.get(), planes, room,
                        const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        out.resize(at + size_t(std::max(got, 0)) * dst_.blockAlign);
        return got >= 0;
    }

    CodecContext ctx_;
    std::unique_ptr<AVCodecParserContext, ParserFree> parser_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    PcmFormat dst_;
    AVChannelLayout dstLayout_{};
    Frame frame_;
    Packet packet_;
};

// Prefers interleaved 16-bit. A planar 16-bit entry is a different value and does not match, so an
// encoder without the interleaved one gets the first format it lists. makeSwr then bridges the gap
// to the source.
AVSampleFormat encoderInputFormat(const AVCodec* codec) {
    const AVSampleFormat* formats = codec->sample_fmts;
    if (!formats) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16) return *f;
    return formats[0];
}

// Opens the driver's encoder for `channels` at `rate`, with the block size and byte rate of
// `want` where it gives them.
CodecContext openEncoder(const AcmDriver& driver, WORD channels, DWORD rate,
                         const WAVEFORMATEX* want) {
    // want is null when suggestFormat only needs the encoder's defaults. Null is returned for a
    // driver without an encoder name, and also when libavcodec was built without that encoder.
    if (!driver.encoderName) return nullptr;
    const AVCodec* codec = avcodec_find_encoder_by_name(driver.encoderName);
    if (!codec || channels == 0 || rate == 0) return nullptr;
    CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_fmt = encoderInputFormat(codec);
    if (want && want->nBlockAlign > 1 &&
        (driver.tag == WAVE_FORMAT_IMA_ADPCM || driver.tag == WAVE_FORMAT_ADPCM))
        ctx->block_align = want->nBlockAlign;
    if (driver.tag == WAVE_FORMAT_MPEG || driver.tag == WAVE_FORMAT_MPEGLAYER3)
        ctx->bit_rate = want && want->nAvgBytesPerSec ? int64_t(want->nAvgBytesPerSec) * 8
                                                      : (channels > 1 ? 192000 : 96000);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// The wave format record of an opened encoder's output.
std::vector<BYTE> formatOfEncoder(const AcmDriver& driver, const AVCodecContext* ctx) {
    // The context must already be open, because the encoder sets block_align, frame_size and
    // extradata while opening. The result is the fixed record followed by the extradata.
    std::vector<BYTE> out(sizeof(WAVEFORMATEX) + size_t(std::max(ctx->extradata_size, 0)));
    WAVEFORMATEX f{};
    f.wFormatTag = driver.tag;
    f.nChannels = static_cast<WORD>(ctx->ch_layout.nb_channels);
    f.nSamplesPerSec = static_cast<DWORD>(ctx->sample_rate);
    switch (driver.tag) {
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            f.nBlockAlign = f.nChannels;
            f.wBitsPerSample = 8;
            f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
            break;
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_ADPCM:
        case WAVE_FORMAT_GSM610: {
            f.nBlockAlign = static_cast<WORD>(ctx->block_align);
            f.wBitsPerSample = driver.tag == WAVE_FORMAT_GSM610 ? 0 : 4;
            // The byte rate is the block size spread over the samples it holds: GSM at 8000 Hz
            // gives 8000 * 65 / 320 = 1625. The product is formed in 64 bits, as a high rate with
            // a large block exceeds 32, and a frame size of zero is raised to one before dividing.
            const DWORD samples = static_cast<DWORD>(std::max(ctx->frame_size, 1));
            f.nAvgBytesPerSec =
                static_cast<DWORD>(uint64_t(f.nSamplesPerSec) * f.nBlockAlign / samples);
            break;
        }
        default:  // MPEG audio: a frame is a block of its own size, the byte rate is the bit rate
            // A block size of one together with many samples per block is how maxOutputFor
            // recognises MPEG audio.
            f.nBlockAlign = 1;
            f.wBitsPerSample = 0;
            f.nAvgBytesPerSec = static_cast<DWORD>(ctx->bit_rate / 8);
            break;
    }
    f.cbSize = static_cast<WORD>(out.size() - sizeof(WAVEFORMATEX));
    std::memcpy(out.data(), &f, sizeof f);
    if (ctx->extradata_size > 0)
        std::memcpy(out.data() + sizeof f, ctx->extradata, size_t(ctx->extradata_size));
    // Formats that say their samples per block in the extra bytes get them even without the
    // encoder's extradata.
    if ((driver.tag == WAVE_FORMAT_IMA_ADPCM || driver.tag == WAVE_FORMAT_GSM610) &&
        ctx->extradata_size < 2) {
        // plausibleExtra accepts exactly two extra bytes for these tags, so a record without them
        // would be refused when it is later used to open a decoder. The fixed part is copied a
        // second time because cbSize has changed since the first copy.
        out.resize(sizeof(WAVEFORMATEX) + 2);
        const WORD samples = static_cast<WORD>(ctx->frame_size);
        std::memcpy(out.data() + sizeof(WAVEFORMATEX), &samples, 2);
        f.cbSize = 2;
        std::memcpy(out.data(), &f, sizeof f);
    }
    return out;
}

// Source samples pass through the resampler into the fifo, are cut there into frames of the
// codec's size, and leave the encoder as packets appended to the output. The fifo is needed
// because the caller's buffers rarely end on a frame boundary.
class Encoder final : public AcmConverter {
  public:
    // Reads only the fixed fields of dst, never its extra bytes. The encoder is opened before the
    // resampler and the fifo, since both are set up for the sample format and layout it settled
    // on.
    static std::unique_ptr<Encoder> make(const PcmFormat& src, const WAVEFORMATEX* dst) {
        const AcmDriver* driver = acmDriverFor(dst->wFormatTag);
        if (!driver || !driver->canEncode()) return nullptr;
        if (interleavedFormatOf(src) == AV_SAMPLE_FMT_NONE) return nullptr;
        CodecContext ctx = openEncoder(*driver, dst->nChannels, dst->nSamplesPerSec, dst);
        if (!ctx) return nullptr;
        AVChannelLayout inLayout{};
        av_channel_layout_default(&inLayout, src.channels);
        auto swr = makeSwr(ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate, inLayout,
                           interleavedFormatOf(src), static_cast<int>(src.samplesPerSec));
        av_channel_layout_uninit(&inLayout);
        if (!swr) return nullptr;
        std::unique_ptr<AVAudioFifo, FifoFree> fifo(
            av_audio_fifo_alloc(ctx->sample_fmt, ctx->ch_layout.nb_channels, 4096));
        if (!fifo) return nullptr;
        auto encoder = std::unique_ptr<Encoder>(
            new Encoder(std::move(ctx), std::move(swr), std::move(fifo), src, *driver));
        if (!encoder->frame_ || !encoder->packet_) return nullptr;
        return encoder;
    }

    long convert(const BYTE* in, size_t bytes, bool end, std::vector<BYTE>& out) override {
        const size_t frames = bytes / src_.blockAlign;
        // At the end this runs even without input: a null source makes the resampler give up the
        // samples it still holds.
        if (frames > 0 || end) {
            const int room = swr_get_out_samples(swr_.get(), static_cast<int>(frames));
            if (room < 0) return -1;
            int got = 0;
            if (room > 0) {
                // A temporary buffer is needed because the codec may want one plane per channel.
                // The call allocates an array of pointers and one sample block, and planes[0] owns
                // that block, so it must be freed before the array that holds it.
                uint8_t** planes = nullptr;
                if (av_samples_alloc_array_and_samples(&planes, nullptr,
                                                       ctx_->ch_layout.nb_channels, room,
                                                       ctx_->sample_fmt, 0) < 0)
                    return -1;
                const uint8_t* inPlanes[1] = {in};
                got = swr_convert(swr_.get(), planes, room, frames ? inPlanes : nullptr,
                                  static_cast<int>(frames));
                // A short write would leave a gap in the sound, so it counts as failure.
                if (got > 0 &&
                    av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), got) < got)
                    got = -1;
                av_freep(&planes[0]);
                av_freep(&planes);
            }
            if (got < 0) return -1;
        }
        if (!encodeWhole(out, end)) return -1;
        return static_cast<long>(end ? bytes : frames * src_.blockAlign);
    }

  private:
    Encoder(CodecContext ctx, std::unique_ptr<SwrContext, SwrFree> swr,
            std::unique_ptr<AVAudioFifo, FifoFree> fifo, const PcmFormat& src,
            const AcmDriver& driver)
        : ctx_(std::move(ctx)),
          swr_(std::move(swr)),
          fifo_(std::move(fifo)),
          src_(src),
          frame_(av_frame_alloc()),
          packet_(av_packet_alloc()) {
        // The sizes come from the record of the opened encoder and not from the one the caller
        // asked with, so the estimates follow the blocks that are really written. It reads ctx_,
        // as the ctx parameter has already been moved from.
        const std::vector<BYTE> format = formatOfEncoder(driver, ctx_.get());
        WAVEFORMATEX f;
        std::memcpy(&f, format.data(), sizeof f);
        srcBytesPerSec_ = src.avgBytesPerSec;
        dstBytesPerSec_ = std::max<DWORD>(f.nAvgBytesPerSec, 1);
        srcBlock_ = src.blockAlign;
        // inputFor divides by the block size and maxOutputFor by the samples per block, so both
        // are kept at one or more; codecs without a fixed frame size report zero.
        dstBlock_ = std::max<WORD>(f.nBlockAlign, 1);
        srcRate_ = src.samplesPerSec;
        dstRate_ = f.nSamplesPerSec;
        dstBlockSamples_ = static_cast<DWORD>(std::max(ctx_->frame_size, 1));
    }

    // Encodes every whole frame the fifo holds; at the end the rest too, padded with silence
    // where the codec needs whole frames, and then what the encoder holds back.
    bool encodeWhole(std::vector<BYTE>& out, bool end) {
        // An encoder of this kind takes frames of any length, so nothing has to wait in the fifo
        // or be padded; 4096 merely limits one frame.
        const bool variable =
            (ctx_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || ctx_->frame_size == 0;
        const int frameSize = variable ? 4096 : ctx_->frame_size;
        for (;;) {
            const int have = av_audio_fifo_size(fifo_.get());
            // With frames of 1152 and 3000 samples waiting, two frames are encoded and 696 stay.
            // At the end those 696 go out in a third frame with 456 samples of silence behind
            // them.
            if (have == 0 || (have < frameSize && !(end || variable))) break;
            const int take = std::min(have, frameSize);
            frame_->nb_samples = variable ? take : frameSize;
            // av_frame_unref resets these fields after each pass, and av_frame_get_buffer needs
            // format, length and layout to size the buffer, so they are set again each time.
            frame_->format = ctx_->sample_fmt;
            frame_->sample_rate = ctx_->sample_rate;
            if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 ||
                av_frame_get_buffer(frame_.get(), 0) < 0)
                return false;
            // The whole frame is silenced before the read, so the part that the samples do not
            // cover is silence and not uninitialised memory.
            av_samples_set_silence(frame_->extended_data, 0, frame_->nb_samples,
                                   ctx_->ch_layout.nb_channels, ctx_->sample_fmt);
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->extended_data), take);
            // Timestamps count samples sent, padding included, so they rise without gaps.
            frame_->pts = pts_;
            pts_ += frame_->nb_samples;
            // Packets are collected after each frame; an encoder whose output is left waiting may
            // refuse the next one.
            const bool ok = avcodec_send_frame(ctx_.get(), frame_.get()) >= 0 && receive(out);
            av_frame_unref(frame_.get());
            if (!ok) return false;
        }
        // Only an encoder that holds frames back has anything to give at the end; once drained
        // it takes no more, and the stream is over.
        if (end && (ctx_->codec->capabilities & AV_CODEC_CAP_DELAY) && !drained_) {
            drained_ = true;
            if (avcodec_send_frame(ctx_.get(), nullptr) < 0 || !receive(out)) return false;
        }
        return true;
    }

    bool receive(std::vector<BYTE>& out) {
        for (;;) {
            const int r = avcodec_receive_packet(ctx_.get(), packet_.get());
            // Both codes are normal endings: the encoder wants more input, or it has been fully
            // drained.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            out.insert(out.end(), packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_.get());
        }
    }

    CodecContext ctx_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    PcmFormat src_;
    Frame frame_;
    Packet packet_;
    int64_t pts_ = 0;
    bool drained_ = false;
};

// The wave mapper's decoder: a Decoder fed block by block, its partial blocks kept.
class MapperDecoder final : public BlockConversion {
  public:
    explicit MapperDecoder(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
    // With 256-byte blocks, 600 bytes give two decoded blocks and leave 88 pending; the next 168
    // bytes complete the third. The end flag is never set, so a partial block simply waits. After
    // a failure the pending bytes are discarded, and decoding resumes with the next buffer.
    bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) override {
        pending_.insert(pending_.end(), in, in + bytes);
        const long taken = decoder_->convert(pending_.data(), pending_.size(), false, out);
        if (taken < 0) {
            pending_.clear();
            return false;
        }
        pending_.erase(pending_.begin(), pending_.begin() + taken);
        return true;
    }

  private:
    std::unique_ptr<Decoder> decoder_;
    std::vector<BYTE> pending_;
};

// The wave mapper's encoder: the caller's buffers take whole blocks of the format.
class MapperEncoder final : public BlockConversion {
  public:
    MapperEncoder(std::unique_ptr<Encoder> encoder, const WAVEFORMATEX* format,
                  const PcmFormat& source)
        : encoder_(std::move(encoder)),
          block_(format->nBlockAlign),
          blockSamples_(samplesPerBlock(format)),
          rate_(format->nSamplesPerSec),
          bytesPerSec_(std::max<DWORD>(format->nAvgBytesPerSec, 1)),
          source_(source) {}
    // The consumed count is not passed on, so the caller must supply whole source sample frames;
    // the rest of a split one would not be kept.
    bool convert(const BYTE* in, size_t bytes, std::vector<BYTE>& out) override {
        return encoder_->convert(in, bytes, false, out) >= 0;
    }
    // Tells how many source bytes to record for a buffer of the compressed format. For GSM, 200
    // bytes hold 3 blocks of 65, so 3 * 320 = 960 samples, or 1920 bytes of 16-bit mono. A buffer
    // smaller than one block gives 0. Mono A-law and mu-law also have one-byte blocks and take the
    // byte-rate branch.
    size_t inputFor(size_t outputBytes) const override {
        // Block codecs fill a buffer with whole blocks; MPEG audio by its byte rate.
        const uint64_t frames = block_ > 1 ? uint64_t(outputBytes / block_) * blockSamples_
                                           : uint64_t(outputBytes) * rate_ / bytesPerSec_;
        return static_cast<size_t>(frames * source_.blockAlign);
    }

  private:
    std::unique_ptr<Encoder> encoder_;
    DWORD block_, blockSamples_, rate_, bytesPerSec_;
    PcmFormat source_;
};

}  // namespace

// Depends on how libavcodec was built, since some encoders wrap external libraries. A driver can
// therefore decode a format it cannot encode.
bool AcmDriver::canEncode() const {
    return encoderName && avcodec_find_encoder_by_name(encoderName) != nullptr;
}

// Built once on first use, which C++ makes thread-safe, and kept until the program exits, so the
// pointers acmDriverFor returns stay valid. PCM has no entry because LinearConverter handles it.
const std::vector<AcmDriver>& acmDrivers() {
    static const std::vector<AcmDriver> drivers = {
        {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", AV_CODEC_ID_ADPCM_IMA_WAV, "adpcm_ima_wav"},
        {WAVE_FORMAT_ADPCM, "Microsoft ADPCM", AV_CODEC_ID_ADPCM_MS, "adpcm_ms"},
        {WAVE_FORMAT_ALAW, "CCITT A-Law", AV_CODEC_ID_PCM_ALAW, "pcm_alaw"},
        {WAVE_FORMAT_MULAW, "CCITT u-Law", AV_CODEC_ID_PCM_MULAW, "pcm_mulaw"},
        {WAVE_FORMAT_GSM610, "GSM 6.10", AV_CODEC_ID_GSM_MS, "libgsm_ms"},
        {WAVE_FORMAT_MPEG, "MPEG Layer-2", AV_CODEC_ID_MP2, "mp2"},
        {WAVE_FORMAT_MPEGLAYER3, "MPEG Layer-3", AV_CODEC_ID_MP3, "libmp3lame"},
    };
    return drivers;
}

const AcmDriver* acmDriverFor(WORD tag) {
    for (const AcmDriver& d : acmDrivers())
        if (d.tag == tag) return &d;
    return nullptr;
}

size_t formatRecordSize(const WAVEFORMATEX* format) {
    // cbSize is not read for PCM, whose record may end before that field.
    if (format->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
    return sizeof(WAVEFORMATEX) + format->cbSize;
}

std::unique_ptr<AcmConverter> AcmConverter::make(const WAVEFORMATEX* src, const WAVEFORMATEX* dst) {
    if (!src || !dst) return nullptr;
    PcmFormat srcLinear, dstLinear;
    // Whatever pcmFormatFrom rejects counts as not linear. A malformed PCM source therefore goes
    // to Decoder::make, which finds no driver for its tag and returns null.
    const bool srcIsLinear = pcmFormatFrom(src, srcLinear) == MMSYSERR_NOERROR;
    const bool dstIsLinear = pcmFormatFrom(dst, dstLinear) == MMSYSERR_NOERROR;
    if (srcIsLinear && dstIsLinear) {
        auto converter = SampleConverter::make(srcLinear, dstLinear);
        if (!converter) return nullptr;
        return std::make_unique<LinearConverter>(std::move(converter));
    }
    if (!srcIsLinear && dstIsLinear) {
        // A decoder gives the format's own rate; only the sample encoding and channels change.
        if (dst->nSamplesPerSec != src->nSamplesPerSec) return nullptr;
        return Decoder::make(src, dstLinear);
    }
    if (srcIsLinear && !dstIsLinear) {
        // The encoder path keeps the same rule: 44100 Hz PCM to 8000 Hz GSM needs a separate PCM
        // conversion first.
        if (dst->nSamplesPerSec != src->nSamplesPerSec) return nullptr;
        return Encoder::make(srcLinear, dst);
    }
    // Two compressed formats are not joined directly; the caller has to go through PCM with two
    // converters.
    return nullptr;
}

size_t AcmConverter::maxOutputFor(size_t srcBytes) const {
    // The source's samples: whole blocks and one a codec held back from the last call; MPEG
    // audio, whose frames vary in size, by twice its byte rate and two frames.
    const bool srcFrames = srcBlock_ == 1 && srcBlockSamples_ > 1;
    // For GSM, 130 bytes are 2 blocks, plus the held one 3, so 960 samples. For MPEG at 44100 Hz
    // and 16000 bytes per second, 1600 bytes are 4410 samples, doubled to 8820, plus 2304 for two
    // frames, 11124.
    const uint64_t srcSamples =
        srcFrames ? uint64_t(srcBytes) * srcRate_ / srcBytesPerSec_ * 2 + 2 * srcBlockSamples_
                  : ((srcBytes + srcBlock_ - 1) / srcBlock_ + 1) * uint64_t(srcBlockSamples_);
    // At the destination's rate, with room for what a resampler holds (its filter's delay).
    uint64_t dstSamples = (srcSamples * dstRate_ + srcRate_ - 1) / srcRate_;
    // A fiftieth of a second plus 64 samples: 946 at 44100 Hz.
    if (dstRate_ != srcRate_) dstSamples += dstRate_ / 50 + 64;
    // Whole destination blocks, one more for the samples a block encoder kept from earlier
    // calls and one for the silence that pads the last block at the end.
    const uint64_t dstBlocks = (dstSamples + dstBlockSamples_ - 1) / dstBlockSamples_ + 2;
    uint64_t bytes = dstBlocks * dstBlock_;
    if (dstBlock_ == 1 && dstBlockSamples_ > 1)
        bytes = (dstSamples + 2 * dstBlockSamples_) * dstBytesPerSec_ / dstRate_ * 2 + 4096;
    // acmStreamSize reports through a DWORD, so larger results are capped and do not wrap.
    return static_cast<size_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
}

// Each step rounds down, so the answer stays within the destination. For GSM decoded to 16-bit
// mono, 1000 bytes are 500 samples, which hold one block of 320: 65 source bytes. Room for less
// than one block gives 0.
size_t AcmConverter::inputFor(size_t dstBytes) const {
    const uint64_t dstSamples = uint64_t(dstBytes) / dstBlock_ * dstBlockSamples_;
    const uint64_t srcSamples = dstSamples * srcRate_ / dstRate_;
    const uint64_t blocks = srcSamples / srcBlockSamples_;
    return static_cast<size_t>(std::min<uint64_t>(blocks * srcBlock_, 0xFFFFFFFFu));
}

// A zero argument means that the caller leaves that property open. An empty result means that no
// format fits.
std::vector<BYTE> suggestFormat(const WAVEFORMATEX* src, WORD tag, WORD channels, DWORD rate,
                                WORD bits) {
    PcmFormat linear;
    const bool srcIsLinear = pcmFormatFrom(src, linear) == MMSYSERR_NOERROR;
    if (!srcIsLinear) {
        // A compressed source decodes to PCM at its own rate; 16 bits unless asked otherwise.
        if (!acmDriverFor(src->wFormatTag) || (tag && tag != WAVE_FORMAT_PCM)) return {};
        const PcmFormat f = linearFormat(channels ? channels : src->nChannels, src->nSamplesPerSec,
                                         bits ? bits : 16);
        // 24-bit is left out because the decoder has no sample format for it. The requested rate
        // is not used on this path, as decoding keeps the source's rate.
        if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 32) return {};
        const WAVEFORMATEXTENSIBLE out = waveFormatOf(f);
        const BYTE* p = reinterpret_cast<const BYTE*>(&out);
        // Copies just the part of the extensible record that cbSize declares, so a plain format
        // yields a plain, shorter record.
        return std::vector<BYTE>(p, p + sizeof(WAVEFORMATEX) + out.Format.cbSize);
    }
    if (tag == 0 || tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE ||
        tag == WAVE_FORMAT_IEEE_FLOAT) {
        // A float source stays float unless the PCM tag is asked for, which forces integer
        // samples.
        PcmFormat f = linearFormat(
            channels ? channels : linear.channels, rate ? rate : linear.samplesPerSec,
            bits ? bits : linear.bitsPerSample,
            tag == WAVE_FORMAT_IEEE_FLOAT || (tag != WAVE_FORMAT_PCM && linear.isFloat));
        const WAVEFORMATEXTENSIBLE out = waveFormatOf(f);
        const BYTE* p = reinterpret_cast<const BYTE*>(&out);
        return std::vector<BYTE>(p, p + sizeof(WAVEFORMATEX) + out.Format.cbSize);
    }
    const AcmDriver* driver = acmDriverFor(tag);
    if (!driver) return {};
    // Opens a real encoder with its default settings and describes what it would write, so a
    // format is suggested only if the encoder accepts these channels and this rate. The context is
    // released on return.
    CodecContext ctx = openEncoder(*driver, channels ? channels : linear.channels,
                                   rate ? rate : linear.samplesPerSec, nullptr);
    if (!ctx) return {};
    return formatOfEncoder(*driver, ctx.get());
}

// The record is checked first because MapperEncoder later divides by its block size. The source
// has the format's own channels and rate, so no resampling is needed. It is already filled in when
// Encoder::make fails, so the caller should go by the returned pointer.
std::unique_ptr<BlockConversion> makeCodecEncoder(const WAVEFORMATEX* format, PcmFormat& source) {
    if (!format || !acmDriverFor(format->wFormatTag) || !plausibleRecord(format)) return nullptr;
    source = linearFormat(format->nChannels, format->nSamplesPerSec, 16);
    auto encoder = Encoder::make(source, format);
    if (!encoder) return nullptr;
    return std::make_unique<MapperEncoder>(std::move(encoder), format, source);
}

// The decoding counterpart: decoded receives the 16-bit format, at the record's channels and rate,
// in which the converter will deliver its output.
std::unique_ptr<BlockConversion> makeCodecDecoder(const WAVEFORMATEX* format, PcmFormat& decoded) {
    if (!format || !acmDriverFor(format->wFormatTag) || !plausibleRecord(format)) return nullptr;
    decoded = linearFormat(format->nChannels, format->nSamplesPerSec, 16);
    auto decoder = Decoder::make(format, decoded);
    if (!decoder) return nullptr;
    return std::make_unique<MapperDecoder>(std::move(decoder));
}

}  // namespace host::audio
