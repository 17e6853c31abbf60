/*
 * Turns a DirectShow media type into a CodecSetup and opens a libavcodec decoder from it. The
 * video and audio paths both check the format block's size before reading each variable part, map
 * its subtype, tag or compression code to a codec id, and copy the setup bytes that the decoder
 * needs. Uncompressed formats are refused, because converters handle them. A setup is handed back
 * only when libavcodec has a decoder for it, and openDecoder then copies its fields into a new
 * context that the caller owns.
 */
#include "codec/CodecSetup.h"

#include "codec/DibFormats.h"

#include <host/amvideo.h>
#include <host/dvdmedia.h>
#include <host/mmreg.h>
#include <host/uuids.h>

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace host::codec {
namespace {

// Packs the first character into the lowest byte, the order biCompression uses: 'Y', 'U', 'Y', '2'
// gives 0x32595559. The casts through uint8_t keep a negative char from spreading its sign bits
// over the other bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Upper-cases the four bytes one by one and leaves everything but a to z alone, so 'avc1' and
// 'AVC1' compare equal and numeric codes pass unchanged. It does not depend on the locale.
uint32_t upper(uint32_t code) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = static_cast<uint8_t>(code >> (8 * i));
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        out |= static_cast<uint32_t>(c) << (8 * i);
    }
    return out;
}

// Sizes beyond these come only from damaged headers.
constexpr int kMaxSide = 32768;
// Bounds what a header can make this code copy, and keeps the size well inside the int that
// extradata_size holds.
constexpr size_t kMaxExtradata = 16u << 20;

// av_codec_get_id takes a list of tables that ends with a null pointer, hence the two-entry array.
// An unknown tag gives AV_CODEC_ID_NONE.
AVCodecID riffCodec(const AVCodecTag* table, uint32_t tag) {
    const AVCodecTag* tables[] = {table, nullptr};
    return av_codec_get_id(tables, tag);
}

bool hasDecoder(AVCodecID codec) {
    return codec != AV_CODEC_ID_NONE && avcodec_find_decoder(codec) != nullptr;
}

// The bitmap header of a video format block, with the bytes of the block after it.
const BITMAPINFOHEADER* bitmapOf(const AM_MEDIA_TYPE* type, size_t* rest) {
    // The bitmap header sits deeper in the VIDEOINFOHEADER2 family than in the VIDEOINFOHEADER
    // one, and the MPEG-1 and MPEG-2 blocks begin with those same headers. So the format type
    // alone decides the offset.
    size_t offset = 0;
    if (IsEqualGUID(type->formattype, FORMAT_VideoInfo) ||
        IsEqualGUID(type->formattype, FORMAT_MPEGVideo))
        offset = offsetof(VIDEOINFOHEADER, bmiHeader);
    else if (IsEqualGUID(type->formattype, FORMAT_VideoInfo2) ||
             IsEqualGUID(type->formattype, FORMAT_MPEG2Video))
        offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
    else
        return nullptr;
    // Success promises that the whole fixed header is present, which frameTimeOf relies on when it
    // reads the block without a check of its own. It also keeps the subtraction for rest from
    // wrapping.
    if (!type->pbFormat || type->cbFormat < offset + sizeof(BITMAPINFOHEADER)) return nullptr;
    *rest = type->cbFormat - offset - sizeof(BITMAPINFOHEADER);
    return reinterpret_cast<const BITMAPINFOHEADER*>(type->pbFormat + offset);
}

REFERENCE_TIME frameTimeOf(const AM_MEDIA_TYPE* type) {
    // AvgTimePerFrame sits at the same place in both headers.
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    return usableFrameTime(info->AvgTimePerFrame);
}

// An 'avcC' record from the parameter sets of an AVC1 format block (each after a two-byte
// big-endian length), so that libavcodec reads length-prefixed packets.
bool avcRecord(const uint8_t* sets, size_t size, DWORD nalSize, std::vector<uint8_t>& out) {
    // Each pair holds the offset of a set's length prefix and the set's size including that
    // prefix. The avcC record stores the same two-byte big-endian lengths, so prefix and data can
    // be copied in one piece.
    std::vector<std::pair<size_t, size_t>> sps, pps;
    for (size_t at = 0; at + 2 <= size;) {
        size_t len = static_cast<size_t>(sets[at]) << 8 | sets[at + 1];
        if (len == 0) break;  // the block's padding to whole DWORDs
        // A length that runs past the block makes the whole record invalid. The test subtracts
        // from size, which cannot wrap here because the loop condition guarantees at + 2 <= size.
        if (size - at - 2 < len) return false;
        // The low five bits of a NAL unit's first byte are its type: 7 is a sequence parameter
        // set, 8 a picture parameter set. Units of other types are skipped.
        int kind = sets[at + 2] & 0x1F;
        if (kind == 7) sps.push_back({at, len + 2});
        if (kind == 8) pps.push_back({at, len + 2});
        at += 2 + len;
    }
    // The record counts sequence sets in five bits and picture sets in eight, hence the limits of
    // 31 and 255. At least one sequence set is needed because the record's header is filled from
    // it.
    if (sps.empty() || sps.size() > 31 || pps.size() > 255) return false;
    const uint8_t* first = sets + sps[0].first + 2;
    // The two prefix bytes plus four of data: first[1] to first[3], the profile, compatibility and
    // level bytes, must exist.
    if (sps[0].second < 6) return false;
    // Packets may carry lengths of 1, 2 or 4 bytes; any other value is taken as 4.
    if (nalSize < 1 || nalSize > 4 || nalSize == 3) nalSize = 4;
    // The fifth byte holds the length size minus one under six set bits, the sixth the sequence
    // set count under three. Four-byte lengths and one set give 0xFF and 0xE1.
    out = {1,
           first[1],
           first[2],
           first[3],
           static_cast<uint8_t>(0xFC | (nalSize - 1)),
           static_cast<uint8_t>(0xE0 | sps.size())};
    for (auto& [at, len] : sps) out.insert(out.end(), sets + at, sets + at + len);
    out.push_back(static_cast<uint8_t>(pps.size()));
    for (auto& [at, len] : pps) out.insert(out.end(), sets + at, sets + at + len);
    return true;
}

}  // namespace

// Works in a local setup and moves it out at the very end, so the caller's object is untouched
// when the result is false. The format type picks the branch: the MPEG blocks carry a sequence
// header of stated length, the others are identified by biCompression.
bool videoSetupFor(const AM_MEDIA_TYPE* type, CodecSetup* setup) {
    if (!type || !setup || !IsEqualGUID(type->majortype, MEDIATYPE_Video)) return false;
    // Uncompressed layouts (RGB, packed and planar YUV) are the colour converter's.
    DibPicture uncompressed;
    if (dibPictureOf(type, &uncompressed)) return false;
    size_t rest = 0;
    const BITMAPINFOHEADER* bmi = bitmapOf(type, &rest);
    if (!bmi) return false;
    CodecSetup s;
    s.width = bmi->biWidth;
    // A negative height only says that rows run top-down; the decoder needs the size alone.
    s.height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    if (s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide) return false;
    s.bitsPerCodedSample = bmi->biBitCount;
    s.frameTime = frameTimeOf(type);
    const uint8_t* after = reinterpret_cast<const uint8_t*>(bmi + 1);

    if (IsEqualGUID(type->formattype, FORMAT_MPEGVideo)) {
        const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(type->pbFormat);
        // bitmapOf checked only as far as the bitmap header. This makes cbSequenceHeader readable
        // before it is compared with the bytes that really follow.
        if (type->cbFormat < offsetof(MPEG1VIDEOINFO, bSequenceHeader)) return false;
        size_t have = type->cbFormat - offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        if (info->cbSequenceHeader > have) return false;
        s.codec = AV_CODEC_ID_MPEG1VIDEO;
        s.extradata.assign(info->bSequenceHeader, info->bSequenceHeader + info->cbSequenceHeader);
    } else if (IsEqualGUID(type->formattype, FORMAT_MPEG2Video)) {
        const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(type->pbFormat);
        if (type->cbFormat < offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) return false;
        size_t have = type->cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        if (info->cbSequenceHeader > have) return false;
        const auto* sets = reinterpret_cast<const uint8_t*>(info->dwSequenceHeader);
        if (IsEqualGUID(type->subtype, MEDIASUBTYPE_MPEG2_VIDEO)) {
            s.codec = AV_CODEC_ID_MPEG2VIDEO;
            s.extradata.assign(sets, sets + info->cbSequenceHeader);
        } else if (IsEqualGUID(type->subtype, MEDIASUBTYPE_AVC1)) {
            s.codec = AV_CODEC_ID_H264;
            // For AVC1, dwFlags carries the size of the length prefix in front of each NAL unit,
            // and the block holds bare parameter sets that must be rebuilt into a record. The H264
            // subtype below passes its bytes on as they are.
            if (!avcRecord(sets, info->cbSequenceHeader, info->dwFlags, s.extradata)) return false;
        } else if (IsEqualGUID(type->subtype, MEDIASUBTYPE_H264)) {
            s.codec = AV_CODEC_ID_H264;
            s.extradata.assign(sets, sets + info->cbSequenceHeader);
        } else {
            return false;
        }
    } else {
        // Uncompressed pictures are the colour converter's.
        if (bmi->biCompression == BI_RGB || bmi->biCompression == BI_BITFIELDS) return false;
        uint32_t tag = bmi->biCompression;
        // The code is kept in its original case for the decoder; the upper-cased copy serves only
        // to find the codec.
        s.codecTag = tag;
        uint32_t up = upper(tag);
        if (up == fourcc('A', 'V', 'C', '1') || up == fourcc('H', '2', '6', '4') ||
            up == fourcc('X', '2', '6', '4')) {
            s.codec = AV_CODEC_ID_H264;
        } else if (up == fourcc('H', 'E', 'V', 'C') || up == fourcc('H', '2', '6', '5') ||
                   up == fourcc('H', 'V', 'C', '1') || up == fourcc('H', 'E', 'V', '1')) {
            s.codec = AV_CODEC_ID_HEVC;
        } else if (up == fourcc('M', 'P', '4', 'V')) {
            s.codec = AV_CODEC_ID_MPEG4;
        } else {
            // The tag is looked up as written first, then in upper case, and only then among the
            // QuickTime codes, so a RIFF meaning wins when both tables know a code.
            s.codec = riffCodec(avformat_get_riff_video_tags(), tag);
            if (s.codec == AV_CODEC_ID_NONE)
                s.codec = riffCodec(avformat_get_riff_video_tags(), up);
            // QuickTime's codes (ProRes, DNxHD, ...) come from MP4 and MOV files as they are.
            if (s.codec == AV_CODEC_ID_NONE)
                s.codec = riffCodec(avformat_get_mov_video_tags(), tag);
        }
        // Codec setup bytes follow the 40-byte header inside biSize; a colour table follows
        // biSize.
        size_t declared =
            bmi->biSize > sizeof(BITMAPINFOHEADER) ? bmi->biSize - sizeof(BITMAPINFOHEADER) : 0;
        // Must come before the copy, and it also keeps rest - declared below from wrapping.
        if (declared > rest || declared > kMaxExtradata) return false;
        s.extradata.assign(after, after + declared);
        if (bmi->biBitCount > 0 && bmi->biBitCount <= 8) {
            // A zero biClrUsed means the full table for the depth: 4 bits give 16 colours, or 64
            // bytes. The cap of 256 colours keeps the copy within AVPALETTE_SIZE, and a table cut
            // short by the end of the block leaves the remaining entries zero.
            size_t colours = bmi->biClrUsed ? bmi->biClrUsed : (1u << bmi->biBitCount);
            if (colours > 256) colours = 256;
            size_t bytes = std::min(colours * 4, rest - declared);
            s.palette.assign(AVPALETTE_SIZE, 0);
            std::memcpy(s.palette.data(), after + declared, bytes);
        }
    }
    // The size test matters for the MPEG branches, which have not compared their sequence header
    // with the limit.
    if (s.extradata.size() > kMaxExtradata || !hasDecoder(s.codec)) return false;
    *setup = std::move(s);
    return true;
}

// Accepts the older, shorter wave headers too: a field beyond the basic WAVEFORMAT is read only
// when cbFormat covers it. As with video, the caller's setup changes only on success.
bool audioSetupFor(const AM_MEDIA_TYPE* type, CodecSetup* setup) {
    if (!type || !setup || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(WAVEFORMAT))
        return false;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    CodecSetup s;
    // A rate too large for int turns negative in the cast and is refused by the range check below.
    s.sampleRate = static_cast<int>(wf->nSamplesPerSec);
    s.channels = wf->nChannels;
    s.blockAlign = wf->nBlockAlign;
    // Widened before the multiplication, so a large byte rate cannot overflow: 16000 bytes a
    // second become 128000 bits.
    s.bitRate = static_cast<int64_t>(wf->nAvgBytesPerSec) * 8;
    s.bitsPerCodedSample = type->cbFormat >= sizeof(PCMWAVEFORMAT) ? wf->wBitsPerSample : 0;
    if (s.sampleRate <= 0 || s.sampleRate > 1'536'000 || s.channels <= 0 || s.channels > 64)
        return false;
    // Stays 0 for a block too short to hold cbSize, so no setup bytes are taken from it.
    size_t extra = 0;
    if (type->cbFormat >= sizeof(WAVEFORMATEX)) {
        extra = wf->cbSize;
        if (extra > type->cbFormat - sizeof(WAVEFORMATEX)) return false;
    }
    const uint8_t* after = type->pbFormat + sizeof(WAVEFORMATEX);
    WORD tag = wf->wFormatTag;
    bool setupBytes = true;  // the bytes after the header are the decoder's setup
    switch (tag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
        case WAVE_FORMAT_EXTENSIBLE:
            // Uncompressed samples are the sample converter's.
            return false;
        case 0x00FF:
            s.codec = AV_CODEC_ID_AAC;
            break;
        case 0x1610:  // frames with their ADTS headers
            s.codec = AV_CODEC_ID_AAC;
            // ADTS frames each carry their own configuration, so trailing header bytes are not
            // passed on as setup.
            setupBytes = false;
            break;
        case 0x2000:
            s.codec = AV_CODEC_ID_AC3;
            break;
        case 0x566F:
            s.codec = AV_CODEC_ID_VORBIS;
            break;
        case 0x704F:
            s.codec = AV_CODEC_ID_OPUS;
            break;
        case 0xF1AC:
            s.codec = AV_CODEC_ID_FLAC;
            break;
        case 0x6C61:  // the demultiplexer's tag for Apple Lossless
            s.codec = AV_CODEC_ID_ALAC;
            break;
        case WAVE_FORMAT_MPEGLAYER3:
            s.codec = AV_CODEC_ID_MP3;
            // The bytes after an MP3 wave header describe the stream for wave drivers; the decoder
            // reads what it needs from the frame headers.
            setupBytes = false;
            break;
        case WAVE_FORMAT_MPEG: {
            // The layer is the first field after the header.
            WORD layer = 2;
            if (extra >= 2) std::memcpy(&layer, after, 2);
            s.codec = layer == 1 ? AV_CODEC_ID_MP1 : layer == 3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
            setupBytes = false;
            break;
        }
        default:
            s.codec = riffCodec(avformat_get_riff_audio_tags(), tag);
            break;
    }
    // The AC-3 subtype overrides whatever codec the tag gave, but not the uncompressed tags, which
    // have already returned.
    if (IsEqualGUID(type->subtype, MEDIASUBTYPE_DOLBY_AC3)) s.codec = AV_CODEC_ID_AC3;
    if (setupBytes) s.extradata.assign(after, after + extra);
    if (!hasDecoder(s.codec)) return false;
    *setup = std::move(s);
    return true;
}

// The caller frees the returned context with avcodec_free_context. The setup's frameTime and
// palette are not applied here.
AVCodecContext* openDecoder(const CodecSetup& setup) {
    const AVCodec* decoder = avcodec_find_decoder(setup.codec);
    if (!decoder) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context) return nullptr;
    context->codec_tag = setup.codecTag;
    // Packet times are in DirectShow's 100 ns units, so reference times can be used without
    // scaling.
    context->pkt_timebase = AVRational{1, 10'000'000};
    context->bits_per_coded_sample = setup.bitsPerCodedSample;
    // Zero marks the half of the setup that does not apply, so an audio setup leaves the picture
    // size alone and a video setup leaves the sound fields alone.
    if (setup.width > 0) {
        context->width = setup.width;
        context->height = setup.height;
    }
    if (setup.sampleRate > 0) {
        context->sample_rate = setup.sampleRate;
        // The setup holds only a channel count, so the speaker order is libavutil's default for
        // that count.
        av_channel_layout_default(&context->ch_layout, setup.channels);
        context->block_align = setup.blockAlign;
        context->bit_rate = setup.bitRate;
    }
    if (!setup.extradata.empty()) {
        // libavcodec may read past the end of extradata, so the buffer carries zeroed padding that
        // extradata_size does not count. It must come from the av_malloc family because the
        // context frees it.
        context->extradata = static_cast<uint8_t*>(
            av_mallocz(setup.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            avcodec_free_context(&context);
            return nullptr;
        }
        std::memcpy(context->extradata, setup.extradata.data(), setup.extradata.size());
        context->extradata_size = static_cast<int>(setup.extradata.size());
    }
    // Slices in parallel add no delay, unlike frames in parallel: pictures come out as soon as
    // a single-threaded decoder would give them.
    context->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose the number of threads.
    context->thread_count = 0;
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        // Frees the extradata along with the context.
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

}  // namespace host::codec
