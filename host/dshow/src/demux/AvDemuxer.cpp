#include "AvDemuxer.h"

#include <host/vfwmsgs.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include "ContainerSignature.h"
#include "MediaTypeMapping.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace host::demux {
namespace {

constexpr AVRational kReferenceTimeBase{1, 10'000'000};
constexpr int kIoBufferSize = 32 * 1024;
// Damaged packets skipped in a row before reading gives up, as long as the file moves on.
constexpr int kMaxSkippedDamage = 64;
// Packets read after a seek while looking for the key frame it should land on.
constexpr int kMaxSeekScan = 4096;
constexpr int kMaxSeekRetries = 10;

int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// A container that names other files (playlists, references to external media) would make the
// demuxer open them; the demuxer reads only the bytes it was given.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

StreamDescription describe(const AVFormatContext* context, const AVStream* st) {
    const AVCodecParameters* p = st->codecpar;
    StreamDescription s;
    s.sourceIndex = st->index;
    s.kind = p->codec_type == AVMEDIA_TYPE_VIDEO   ? StreamKind::Video
             : p->codec_type == AVMEDIA_TYPE_AUDIO ? StreamKind::Audio
                                                   : StreamKind::Other;
    s.codec = p->codec_id;
    s.codecTag = p->codec_tag;
    s.profile = p->profile;
    s.level = p->level;
    s.bitRate = p->bit_rate;
    if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
        s.duration = av_rescale_q(st->duration, st->time_base, kReferenceTimeBase);
    if (p->extradata && p->extradata_size > 0)
        s.extradata.assign(p->extradata, p->extradata + p->extradata_size);
    s.width = p->width;
    s.height = p->height;
    s.bitsPerCodedSample = p->bits_per_coded_sample;
    s.bitsPerRawSample = p->bits_per_raw_sample;
    if (s.kind == StreamKind::Video) s.pixelFormat = static_cast<AVPixelFormat>(p->format);
    if (s.kind == StreamKind::Audio) s.sampleFormat = static_cast<AVSampleFormat>(p->format);
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                               : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        s.frameRateNum = rate.num;
        s.frameRateDen = rate.den;
    }
    if (p->sample_aspect_ratio.num > 0 && p->sample_aspect_ratio.den > 0) {
        s.aspectNum = p->sample_aspect_ratio.num;
        s.aspectDen = p->sample_aspect_ratio.den;
    }
    // AVI files store uncompressed pictures as device-independent bitmaps, last row first.
    s.bottomUp = p->codec_id == AV_CODEC_ID_RAWVIDEO && context->iformat &&
                 std::string_view(context->iformat->name) == "avi";
    s.sampleRate = p->sample_rate;
    s.channels = p->ch_layout.nb_channels;
    if (p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) s.channelMask = p->ch_layout.u.mask;
    s.blockAlign = p->block_align;
    return s;
}

}  // namespace

// The custom I/O context: libavformat's reads and seeks go to the byte source.
struct AvDemuxer::Io {
    ByteSource* source = nullptr;
    int64_t position = 0;
    int64_t length = 0;
    HRESULT error = S_OK;  // the source's first failure
    bool hitEnd = false;   // libavformat asked for bytes past the end
    AVIOContext* avio = nullptr;

    ~Io() {
        if (avio) av_free(avio->buffer);
        avio_context_free(&avio);
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* io = static_cast<Io*>(opaque);
        if (size <= 0) return 0;
        if (io->position >= io->length) {
            io->hitEnd = true;
            return AVERROR_EOF;
        }
        int n = static_cast<int>(std::min<int64_t>(size, io->length - io->position));
        HRESULT hr = io->source->read(io->position, n, buffer);
        if (FAILED(hr)) {
            if (SUCCEEDED(io->error)) io->error = hr;
            return AVERROR(EIO);
        }
        io->position += n;
        return n;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* io = static_cast<Io*>(opaque);
        whence &= ~AVSEEK_FORCE;
        int64_t target = 0;
        switch (whence) {
            case AVSEEK_SIZE:
                return io->length;
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = saturatingAdd(io->position, offset);
                break;
            case SEEK_END:
                target = saturatingAdd(io->length, offset);
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (target < 0) return AVERROR(EINVAL);
        // Past the end is allowed (reads there end the file). A container that goes to the end
        // while opening and still lacks its headers has lost its end.
        if (target >= io->length) io->hitEnd = true;
        io->position = target;
        return target;
    }
};

DemuxPacket::DemuxPacket() : packet_(av_packet_alloc()) {}

DemuxPacket::~DemuxPacket() {
    av_packet_free(&packet_);
}

DemuxPacket::DemuxPacket(DemuxPacket&& other) noexcept
    : stream(other.stream),
      hasStart(other.hasStart),
      hasStop(other.hasStop),
      start(other.start),
      stop(other.stop),
      keyFrame(other.keyFrame),
      discontinuity(other.discontinuity),
      packet_(other.packet_) {
    other.packet_ = nullptr;
}

DemuxPacket& DemuxPacket::operator=(DemuxPacket&& other) noexcept {
    if (this != &other) {
        av_packet_free(&packet_);
        stream = other.stream;
        hasStart = other.hasStart;
        hasStop = other.hasStop;
        start = other.start;
        stop = other.stop;
        keyFrame = other.keyFrame;
        discontinuity = other.discontinuity;
        packet_ = other.packet_;
        other.packet_ = nullptr;
    }
    return *this;
}

const BYTE* DemuxPacket::data() const {
    return packet_ ? packet_->data : nullptr;
}

LONG DemuxPacket::size() const {
    return packet_ ? packet_->size : 0;
}

AvDemuxer::AvDemuxer() = default;

AvDemuxer::~AvDemuxer() {
    close();
}

void AvDemuxer::close() {
    pending_.clear();
    if (context_) avformat_close_input(&context_);
    io_.reset();
    streams_.clear();
    streamOf_.clear();
    continuing_.clear();
    startTime_ = 0;
    duration_ = 0;
    reference_ = -1;
}

const char* AvDemuxer::formatName() const {
    return context_ && context_->iformat ? context_->iformat->name : "";
}

HRESULT AvDemuxer::open(ByteSource* source, const DemuxLimits& limits) {
    if (!source) return E_POINTER;
    if (context_) return E_UNEXPECTED;
    LONGLONG length = source->length();
    if (length < 0) return E_FAIL;
    if (length == 0) return VFW_E_FILE_TOO_SHORT;

    auto io = std::make_unique<Io>();
    io->source = source;
    io->length = length;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_OUTOFMEMORY;
    io->avio =
        avio_alloc_context(buffer, kIoBufferSize, 0, io.get(), &Io::read, nullptr, &Io::seek);
    if (!io->avio) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }

    // By content only: no file name is given, so no extension can decide. The common
    // containers are told by their signature; the rest by libavformat's probe.
    const AVInputFormat* format = nullptr;
    int64_t probeBytes = std::clamp<int64_t>(limits.probeBytes, 4096, 1 << 30);
    uint8_t head[kSignatureBytes];
    const LONG headBytes = static_cast<LONG>(std::min<int64_t>(length, sizeof head));
    HRESULT headRead = source->read(0, headBytes, head);
    if (FAILED(headRead) && headRead != VFW_E_FILE_TOO_SHORT) return headRead;
    if (SUCCEEDED(headRead)) {
        if (const char* name = containerBySignature(head, static_cast<size_t>(headBytes)))
            format = av_find_input_format(name);
    }
    if (!format) {
        int r = av_probe_input_buffer2(io->avio, &format, "", nullptr, 0,
                                       static_cast<unsigned>(probeBytes));
        if (FAILED(io->error)) return io->error;
        if (r < 0 || !format)
            return r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_INVALID_FILE_FORMAT;
    }
    int r = 0;

    AVFormatContext* context = avformat_alloc_context();
    if (!context) return E_OUTOFMEMORY;
    context->pb = io->avio;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->probesize = probeBytes;
    context->max_analyze_duration = std::max<int64_t>(limits.analyzeTime, 0);
    context->io_open = &refuseNestedOpen;
    io->hitEnd = false;
    r = avformat_open_input(&context, "", format, nullptr);  // frees the context on failure
    if (r < 0) {
        if (FAILED(io->error)) return io->error;
        if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
        // The container read up to the end of the bytes and still lacks its headers (or its
        // index): the file was cut short, not damaged.
        bool shortFile = io->hitEnd || avio_tell(io->avio) >= io->length;
        return shortFile ? VFW_E_FILE_TOO_SHORT : VFW_E_INVALID_FILE_FORMAT;
    }
    context_ = context;
    io_ = std::move(io);

    r = avformat_find_stream_info(context_, nullptr);
    // Stream information is best effort: the headers already read may be enough.
    if (FAILED(io_->error)) {
        HRESULT hr = io_->error;
        close();
        return hr;
    }
    if (r < 0 && context_->nb_streams == 0) {
        bool shortFile = io_->hitEnd;
        close();
        return shortFile ? VFW_E_FILE_TOO_SHORT : VFW_E_INVALID_FILE_FORMAT;
    }

    streamOf_.assign(context_->nb_streams, -1);
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        AVStream* st = context_->streams[i];
        StreamDescription description = describe(context_, st);
        AM_MEDIA_TYPE type{};
        // A cover picture is one still image, not a video stream.
        bool usable = !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                      SUCCEEDED(mediaTypeFor(description, &type));
        freeMediaType(&type);
        if (!usable) {
            st->discard = AVDISCARD_ALL;
            continue;
        }
        streamOf_[i] = static_cast<int>(streams_.size());
        if (reference_ < 0 && description.kind == StreamKind::Video)
            reference_ = static_cast<int>(streams_.size());
        duration_ = std::max(duration_, description.duration);
        streams_.push_back(std::move(description));
    }
    if (streams_.empty()) {
        // No stream at all in a container read to its end: the headers that declare them
        // were cut off.
        bool shortFile =
            context_->nb_streams == 0 && (io_->hitEnd || avio_tell(io_->avio) >= io_->length);
        close();
        return shortFile ? VFW_E_FILE_TOO_SHORT : VFW_E_UNSUPPORTED_STREAM;
    }
    continuing_.assign(streams_.size(), false);
    startTime_ = context_->start_time != AV_NOPTS_VALUE ? context_->start_time : 0;
    if (context_->duration > 0)
        duration_ = std::max(duration_,
                             av_rescale_q(context_->duration, AV_TIME_BASE_Q, kReferenceTimeBase));
    // Opening may look at the end (for the duration); reading starts afresh.
    io_->hitEnd = false;
    return S_OK;
}

HRESULT AvDemuxer::mapReadError(int err) const {
    if (FAILED(io_->error)) return io_->error;
    if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    // The end of the bytes ends the streams, whether the last packet was whole or not.
    if (err == AVERROR_EOF || io_->hitEnd || avio_feof(context_->pb)) return S_FALSE;
    return VFW_E_INVALID_FILE_FORMAT;
}

HRESULT AvDemuxer::readRaw(DemuxPacket& packet) {
    if (!packet.packet_) packet.packet_ = av_packet_alloc();  // a packet moved from
    if (!packet.packet_) return E_OUTOFMEMORY;
    int skipped = 0;
    int64_t lastFailure = -1;
    for (;;) {
        av_packet_unref(packet.packet_);
        int r = av_read_frame(context_, packet.packet_);
        if (r < 0) {
            HRESULT hr = mapReadError(r);
            // Damage in the middle of a file loses the damaged packet, not the rest of the file,
            // as long as each attempt moves further into it.
            int64_t at = avio_tell(context_->pb);
            if (hr == VFW_E_INVALID_FILE_FORMAT && r != AVERROR_EOF && at > lastFailure &&
                ++skipped <= kMaxSkippedDamage) {
                lastFailure = at;
                continue;
            }
            return hr;
        }
        AVPacket* p = packet.packet_;
        if (p->stream_index < 0 || static_cast<unsigned>(p->stream_index) >= streamOf_.size())
            continue;  // a stream that appeared after opening
        int index = streamOf_[p->stream_index];
        if (index < 0) continue;
        const AVStream* st = context_->streams[p->stream_index];
        packet.stream = index;
        packet.keyFrame = (p->flags & AV_PKT_FLAG_KEY) != 0;
        packet.discontinuity = false;
        int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        packet.hasStart = ts != AV_NOPTS_VALUE && st->time_base.num > 0 && st->time_base.den > 0;
        packet.hasStop = false;
        if (packet.hasStart) {
            REFERENCE_TIME origin = av_rescale_q(startTime_, AV_TIME_BASE_Q, kReferenceTimeBase);
            packet.start =
                saturatingSub(av_rescale_q(ts, st->time_base, kReferenceTimeBase), origin);
            if (p->duration > 0) {
                packet.hasStop = true;
                packet.stop = saturatingAdd(
                    packet.start, av_rescale_q(p->duration, st->time_base, kReferenceTimeBase));
            }
        }
        return S_OK;
    }
}

HRESULT AvDemuxer::readPacket(DemuxPacket& packet) {
    if (!context_) return E_UNEXPECTED;
    if (!pending_.empty()) {
        packet = std::move(pending_.front());
        pending_.pop_front();
    } else {
        HRESULT hr = readRaw(packet);
        if (hr != S_OK) return hr;
    }
    if (!continuing_[packet.stream]) {
        continuing_[packet.stream] = true;
        packet.discontinuity = true;
    }
    return S_OK;
}

bool AvDemuxer::seekTo(REFERENCE_TIME target) {
    io_->hitEnd = false;
    // In the reference stream's own time base, rounded down: rounding to the nearest unit could
    // move the target past the frame it falls in.
    int index = streams_[std::max(reference_, 0)].sourceIndex;
    AVRational base = context_->streams[index]->time_base;
    int64_t origin = av_rescale_q_rnd(startTime_, AV_TIME_BASE_Q, base, AV_ROUND_DOWN);
    int64_t ts =
        saturatingAdd(origin, av_rescale_q_rnd(target, kReferenceTimeBase, base, AV_ROUND_DOWN));
    if (avformat_seek_file(context_, index, std::numeric_limits<int64_t>::min(), ts, ts, 0) >= 0)
        return true;
    if (av_seek_frame(context_, index, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    // Containers without any index or timestamps to search: from the start is always right.
    if (target == 0) return av_seek_frame(context_, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    return false;
}

HRESULT AvDemuxer::findKeyFrame(REFERENCE_TIME time, bool& found, bool& tooLate) {
    found = false;
    tooLate = false;
    for (int n = 0; n < kMaxSeekScan; ++n) {
        DemuxPacket packet;
        HRESULT hr = readRaw(packet);
        if (hr == S_FALSE) return S_OK;
        if (FAILED(hr)) return hr;
        if (packet.stream != reference_) {
            pending_.push_back(std::move(packet));
            continue;
        }
        if (!packet.keyFrame) continue;  // nothing decodes from here before the key frame
        tooLate = packet.hasStart && packet.start > time;
        found = !tooLate;
        pending_.push_back(std::move(packet));
        return S_OK;
    }
    return S_OK;
}

HRESULT AvDemuxer::seekToFirstKeyFrame(REFERENCE_TIME time) {
    // A search through timestamps (transport and program streams) can land past the first key
    // frame even when asked for the start; reading from the first byte finds it. Containers
    // whose reading depends on where it starts may find a later one from there: then the
    // container's own seek to the start stands.
    REFERENCE_TIME landed = pending_.empty() ? 0 : pending_.back().start;
    bool found = false;
    bool tooLate = false;
    pending_.clear();
    io_->hitEnd = false;
    if (av_seek_frame(context_, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
        HRESULT hr = findKeyFrame(time, found, tooLate);
        if (FAILED(hr)) return hr;
        if (!pending_.empty() && pending_.back().stream == reference_ &&
            pending_.back().start < landed)
            return S_OK;
    }
    pending_.clear();
    if (!seekTo(0)) return E_FAIL;
    return findKeyFrame(time, found, tooLate);
}

HRESULT AvDemuxer::seek(REFERENCE_TIME time) {
    if (!context_) return E_UNEXPECTED;
    time = std::max<REFERENCE_TIME>(time, 0);
    REFERENCE_TIME target = time;
    REFERENCE_TIME step = 10'000'000;
    for (int attempt = 0; attempt < kMaxSeekRetries; ++attempt) {
        pending_.clear();
        std::fill(continuing_.begin(), continuing_.end(), false);
        if (!seekTo(target)) {
            if (target == 0) return E_FAIL;
            target = 0;
            continue;
        }
        if (reference_ < 0) return S_OK;  // audio: every packet starts a frame
        bool found = false;
        bool tooLate = false;
        HRESULT hr = findKeyFrame(time, found, tooLate);
        if (FAILED(hr)) return hr;
        // Landing after the time asked for means the container's index (or a search through
        // timestamps) went past the key frame before it: go back further. From the first byte,
        // the first key frame is the answer.
        if (!tooLate) return S_OK;
        if (target == 0) return seekToFirstKeyFrame(time);
        target = std::max<REFERENCE_TIME>(0, target - step);
        step *= 2;
    }
    return S_OK;
}

}  // namespace host::demux
