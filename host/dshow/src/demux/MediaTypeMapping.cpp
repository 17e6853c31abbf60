/*
 * Turns a stream description into the DirectShow media type that a decoder is offered.
 * mediaTypeFor clears the result, hands it to videoType or audioType by the kind of stream, and
 * undoes a half-filled result when they fail. Both pick a subtype and a format structure from the
 * codec, get a zeroed block from allocFormat, and copy the codec's setup bytes into or behind the
 * structure. The format block belongs to the media type from the moment it is allocated, so
 * freeMediaType is the one place that releases it.
 */
#include "MediaTypeMapping.h"

#include <host/amvideo.h>
#include <host/dvdmedia.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

namespace host::demux {
namespace {

// The first character lands in the lowest byte, the order in which the code lies in a
// little-endian file. Each char goes through uint8_t first, so that a negative one cannot spread
// sign bits over the others.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// av_codec_get_tag walks a list of tables that must end in null, hence the two-entry array. The
// result is 0 when the table has no tag for the codec.
unsigned riffTag(const AVCodecTag* table, AVCodecID codec) {
    const AVCodecTag* tables[] = {table, nullptr};
    return av_codec_get_tag(tables, codec);
}

// The subtype built from a four-character code or a wave format tag.
GUID fourccGuid(uint32_t code) {
    // Subtypes made from a code share every field but Data1 with the PCM subtype, so only that one
    // is replaced: 'XVID' gives Data1 = 0x44495658.
    GUID g = MEDIASUBTYPE_PCM;
    g.Data1 = code;
    return g;
}

// Raises ASCII letters only and leaves other bytes alone, so 'divx' and 'DIVX' compare equal while
// the digits in 'DX50' stay as they are.
uint32_t upper(uint32_t code) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = static_cast<uint8_t>(code >> (8 * i));
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        out |= static_cast<uint32_t>(c) << (8 * i);
    }
    return out;
}

// Largest picture side and format block accepted: beyond these a value read from a damaged
// container would only overflow the sizes computed from it.
constexpr int kMaxSide = 32768;
constexpr size_t kMaxFormatBlock = 16u << 20;

// Bit rates and sizes come from the container as signed 64-bit values: zero or less becomes 0,
// which stands for unknown, and anything above 0xFFFFFFFF becomes 0xFFFFFFFF instead of wrapping
// to a small number.
DWORD clampDword(int64_t v) {
    if (v <= 0) return 0;
    return static_cast<DWORD>(std::min<int64_t>(v, std::numeric_limits<DWORD>::max()));
}

// The frame rate turned over, in 100 ns units: 30000/1001 gives 10,000,000 * 1001 / 30000, rounded
// to 333667. An unset or negative rate gives 0, which also keeps the division from a zero divisor.
REFERENCE_TIME timePerFrame(const StreamDescription& s) {
    if (s.frameRateNum <= 0 || s.frameRateDen <= 0) return 0;
    return av_rescale(10'000'000, s.frameRateDen, s.frameRateNum);
}

// Here bits is the average per pixel over all planes, 12 for 4:2:0. The compression value also
// tells videoType whether the rows are RGB, and so whether they are padded and may need a negative
// height.
struct RawFormat {
    AVPixelFormat pixel;
    const GUID* subtype;
    WORD bits;
    DWORD compression;
};

// libavutil names packed RGB by byte order in memory, while the platform's names read from the
// high end, so BGR24 pairs with RGB24. A pixel format not listed here is refused.
const RawFormat kRawFormats[] = {
    {AV_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24, 24, BI_RGB},
    {AV_PIX_FMT_BGRA, &MEDIASUBTYPE_ARGB32, 32, BI_RGB},
    {AV_PIX_FMT_BGR0, &MEDIASUBTYPE_RGB32, 32, BI_RGB},
    {AV_PIX_FMT_RGB555LE, &MEDIASUBTYPE_RGB555, 16, BI_RGB},
    {AV_PIX_FMT_RGB565LE, &MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS},
    {AV_PIX_FMT_YUYV422, &MEDIASUBTYPE_YUY2, 16, fourcc('Y', 'U', 'Y', '2')},
    {AV_PIX_FMT_UYVY422, &MEDIASUBTYPE_UYVY, 16, fourcc('U', 'Y', 'V', 'Y')},
    {AV_PIX_FMT_YUV420P, &MEDIASUBTYPE_IYUV, 12, fourcc('I', 'Y', 'U', 'V')},
    {AV_PIX_FMT_NV12, &MEDIASUBTYPE_NV12, 12, fourcc('N', 'V', '1', '2')},
};

// Bytes of one picture: rows of RGB padded to four bytes, planar YUV packed.
int64_t imageBytes(int width, int height, WORD bits, bool rgb) {
    // Ten pixels of 24-bit RGB are 240 bits, which round up to 8 DWORDs, or 32 bytes a row. A
    // 640-wide 12-bit picture takes 960 bytes a row, unpadded. The 64-bit arithmetic leaves the
    // range check to the caller.
    int64_t row = rgb ? ((static_cast<int64_t>(width) * bits + 31) / 32) * 4
                      : static_cast<int64_t>(width) * bits / 8;
    return row * height;
}

// The parameter sets of an 'avcC' record, each after a two-byte big-endian length, as the
// sequence header of an AVC1 format block carries them. False when the record is damaged.
bool avcParameterSets(const std::vector<uint8_t>& avcc, std::vector<uint8_t>& out, DWORD& nalSize) {
    // The record opens with version 1, profile, compatibility and level, then the length-size byte
    // and the first count; anything shorter than seven bytes cannot hold a parameter set.
    if (avcc.size() < 7 || avcc[0] != 1) return false;
    // The low two bits hold the size of a NAL unit's length prefix minus one, so 0xFF means
    // four-byte lengths.
    nalSize = (avcc[4] & 3u) + 1;
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        // A record may end right after its sequence parameter sets, with no count of picture
        // parameter sets; it is accepted if at least one set was copied.
        if (at >= avcc.size()) return list == 1 && !out.empty();
        // The sequence set count shares its byte with reserved bits, so 0xE1 means one set; the
        // picture set count uses its whole byte.
        unsigned count = list == 0 ? (avcc[at] & 0x1Fu) : avcc[at];
        ++at;
        for (unsigned i = 0; i < count; ++i) {
            // The checks subtract from the size instead of adding to the position. That cannot
            // wrap, because at never passes the end: each step forward has been checked against
            // what is left.
            if (avcc.size() - at < 2) return false;
            size_t len = static_cast<size_t>(avcc[at]) << 8 | avcc[at + 1];
            if (avcc.size() - at - 2 < len) return false;
            // The copy starts at the length bytes, not after them: a 25-byte set goes out as 00 19
            // and its 25 bytes, 27 in all.
            out.insert(out.end(), avcc.begin() + static_cast<ptrdiff_t>(at),
                       avcc.begin() + static_cast<ptrdiff_t>(at + 2 + len));
            at += 2 + len;
        }
    }
    return !out.empty();
}

// MPEG-2 profile and level as the platform numbers them, from libavcodec's numbers.
DWORD mpeg2Profile(int profile) {
    switch (profile) {
        case 5:
            return 1;  // simple
        case 4:
            return 2;  // main
        case 3:
            return 3;  // SNR scalable
        case 2:
            return 4;  // spatially scalable
        case 1:
            return 5;  // high
        default:
            return 0;
    }
}
// libavcodec's numbers fall as the level rises and the platform's go up, so they need a table; a
// level not listed gives 0.
DWORD mpeg2Level(int level) {
    switch (level) {
        case 10:
            return 1;  // low
        case 8:
            return 2;  // main
        case 6:
            return 3;  // high 1440
        case 4:
            return 4;  // high
        default:
            return 0;
    }
}

// Allocates with CoTaskMemAlloc, to match the CoTaskMemFree in freeMediaType, and attaches the
// block to the type at once, so later failures need no cleanup of their own. The zero fill
// matters: callers set only the fields they know. Null means too large or out of memory, and
// callers answer E_OUTOFMEMORY for both.
BYTE* allocFormat(AM_MEDIA_TYPE* type, size_t size) {
    if (size > kMaxFormatBlock) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) return nullptr;
    std::memset(block, 0, size);
    type->pbFormat = block;
    type->cbFormat = static_cast<ULONG>(size);
    return block;
}

// The extra count is for setup bytes that directly follow the header and are counted in biSize: 30
// of them make it 40 + 30 = 70. Callers that keep such bytes in a field of their own, or append
// colour masks, pass 0.
void fillBitmapHeader(const StreamDescription& s, BITMAPINFOHEADER& bmi, DWORD compression,
                      WORD bits, size_t extra) {
    bmi.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
    bmi.biWidth = s.width;
    bmi.biHeight = s.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bits;
    bmi.biCompression = compression;
    // A compressed picture is at most about the size of a 24-bit one; decoders size their
    // input buffers from this.
    bmi.biSizeImage = clampDword(imageBytes(s.width, s.height, 24, true));
}

HRESULT videoType(const StreamDescription& s, AM_MEDIA_TYPE* type) {
    // These limits come first because the size arithmetic below relies on them: at 32768 by 32768
    // the 24-bit estimate is 3,221,225,472 bytes, which still fits a DWORD.
    if (s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide)
        return VFW_E_UNSUPPORTED_STREAM;
    if (s.extradata.size() > kMaxFormatBlock) return VFW_E_UNSUPPORTED_STREAM;
    type->majortype = MEDIATYPE_Video;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(s.codec);
    // A codec without a descriptor counts as temporally compressed, so no stream is declared all
    // key frames without evidence.
    bool intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    type->bFixedSizeSamples = FALSE;
    type->bTemporalCompression = intraOnly ? FALSE : TRUE;
    REFERENCE_TIME frameTime = timePerFrame(s);
    WORD bits = static_cast<WORD>(
        s.bitsPerCodedSample > 0 && s.bitsPerCodedSample <= 64 ? s.bitsPerCodedSample : 24);

    // MPEG-1, MPEG-2 and H.264 carry their sequence or parameter sets in the format block.
    if (s.codec == AV_CODEC_ID_MPEG1VIDEO) {
        type->subtype = MEDIASUBTYPE_MPEG1Payload;
        type->formattype = FORMAT_MPEGVideo;
        // The structure ends in a placeholder array for the sequence header, so the size runs to
        // that array's offset plus the real byte count, not from sizeof.
        size_t size = offsetof(MPEG1VIDEOINFO, bSequenceHeader) + s.extradata.size();
        auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(allocFormat(type, size));
        if (!info) return E_OUTOFMEMORY;
        info->hdr.dwBitRate = clampDword(s.bitRate);
        info->hdr.AvgTimePerFrame = frameTime;
        fillBitmapHeader(s, info->hdr.bmiHeader, 0, bits, 0);
        info->cbSequenceHeader = static_cast<DWORD>(s.extradata.size());
        if (!s.extradata.empty())
            std::memcpy(info->bSequenceHeader, s.extradata.data(), s.extradata.size());
        return S_OK;
    }
    if (s.codec == AV_CODEC_ID_MPEG2VIDEO || s.codec == AV_CODEC_ID_H264) {
        std::vector<uint8_t> header = s.extradata;
        DWORD flags = 0;
        DWORD profile = 0;
        DWORD level = 0;
        DWORD compression = 0;
        if (s.codec == AV_CODEC_ID_MPEG2VIDEO) {
            type->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
            profile = mpeg2Profile(s.profile);
            level = mpeg2Level(s.level);
        } else if (!s.extradata.empty() && s.extradata[0] == 1) {
            // Length-prefixed NAL units, as MP4 and Matroska store them.
            header.clear();
            // The NAL length size goes into flags and ends up in dwFlags, where an AVC1 decoder
            // looks for it. The other two cases leave dwFlags 0.
            if (!avcParameterSets(s.extradata, header, flags)) return VFW_E_UNSUPPORTED_STREAM;
            type->subtype = MEDIASUBTYPE_AVC1;
            compression = fourcc('A', 'V', 'C', '1');
            // Bytes 1 and 3 of the record are the profile and the level. Reading them relies on
            // the call above having checked the record's length.
            profile = s.extradata[1];
            level = s.extradata[3];
        } else {
            // Start codes in the stream (transport and program streams, raw H.264).
            type->subtype = MEDIASUBTYPE_H264;
            compression = fourcc('H', '2', '6', '4');
            // libavcodec adds constraint flags above the low byte of the profile; the mask drops
            // them, so constrained baseline, 66 with bit 9 set, becomes 66.
            profile = s.profile > 0 ? static_cast<DWORD>(s.profile & 0xFF) : 0;
            level = s.level > 0 ? static_cast<DWORD>(s.level) : 0;
        }
        type->formattype = FORMAT_MPEG2Video;
        // The sequence header is counted in DWORDs of the block.
        size_t size =
            offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + ((header.size() + 3) & ~size_t{3});
        auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(allocFormat(type, size));
        if (!info) return E_OUTOFMEMORY;
        info->hdr.dwBitRate = clampDword(s.bitRate);
        info->hdr.AvgTimePerFrame = frameTime;
        // The display shape is the picture size times the pixel shape: 720x576 with 16:15 pixels
        // gives 11520:8640, reduced to 4:3. Without a pixel shape the pixels count as square.
        int64_t ax = s.width;
        int64_t ay = s.height;
        if (s.aspectNum > 0 && s.aspectDen > 0) {
            ax *= s.aspectNum;
            ay *= s.aspectDen;
        }
        int x = 0;
        int y = 0;
        av_reduce(&x, &y, ax, ay, 1 << 30);
        info->hdr.dwPictAspectRatioX = static_cast<DWORD>(x);
        info->hdr.dwPictAspectRatioY = static_cast<DWORD>(y);
        fillBitmapHeader(s, info->hdr.bmiHeader, compression, bits, 0);
        // The exact byte count without the padding: 45 bytes of header occupy 48 in the block, and
        // the last three stay zero from allocFormat.
        info->cbSequenceHeader = static_cast<DWORD>(header.size());
        info->dwProfile = profile;
        info->dwLevel = level;
        info->dwFlags = flags;
        if (!header.empty()) std::memcpy(info->dwSequenceHeader, header.data(), header.size());
        return S_OK;
    }

    type->formattype = FORMAT_VideoInfo;
    DWORD compression = 0;
    if (s.codec == AV_CODEC_ID_RAWVIDEO) {
        const RawFormat* raw = nullptr;
        for (const RawFormat& f : kRawFormats)
            if (f.pixel == s.pixelFormat) raw = &f;
        if (!raw) return VFW_E_UNSUPPORTED_STREAM;
        bool rgb = raw->compression == BI_RGB || raw->compression == BI_BITFIELDS;
        int64_t bytes = imageBytes(s.width, s.height, raw->bits, rgb);
        // The limit on the sides is not enough for 32-bit pixels: 32768 by 32768 by 4 is 2^32, one
        // more than a DWORD holds.
        if (bytes > std::numeric_limits<DWORD>::max()) return VFW_E_UNSUPPORTED_STREAM;
        type->subtype = *raw->subtype;
        type->bFixedSizeSamples = TRUE;
        type->bTemporalCompression = FALSE;
        type->lSampleSize = static_cast<ULONG>(bytes);
        // BI_BITFIELDS needs three colour masks directly behind the header. They are part of the
        // block but not of biSize, so fillBitmapHeader gets no extra bytes.
        size_t masks = raw->compression == BI_BITFIELDS ? 3 * sizeof(DWORD) : 0;
        auto* info =
            reinterpret_cast<VIDEOINFOHEADER*>(allocFormat(type, sizeof(VIDEOINFOHEADER) + masks));
        if (!info) return E_OUTOFMEMORY;
        info->AvgTimePerFrame = frameTime;
        fillBitmapHeader(s, info->bmiHeader, raw->compression, raw->bits, 0);
        // Replaces the 24-bit estimate that fillBitmapHeader has just written, since the size of a
        // raw picture is known exactly.
        info->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
        if (frameTime > 0)
            info->dwBitRate = clampDword(av_rescale(bytes * 8, 10'000'000, frameTime));
        // Rows of RGB from containers other than AVI run top to bottom.
        if (rgb && !s.bottomUp) info->bmiHeader.biHeight = -s.height;
        if (masks) {
            DWORD* m = reinterpret_cast<DWORD*>(info + 1);
            // Red takes the top five bits, green the middle six and blue the low five; the order
            // of the three masks is fixed by the bitmap format.
            m[0] = 0xF800;
            m[1] = 0x07E0;
            m[2] = 0x001F;
        }
        return S_OK;
    }
    if (s.codec == AV_CODEC_ID_MPEG4) {
        // The four common codes are kept, in capitals, so a decoder registered for that very code
        // is found. Any other tag, or none, is offered under the one generic code.
        uint32_t tag = upper(s.codecTag);
        bool known = tag == fourcc('X', 'V', 'I', 'D') || tag == fourcc('D', 'I', 'V', 'X') ||
                     tag == fourcc('D', 'X', '5', '0') || tag == fourcc('F', 'M', 'P', '4');
        compression = known ? tag : fourcc('M', 'P', '4', 'V');
    } else if (s.codec == AV_CODEC_ID_MJPEG) {
        compression = fourcc('M', 'J', 'P', 'G');
    } else if (s.codec == AV_CODEC_ID_HEVC) {
        // libavformat's AVI table has no code for HEVC, and Matroska and MP4 give none; the
        // decoder reads the parameter sets (either layout) from the bytes after the header.
        compression = fourcc('H', 'E', 'V', 'C');
    } else {
        compression = riffTag(avformat_get_riff_video_tags(), s.codec);
        // The container's own tag serves only when the RIFF table has none, because a tag from
        // another kind of container need not be one that decoders are registered under.
        if (!compression) compression = s.codecTag;
        if (!compression) return VFW_E_UNSUPPORTED_STREAM;
    }
    // The subtype and biCompression come from the same code, so a decoder that checks either one
    // sees the same answer.
    type->subtype = fourccGuid(compression);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(
        allocFormat(type, sizeof(VIDEOINFOHEADER) + s.extradata.size()));
    if (!info) return E_OUTOFMEMORY;
    info->dwBitRate = clampDword(s.bitRate);
    info->AvgTimePerFrame = frameTime;
    fillBitmapHeader(s, info->bmiHeader, compression, bits, s.extradata.size());
    if (!s.extradata.empty()) std::memcpy(info + 1, s.extradata.data(), s.extradata.size());
    return S_OK;
}

struct PcmFormat {
    AVCodecID codec;
    WORD tag;
    WORD bits;
};

// Sample formats whose block size follows from the channel count and sample width alone. A codec
// not listed here goes on to the switch on codec in audioType.
const PcmFormat kPcmFormats[] = {
    {AV_CODEC_ID_PCM_U8, WAVE_FORMAT_PCM, 8},
    {AV_CODEC_ID_PCM_S16LE, WAVE_FORMAT_PCM, 16},
    {AV_CODEC_ID_PCM_S24LE, WAVE_FORMAT_PCM, 24},
    {AV_CODEC_ID_PCM_S32LE, WAVE_FORMAT_PCM, 32},
    {AV_CODEC_ID_PCM_F32LE, WAVE_FORMAT_IEEE_FLOAT, 32},
    {AV_CODEC_ID_PCM_F64LE, WAVE_FORMAT_IEEE_FLOAT, 64},
    {AV_CODEC_ID_PCM_ALAW, WAVE_FORMAT_ALAW, 8},
    {AV_CODEC_ID_PCM_MULAW, WAVE_FORMAT_MULAW, 8},
};

// Wave format tags of codecs whose decoders take their setup from the bytes after the header.
constexpr WORD kTagAc3 = 0x2000;
constexpr WORD kTagVorbis = 0x566F;
constexpr WORD kTagOpus = 0x704F;
constexpr WORD kTagFlac = 0xF1AC;
constexpr WORD kTagRawAac = 0x00FF;
constexpr WORD kTagHeAac = 0x1610;
// Apple Lossless has no wave format tag of its own: this one ("al") is the library's.
constexpr WORD kTagAlac = 0x6C61;

HRESULT audioType(const StreamDescription& s, AM_MEDIA_TYPE* type) {
    // With these limits the PCM arithmetic below cannot overflow: 64 channels of 64 bits make a
    // 512-byte block, and 1,536,000 of those a second are 786,432,000 bytes, within a DWORD.
    if (s.channels <= 0 || s.channels > 64 || s.sampleRate <= 0 || s.sampleRate > 1'536'000)
        return VFW_E_UNSUPPORTED_STREAM;
    type->majortype = MEDIATYPE_Audio;
    type->formattype = FORMAT_WaveFormatEx;
    type->bTemporalCompression = FALSE;

    for (const PcmFormat& pcm : kPcmFormats) {
        if (pcm.codec != s.codec) continue;
        WORD align = static_cast<WORD>(s.channels * pcm.bits / 8);
        // More than two channels, or samples wider than 16 bits, need the extensible layout
        // to say which speaker each channel is and how many bits are valid.
        bool extensible = pcm.tag != WAVE_FORMAT_ALAW && pcm.tag != WAVE_FORMAT_MULAW &&
                          (s.channels > 2 || pcm.bits > 16);
        size_t size = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
        auto* wf = reinterpret_cast<WAVEFORMATEX*>(allocFormat(type, size));
        if (!wf) return E_OUTOFMEMORY;
        wf->wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : pcm.tag;
        wf->nChannels = static_cast<WORD>(s.channels);
        wf->nSamplesPerSec = static_cast<DWORD>(s.sampleRate);
        wf->nBlockAlign = align;
        wf->nAvgBytesPerSec = static_cast<DWORD>(s.sampleRate) * align;
        wf->wBitsPerSample = pcm.bits;
        if (extensible) {
            auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(wf);
            wf->cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
            // Samples may be narrower than their storage: 24-bit audio kept in 32-bit words has
            // wBitsPerSample 32 and 24 valid bits. A missing or impossible value falls back to the
            // full width.
            int valid = s.bitsPerRawSample > 0 && s.bitsPerRawSample <= pcm.bits
                            ? s.bitsPerRawSample
                            : pcm.bits;
            ext->Samples.wValidBitsPerSample = static_cast<WORD>(valid);
            ext->dwChannelMask = static_cast<DWORD>(s.channelMask);
            ext->SubFormat = pcm.tag == WAVE_FORMAT_IEEE_FLOAT ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                               : KSDATAFORMAT_SUBTYPE_PCM;
        }
        // The subtype is built from the plain tag even when the header says extensible, so filters
        // that match on PCM or float still recognise the stream.
        type->subtype = fourccGuid(pcm.tag);
        type->bFixedSizeSamples = TRUE;
        type->lSampleSize = align;
        return S_OK;
    }

    WORD tag = 0;
    std::vector<uint8_t> extra;
    GUID subtype{};
    bool haveSubtype = false;
    switch (s.codec) {
        case AV_CODEC_ID_MP3: {
            tag = WAVE_FORMAT_MPEGLAYER3;
            // The layer-3 fields: id, flags, block size, frames per block, codec delay.
            int64_t block = s.bitRate > 0 ? 144 * s.bitRate / s.sampleRate : 0;
            // wID, fdwFlags (two words), nBlockSize, nFramesPerBlock, nCodecDelay.
            WORD fields[6] = {1, 0, 0, static_cast<WORD>(std::min<int64_t>(block, 0xFFFF)), 1, 0};
            extra.resize(sizeof fields);
            std::memcpy(extra.data(), fields, sizeof fields);
            break;
        }
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2: {
            tag = WAVE_FORMAT_MPEG;
            // The MPEG-1 audio fields: layer, bit rate, mode, mode extension, emphasis,
            // flags, presentation time (low, high).
            WORD layer = s.codec == AV_CODEC_ID_MP1 ? 1 : 2;
            DWORD bitRate = clampDword(s.bitRate);
            WORD mode = s.channels == 1 ? 8 : 1;  // single channel, else stereo
            WORD emphasis = 1;                    // none
            bool mpeg1Rate =
                s.sampleRate == 32000 || s.sampleRate == 44100 || s.sampleRate == 48000;
            WORD flags = mpeg1Rate ? 0x10 : 0;  // an MPEG-1 stream (else MPEG-2's low rates)
            // The fields are copied one at a time to their packed offsets because the 4-byte bit
            // rate sits at offset 2, where an ordinary struct would have padding. The bytes not
            // written, mode extension and presentation time, stay zero.
            extra.assign(22, 0);
            std::memcpy(extra.data(), &layer, 2);
            std::memcpy(extra.data() + 2, &bitRate, 4);
            std::memcpy(extra.data() + 6, &mode, 2);
            std::memcpy(extra.data() + 10, &emphasis, 2);
            std::memcpy(extra.data() + 12, &flags, 2);
            break;
        }
        case AV_CODEC_ID_AAC:
            if (!s.extradata.empty()) {
                // The AudioSpecificConfig follows the header; packets are raw frames.
                tag = kTagRawAac;
                extra = s.extradata;
            } else {
                // Frames with their ADTS headers (transport streams, .aac files).
                tag = kTagHeAac;
                extra.assign(12, 0);
                extra[0] = 1;     // payload type: ADTS
                extra[2] = 0xFE;  // profile and level: not given
            }
            break;
        case AV_CODEC_ID_AC3:
            tag = kTagAc3;
            // AC-3 is offered under the Dolby subtype and not one built from its tag, so the tag
            // appears only in the wave header.
            subtype = MEDIASUBTYPE_DOLBY_AC3;
            haveSubtype = true;
            break;
        case AV_CODEC_ID_VORBIS:
            tag = kTagVorbis;
            extra = s.extradata;
            break;
        case AV_CODEC_ID_OPUS:
            tag = kTagOpus;
            extra = s.extradata;
            break;
        case AV_CODEC_ID_FLAC:
            tag = kTagFlac;
            extra = s.extradata;
            break;
        case AV_CODEC_ID_ALAC:
            tag = kTagAlac;
            extra = s.extradata;
            break;
        default: {
            unsigned code = riffTag(avformat_get_riff_audio_tags(), s.codec);
            // Only a tag that fits the 16-bit wFormatTag can stand in for a missing table entry; a
            // four-character code cannot be carried there, and the stream is refused.
            if (!code && s.codecTag <= 0xFFFF) code = s.codecTag;
            if (!code || code > 0xFFFF) return VFW_E_UNSUPPORTED_STREAM;
            tag = static_cast<WORD>(code);
            extra = s.extradata;
            break;
        }
    }
    // The extra bytes are counted in a WORD.
    if (extra.size() > 0xFFFF - sizeof(WAVEFORMATEX)) return VFW_E_UNSUPPORTED_STREAM;
    auto* wf =
        reinterpret_cast<WAVEFORMATEX*>(allocFormat(type, sizeof(WAVEFORMATEX) + extra.size()));
    if (!wf) return E_OUTOFMEMORY;
    wf->wFormatTag = tag;
    wf->nChannels = static_cast<WORD>(s.channels);
    wf->nSamplesPerSec = static_cast<DWORD>(s.sampleRate);
    wf->nAvgBytesPerSec = clampDword(s.bitRate / 8);
    // A block size that is unknown or does not fit a WORD becomes 1, which spares a reader that
    // divides by it a zero.
    wf->nBlockAlign =
        static_cast<WORD>(s.blockAlign > 0 && s.blockAlign <= 0xFFFF ? s.blockAlign : 1);
    wf->wBitsPerSample = static_cast<WORD>(
        s.bitsPerCodedSample > 0 && s.bitsPerCodedSample <= 64 ? s.bitsPerCodedSample : 0);
    wf->cbSize = static_cast<WORD>(extra.size());
    if (!extra.empty()) std::memcpy(wf + 1, extra.data(), extra.size());
    type->subtype = haveSubtype ? subtype : fourccGuid(tag);
    // Compressed packets vary in length, so no sample size is promised, unlike the PCM branch,
    // where each sample block has the same size.
    type->bFixedSizeSamples = FALSE;
    type->lSampleSize = 0;
    return S_OK;
}

}  // namespace

// The type is overwritten without being freed, so it must not own a format block on entry. On
// success the caller owns the block and releases it with freeMediaType; on failure the type comes
// back empty. A stream that is neither video nor audio keeps the initial VFW_E_UNSUPPORTED_STREAM.
HRESULT mediaTypeFor(const StreamDescription& stream, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    *type = AM_MEDIA_TYPE{};
    HRESULT hr = VFW_E_UNSUPPORTED_STREAM;
    if (stream.kind == StreamKind::Video) hr = videoType(stream, type);
    if (stream.kind == StreamKind::Audio) hr = audioType(stream, type);
    if (FAILED(hr)) freeMediaType(type);
    return hr;
}

// Frees what the type refers to, not the structure itself. Resetting it afterwards clears both
// pointers, so a second call on the same type does nothing.
void freeMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    *type = AM_MEDIA_TYPE{};
}

}  // namespace host::demux
