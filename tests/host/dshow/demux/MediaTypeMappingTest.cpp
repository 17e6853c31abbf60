// Media types of streams described directly: the values a damaged container may give, and the
// layouts that ffmpeg's files do not reach.
#include <host/amvideo.h>
#include <host/dvdmedia.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cmath>
#include <thread>

#include "DemuxTestSupport.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using host::demux::freeMediaType;
using host::demux::mediaTypeFor;
using host::demux::StreamDescription;
using host::demux::StreamKind;

namespace demuxtest {
namespace {

// Only the kind, codec and size are filled in; the other fields keep the defaults of
// StreamDescription. A test that needs extradata, a pixel format, a frame rate or a pixel aspect
// sets it on the returned copy.
StreamDescription video(AVCodecID codec, int width = 320, int height = 240) {
    StreamDescription s;
    s.kind = StreamKind::Video;
    s.codec = codec;
    s.width = width;
    s.height = height;
    return s;
}

// The result carries no extradata. That matters for AAC: the same description with and without
// extradata is expected to give two different wave formats in WaveLayouts.
StreamDescription audio(AVCodecID codec, int rate = 48000, int channels = 2) {
    StreamDescription s;
    s.kind = StreamKind::Audio;
    s.codec = codec;
    s.sampleRate = rate;
    s.channels = channels;
    return s;
}

// An 'avcC' record with one sequence and one picture parameter set.
std::vector<uint8_t> avcc(uint8_t spsLengthHigh = 0) {
    // The parameter becomes the high byte of the big-endian length of the sequence set. With 0 the
    // length is 0x0004, which matches the four bytes from 0x67 on. With 0x40 it is 0x4004, or
    // 16388 bytes, while only 10 bytes follow it in this 18-byte record.
    return {1,    0x64, 0,    0x1E, 0xFF, 0xE1, spsLengthHigh, 4,    0x67,
            0x64, 0,    0x1E, 1,    0,    3,    0x68,          0xEB, 0xE3};
}

TEST(MediaTypeMapping, RefusesWhatNoDecoderCouldTake) {
    StreamDescription hugeExtra = audio(AV_CODEC_ID_VORBIS);
    hugeExtra.extradata.assign(70000, 1);  // does not fit the WORD count of the wave format
    StreamDescription subtitles;
    subtitles.kind = StreamKind::Other;
    subtitles.codec = AV_CODEC_ID_SUBRIP;
    StreamDescription unknownRaw = video(AV_CODEC_ID_RAWVIDEO);
    unknownRaw.pixelFormat = AV_PIX_FMT_YUV444P16LE;
    // Each row must be refused by itself. The giant picture has 2^40 pixels, so no 32-bit image
    // size could hold it, and 70000 channels do not fit the WORD channel count of a wave format.
    const std::pair<const char*, StreamDescription> cases[] = {
        {"no width", video(AV_CODEC_ID_MPEG4, 0, 240)},
        {"negative height", video(AV_CODEC_ID_MPEG4, 320, -240)},
        {"giant picture", video(AV_CODEC_ID_MPEG4, 1 << 20, 1 << 20)},
        {"damaged avcC",
         [] {
             // The lambda is called on the spot, because the extradata has to be added to the
             // description before it goes into the table.
             StreamDescription s = video(AV_CODEC_ID_H264);
             s.extradata = avcc(0x40);  // the sequence set claims more bytes than there are
             return s;
         }()},
        {"no sample rate", audio(AV_CODEC_ID_AAC, 0)},
        {"no channels", audio(AV_CODEC_ID_AAC, 44100, 0)},
        {"too many channels", audio(AV_CODEC_ID_PCM_S16LE, 44100, 70000)},
        {"huge extradata", hugeExtra},
        {"subtitles", subtitles},
        {"raw video in no layout of the platform", unknownRaw},
        {"audio codec without a code", audio(AV_CODEC_ID_NONE)},
    };
    for (const auto& [name, s] : cases) {
        SCOPED_TRACE(name);
        // Nothing is freed in this loop, since a refused stream must leave pbFormat null. The
        // non-zero cbFormat set below shows that the mapping itself clears the structure.
        AM_MEDIA_TYPE type{};
        type.cbFormat = 123;  // left empty on failure, whatever it held
        EXPECT_EQ(mediaTypeFor(s, &type), VFW_E_UNSUPPORTED_STREAM);
        EXPECT_EQ(type.pbFormat, nullptr);
        EXPECT_EQ(type.cbFormat, 0u);
    }
    // The stream here is one the mapping could take, so the result can only come from the null
    // output pointer.
    EXPECT_EQ(mediaTypeFor(video(AV_CODEC_ID_MPEG4), nullptr), E_POINTER);
}

TEST(MediaTypeMapping, Avc1CarriesLengthPrefixedParameterSets) {
    StreamDescription s = video(AV_CODEC_ID_H264);
    s.extradata = avcc();
    // One frame lasts 10000000 * 1001 / 30000 = 333666.67 units of 100 ns, which the test expects
    // rounded to 333667.
    s.frameRateNum = 30000;
    s.frameRateDen = 1001;
    // The aspect is that of one pixel, while the header wants that of the picture: 320 * 4 to 240
    // * 3 is 1280 to 720, reduced to 16 to 9.
    s.aspectNum = 4;  // anamorphic: 320x240 pixels 4:3 wide each
    s.aspectDen = 3;
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(mediaTypeFor(s, &type), S_OK);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_AVC1);
    // This has to be an ASSERT: the cast below reads the format block as an MPEG2VIDEOINFO, which
    // holds only for this format type.
    ASSERT_EQ(type.formattype, FORMAT_MPEG2Video);
    auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(type.pbFormat);
    // These are the two parameter sets of avcc(), each behind its 16-bit big-endian length. The
    // six leading bytes of the record and the count before the picture set are gone, so 18 bytes
    // become 11.
    const std::vector<uint8_t> sets = {0, 4, 0x67, 0x64, 0, 0x1E, 0, 3, 0x68, 0xEB, 0xE3};
    // The size is asserted before the copy below, which reads exactly sets.size() bytes from the
    // header.
    ASSERT_EQ(info->cbSequenceHeader, sets.size());
    // dwSequenceHeader is declared as an array of DWORDs but holds a plain run of bytes, so it is
    // compared bytewise and its length need not be a multiple of four.
    auto* header = reinterpret_cast<const uint8_t*>(info->dwSequenceHeader);
    EXPECT_EQ(std::vector<uint8_t>(header, header + sets.size()), sets);
    EXPECT_GE(type.cbFormat, SIZE_MPEG2VIDEOINFO(info));
    // For AVC1 this field gives the number of length bytes before each NAL unit. The record holds
    // it less one in the low two bits of its fifth byte: 0xFF gives 3, hence 4.
    EXPECT_EQ(info->dwFlags, 4u);
    // Profile and level come from the second and fourth bytes of the record.
    EXPECT_EQ(info->dwProfile, 0x64u);
    EXPECT_EQ(info->dwLevel, 0x1Eu);
    EXPECT_EQ(info->hdr.AvgTimePerFrame, 333667);  // 29.97 frames a second, to the nearest
    EXPECT_EQ(info->hdr.dwPictAspectRatioX, 16u);
    EXPECT_EQ(info->hdr.dwPictAspectRatioY, 9u);
    EXPECT_EQ(info->hdr.bmiHeader.biCompression, MEDIASUBTYPE_AVC1.Data1);
    freeMediaType(&type);
    EXPECT_EQ(type.pbFormat, nullptr);
}

TEST(MediaTypeMapping, UncompressedLayouts) {
    // One uncompressed layout and what its header must say. The bytes value is checked twice, as
    // the sample size of the media type and as biSizeImage.
    struct Case {
        AVPixelFormat pixel;
        GUID subtype;
        WORD bits;
        DWORD compression;
        bool bottomUp;
        LONG height;  // as the bitmap header gives it
        DWORD bytes;
    };
    // A bottom-up RGB picture has a positive height and a top-down one a negative height, as the
    // two BGR24 rows show. The YUV rows keep a positive height although they are not bottom-up.
    // Rows of the packed formats are padded to four bytes; YUV420P takes 12 bits a pixel, so 4
    // pixels make 6 bytes a row.
    const Case cases[] = {
        {AV_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24, 24, BI_RGB, true, 3, 12 * 3},  // rows of 9 -> 12
        {AV_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24, 24, BI_RGB, false, -3, 12 * 3},
        {AV_PIX_FMT_BGR0, MEDIASUBTYPE_RGB32, 32, BI_RGB, true, 3, 12 * 3},
        {AV_PIX_FMT_RGB565LE, MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, true, 3, 8 * 3},
        {AV_PIX_FMT_YUYV422, MEDIASUBTYPE_YUY2, 16, MEDIASUBTYPE_YUY2.Data1, false, 3, 8 * 3},
        {AV_PIX_FMT_YUV420P, MEDIASUBTYPE_IYUV, 12, MEDIASUBTYPE_IYUV.Data1, false, 3, 6 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.pixel));
        // A width of 3 makes a BGR24 row 9 bytes long, so the padding to 12 is put to the test.
        // The formats given width 4 include YUYV422, which stores its pixels in pairs and so wants
        // an even width.
        StreamDescription s =
            video(AV_CODEC_ID_RAWVIDEO,
                  c.pixel == AV_PIX_FMT_BGR24 || c.pixel == AV_PIX_FMT_BGR0 ? 3 : 4, 3);
        s.pixelFormat = c.pixel;
        s.bottomUp = c.bottomUp;
        s.frameRateNum = 30000;  // 29.97 frames a second
        s.frameRateDen = 1001;
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(mediaTypeFor(s, &type), S_OK);
        EXPECT_EQ(type.subtype, c.subtype);
        EXPECT_TRUE(type.bFixedSizeSamples);
        EXPECT_EQ(type.lSampleSize, c.bytes);
        auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(info->bmiHeader.biCompression, c.compression);
        EXPECT_EQ(info->bmiHeader.biHeight, c.height);
        EXPECT_EQ(info->bmiHeader.biSizeImage, c.bytes);
        EXPECT_EQ(info->AvgTimePerFrame, 333667);
        // The rate is bits per frame times frames per second, rounded to the nearest. For 36 bytes
        // that is 36 * 8 * 30000 / 1001 = 8631.37, so 8631.
        EXPECT_EQ(info->dwBitRate, static_cast<DWORD>(std::llround(c.bytes * 8 * 30000 / 1001.0)));
        if (c.compression == BI_BITFIELDS) {
            // With BI_BITFIELDS three DWORD masks, 12 bytes, follow the header. Their presence is
            // asserted first because the lines below read past the VIDEOINFOHEADER.
            ASSERT_EQ(type.cbFormat, sizeof(VIDEOINFOHEADER) + 12);
            auto* masks = reinterpret_cast<const DWORD*>(info + 1);
            // The masks stand in the order red, green, blue: five, six and five bits of the 16-bit
            // pixel.
            EXPECT_EQ(masks[0], 0xF800u);
            EXPECT_EQ(masks[1], 0x07E0u);
            EXPECT_EQ(masks[2], 0x001Fu);
        }
        // Each successful mapping allocates its own format block, so it is released before the
        // next case.
        freeMediaType(&type);
    }
}

TEST(MediaTypeMapping, WaveLayouts) {
    // The expected fixed fields of the wave format. The cbSize value counts the bytes after the
    // WAVEFORMATEX, so the whole block must be sizeof(WAVEFORMATEX) plus that number.
    struct Case {
        const char* name;
        StreamDescription stream;
        WORD tag;
        WORD align;
        WORD cbSize;
    };
    StreamDescription surround = audio(AV_CODEC_ID_PCM_S16LE, 48000, 6);
    // The mask has six bits set, one for each of the six channels.
    surround.channelMask = 0x60F;  // 5.1 with side speakers
    // This description and the next differ only in the extradata, and that alone must decide
    // between the ADTS tag and the raw AAC tag.
    StreamDescription adts = audio(AV_CODEC_ID_AAC);
    StreamDescription raw = audio(AV_CODEC_ID_AAC);
    raw.extradata = {0x11, 0x90};
    StreamDescription ac3 = audio(AV_CODEC_ID_AC3);
    ac3.bitRate = 192000;
    // For PCM the block align is channels times bytes per sample: 2 * 2 = 4 for 16-bit stereo, 2 *
    // 4 = 8 for float stereo, 6 * 2 = 12 for surround. The 22 extra bytes of the extensible form
    // are a WORD, a DWORD mask and a 16-byte GUID.
    const Case cases[] = {
        {"stereo 16-bit", audio(AV_CODEC_ID_PCM_S16LE), WAVE_FORMAT_PCM, 4, 0},
        {"mono 8-bit", audio(AV_CODEC_ID_PCM_U8, 8000, 1), WAVE_FORMAT_PCM, 1, 0},
        {"stereo float", audio(AV_CODEC_ID_PCM_F32LE), WAVE_FORMAT_EXTENSIBLE, 8, 22},
        {"six channels", surround, WAVE_FORMAT_EXTENSIBLE, 12, 22},
        {"a-law", audio(AV_CODEC_ID_PCM_ALAW, 8000, 1), WAVE_FORMAT_ALAW, 1, 0},
        {"AAC with ADTS headers", adts, 0x1610, 1, 12},
        {"raw AAC", raw, 0x00FF, 1, 2},
        {"AC-3", ac3, 0x2000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(mediaTypeFor(c.stream, &type), S_OK);
        ASSERT_EQ(type.formattype, FORMAT_WaveFormatEx);
        auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        EXPECT_EQ(wf->wFormatTag, c.tag);
        EXPECT_EQ(wf->nBlockAlign, c.align);
        EXPECT_EQ(wf->cbSize, c.cbSize);
        EXPECT_EQ(type.cbFormat, sizeof(WAVEFORMATEX) + c.cbSize);
        EXPECT_EQ(wf->nChannels, c.stream.channels);
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
            // The mask must pass through unchanged. The float row sets none, so there the default
            // of the description is expected.
            EXPECT_EQ(ext->dwChannelMask, c.stream.channelMask);
            bool isFloat = c.stream.codec == AV_CODEC_ID_PCM_F32LE;
            // Float and integer samples share the extensible tag, so only the SubFormat and the
            // subtype tell them apart.
            EXPECT_EQ(ext->SubFormat,
                      isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM);
            EXPECT_EQ(type.subtype, isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM);
        } else if (c.tag == 0x2000) {
            EXPECT_EQ(type.subtype, MEDIASUBTYPE_DOLBY_AC3);
            // The bit rate of 192000 divided by 8.
            EXPECT_EQ(wf->nAvgBytesPerSec, 24000u);
        } else {
            // Audio subtypes made from a format tag hold it in Data1. AC-3 has a subtype of its
            // own and is handled in the branch above.
            EXPECT_EQ(type.subtype.Data1, c.tag);
        }
        // Raw AAC has no headers in its stream, so a decoder depends on the extradata following
        // the WAVEFORMATEX unchanged.
        if (c.stream.codec == AV_CODEC_ID_AAC && !c.stream.extradata.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(type.pbFormat + sizeof(WAVEFORMATEX),
                                           type.pbFormat + type.cbFormat),
                      c.stream.extradata);
        }
        freeMediaType(&type);
    }
}

// Separate demuxers share nothing: each filter of a graph may read on its own thread.
TEST(Threads, DemuxersOnSeparateThreads) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<std::string> files;
    for (const char* name : {"mp4_h264_aac", "mkv_mpeg4_opus", "mpeg_ts"})
        files.push_back(Files::get().path(caseNamed(name)));
    // There are two slots for each file, all allocated before a thread starts. Each thread writes
    // its own slot only, so no lock is needed.
    std::vector<size_t> counts(files.size() * 2, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < counts.size(); ++t) {
        // The index is captured by value because the loop changes it while threads run. Threads t
        // and t + 3 read the same file.
        threads.emplace_back([&, t] {
            // The source is declared before the demuxer that reads from it, so it is destroyed
            // after it.
            host::demux::FileByteSource source(files[t % files.size()]);
            host::demux::AvDemuxer demuxer;
            // A failed open leaves the count at zero, which the checks after the join report.
            if (demuxer.open(&source) != S_OK) return;
            // Going to the middle and back must not lose packets: counting starts after both
            // seeks, from the beginning of the file.
            demuxer.seek(demuxer.duration() / 2);
            demuxer.seek(0);
            host::demux::DemuxPacket p;
            while (demuxer.readPacket(p) == S_OK) ++counts[t];
        });
    }
    // All threads are joined before the counts are read.
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < files.size(); ++t) {
        EXPECT_GT(counts[t], 0u);
        // The first half of the slots must be non-zero and equal to the second half, which covers
        // every thread.
        EXPECT_EQ(counts[t], counts[t + files.size()]);
    }
}

}  // namespace
}  // namespace demuxtest
