// Files of every container ffmpeg writes, read through the demultiplexer and compared with what
// ffprobe says of them: the container found by content, each stream's media type, every
// packet with its time and key-frame flag, seeks landing on key frames.
#include <host/amvideo.h>
#include <host/dvdmedia.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "DemuxTestSupport.h"

extern "C" {
#include <libavutil/mathematics.h>
}

using host::demux::AvDemuxer;
using host::demux::DemuxPacket;
using host::demux::FileByteSource;
using host::demux::StreamKind;

namespace demuxtest {
namespace {

// Opens one generated container file per case and holds the demuxer's view of it against
// ffprobe's. SetUp leaves demuxer_ open at the start of the file, and a skip or failed assertion
// there keeps the test body from running. The tests then check recognition by content, the media
// type built for each stream, the full packet sequence and the landing point of seeks. Packet
// times are compared in 100 ns units after ffprobe's values pass through expectedStart.
class ContainerRead : public ::testing::TestWithParam<ContainerCase> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FFMPEG();
        file_ = Files::get().path(GetParam());
        ASSERT_FALSE(file_.empty());
        source_ = std::make_unique<FileByteSource>(file_);
        ASSERT_TRUE(source_->isOpen());
        ASSERT_EQ(demuxer_.open(source_.get()), S_OK);
    }

    // ffprobe's packet times as the demuxer gives them: 100 ns units from the container start.
    REFERENCE_TIME expectedStart(const ProbePacket& p, const ProbeTimes& times) const {
        // INT64_MIN marks a missing time, and the decode time stands in for a missing presentation
        // time. With a 1/1000 time base, ts 1500 becomes 15,000,000 units; a container start of
        // 500,000 microseconds takes off 5,000,000, leaving 10,000,000, or one second. At least
        // one of the two times must be present.
        int64_t ts = p.pts != INT64_MIN ? p.pts : p.dts;
        auto [num, den] = times.timeBase.at(p.stream);
        return av_rescale_q(ts, AVRational{num, den}, AVRational{1, 10'000'000}) -
               times.startMicroseconds * 10;
    }

    std::string file_;
    // Declared before demuxer_, so it is destroyed after it: the demuxer reads through this raw
    // pointer for as long as it is open.
    std::unique_ptr<FileByteSource> source_;
    AvDemuxer demuxer_;
};

TEST_P(ContainerRead, FoundByContentWhateverTheName) {
    EXPECT_STREQ(demuxer_.formatName(), GetParam().formatName);
    // The same bytes under the name of another container, and under no known name.
    for (const char* name : {"misnamed.avi", "misnamed.txt"}) {
        // The case name in front keeps copies from different containers apart, and overwriting
        // lets a copy left by an earlier run be replaced.
        std::string copy = Files::get().scratch(std::string(GetParam().name) + "-" + name);
        std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing);
        FileByteSource source(copy);
        AvDemuxer other;
        ASSERT_EQ(other.open(&source), S_OK) << name;
        EXPECT_STREQ(other.formatName(), GetParam().formatName) << name;
        EXPECT_EQ(other.streams().size(), demuxer_.streams().size()) << name;
    }
}

TEST_P(ContainerRead, StreamsHaveTheMediaTypesDecodersExpect) {
    std::vector<vfwtest::ProbeStream> probed = vfwtest::ffprobeStreams(file_, false);
    std::map<int, std::vector<uint8_t>> extradata = ffprobeExtradata(file_);
    ASSERT_EQ(demuxer_.streams().size(), probed.size());
    for (const host::demux::StreamDescription& s : demuxer_.streams()) {
        SCOPED_TRACE("stream " + std::to_string(s.sourceIndex));
        // sourceIndex is the stream's number in the file, as ffprobe counts it. It can differ from
        // the position in streams(), since the demuxer may leave streams out.
        vfwtest::ProbeStream& p = probed.at(s.sourceIndex);
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(host::demux::mediaTypeFor(s, &type), S_OK);
        // A stream without extradata gets an empty vector here, so the comparisons below need no
        // separate case for it.
        const std::vector<uint8_t>& extra = extradata[s.sourceIndex];
        const std::string codec = p["codec_name"];
        if (p["codec_type"] == "video") {
            ASSERT_EQ(s.kind, StreamKind::Video);
            EXPECT_EQ(type.majortype, MEDIATYPE_Video);
            // Both format branches fill these two, so the size and frame-time checks after them
            // serve either structure.
            const BITMAPINFOHEADER* bmi = nullptr;
            REFERENCE_TIME frameTime = 0;
            if (type.formattype == FORMAT_MPEG2Video) {
                // The sequence header is the variable tail of the structure. The fixed part must
                // be present before cbSequenceHeader can be read, and the next check covers the
                // tail itself.
                ASSERT_GE(type.cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
                auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(type.pbFormat);
                EXPECT_GE(type.cbFormat, SIZE_MPEG2VIDEOINFO(info));
                bmi = &info->hdr.bmiHeader;
                frameTime = info->hdr.AvgTimePerFrame;
                auto* header = reinterpret_cast<const uint8_t*>(info->dwSequenceHeader);
                if (codec == "h264" && type.subtype == MEDIASUBTYPE_AVC1) {
                    // Each parameter set after a two-byte length: the sequence set first.
                    ASSERT_GT(info->cbSequenceHeader, 3u);
                    // The low five bits of a NAL unit's first byte are its type: 7 is a sequence
                    // parameter set, 8 a picture parameter set.
                    EXPECT_EQ(header[2] & 0x1F, 7);
                    // The length is big-endian. Bytes 00 19 give 25, so the sequence set fills
                    // bytes 2 to 26, the next length sits at 27 and 28, and the picture set starts
                    // at 29, which is spsLength + 4.
                    size_t spsLength = header[0] << 8 | header[1];
                    ASSERT_LT(spsLength + 3, info->cbSequenceHeader);
                    EXPECT_EQ(header[spsLength + 4] & 0x1F, 8);
                    EXPECT_EQ(info->dwFlags, 4u);      // ffmpeg's MP4 files: four-byte lengths
                    EXPECT_EQ(info->dwProfile, 100u);  // x264's default for 4:2:0: High
                } else {
                    // The sequence header as the container has it.
                    EXPECT_EQ(std::vector<uint8_t>(header, header + info->cbSequenceHeader), extra);
                    EXPECT_FALSE(extra.empty());
                }
                if (codec == "mpeg2video") {
                    EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
                    EXPECT_EQ(info->dwProfile, 2u);  // main
                    EXPECT_EQ(info->dwLevel, 2u);
                }
                // Cross-multiplying accepts the ratio in any reduction: 4:3 gives 4 * 120 = 3 *
                // 160 = 480, and 160:120 passes as well.
                EXPECT_EQ(info->hdr.dwPictAspectRatioX * 120, info->hdr.dwPictAspectRatioY * 160);
            } else {
                ASSERT_EQ(type.formattype, FORMAT_VideoInfo);
                ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
                auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
                bmi = &info->bmiHeader;
                frameTime = info->AvgTimePerFrame;
                // Extradata follows the header directly and is counted in both sizes. With 46
                // bytes of it, cbFormat is 88 + 46 = 134 and biSize is 40 + 46 = 86.
                ASSERT_EQ(type.cbFormat, sizeof(VIDEOINFOHEADER) + extra.size());
                EXPECT_EQ(bmi->biSize, sizeof(BITMAPINFOHEADER) + extra.size());
                EXPECT_EQ(std::vector<uint8_t>(type.pbFormat + sizeof(VIDEOINFOHEADER),
                                               type.pbFormat + type.cbFormat),
                          extra);
            }
            EXPECT_EQ(bmi->biWidth, std::stoi(p["width"]));
            // The sign of biHeight tells the row order, not the size, so only its magnitude is
            // compared.
            EXPECT_EQ(std::abs(bmi->biHeight), std::stoi(p["height"]));
            EXPECT_EQ(frameTime, 1'000'000);  // 10 frames a second
            if (codec == "h264") {
                EXPECT_TRUE(type.subtype == MEDIASUBTYPE_AVC1 || type.subtype == MEDIASUBTYPE_H264);
                // Both directions are tested: extradata starting with 1, the version byte of an
                // MP4-style configuration record, must give AVC1, and anything else must give
                // H264.
                EXPECT_EQ(type.subtype == MEDIASUBTYPE_AVC1, !extra.empty() && extra[0] == 1);
            } else if (codec == "mpeg4") {
                // The container's code when it names a known MPEG-4 coder, else 'MP4V'.
                const GUID& want =
                    p["codec_tag_string"] == "XVID" ? MEDIASUBTYPE_XVID : MEDIASUBTYPE_MP4V;
                EXPECT_EQ(type.subtype, want);
                // A FOURCC subtype carries its code in Data1, so biCompression has to hold the
                // same value.
                EXPECT_EQ(bmi->biCompression, want.Data1);
                EXPECT_FALSE(extra.empty());  // the VOL header the decoder starts from
            } else if (codec == "mjpeg") {
                EXPECT_EQ(type.subtype, MEDIASUBTYPE_MJPG);
                // Each Motion JPEG picture stands alone, so the type must not claim that samples
                // depend on earlier ones.
                EXPECT_FALSE(type.bTemporalCompression);
            } else if (codec == "rawvideo") {
                EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB24);
                EXPECT_EQ(bmi->biBitCount, 24);
                EXPECT_EQ(bmi->biHeight, 120);  // AVI rows are stored bottom-up
                // A row is 160 * 3 = 480 bytes, already a multiple of four, so no padding is added
                // and the picture is 57600 bytes.
                EXPECT_EQ(bmi->biSizeImage, 160u * 3 * 120);
                EXPECT_TRUE(type.bFixedSizeSamples);
                EXPECT_EQ(type.lSampleSize, 160u * 3 * 120);
            } else if (codec == "hevc") {
                EXPECT_EQ(type.subtype.Data1, 0x43564548u);  // 'HEVC'
                EXPECT_EQ(bmi->biCompression, 0x43564548u);
                EXPECT_FALSE(extra.empty());  // the parameter sets the decoder starts from
            } else if (codec == "prores") {
                // The container's own code, e.g. 'apcn'.
                const std::string tag = p["codec_tag_string"];
                ASSERT_EQ(tag.size(), 4u);
                // The first character goes in the lowest byte: 'apcn' becomes 0x6E637061.
                EXPECT_EQ(bmi->biCompression,
                          static_cast<DWORD>(tag[0] | tag[1] << 8 | tag[2] << 16 | tag[3] << 24));
            } else if (codec == "theora") {
                EXPECT_EQ(type.subtype.Data1, 0x6F656874u);  // 'theo'
            } else if (codec != "mpeg2video") {
                // A codec newly added to the container cases fails here until it gets a branch of
                // its own. MPEG-2 is let through because its checks are in the format branch
                // above.
                ADD_FAILURE() << "no expectation for " << codec;
            }
        } else {
            ASSERT_EQ(p["codec_type"], "audio");
            ASSERT_EQ(s.kind, StreamKind::Audio);
            EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
            ASSERT_EQ(type.formattype, FORMAT_WaveFormatEx);
            ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
            auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
            EXPECT_EQ(type.cbFormat, sizeof(WAVEFORMATEX) + wf->cbSize);
            EXPECT_EQ(wf->nSamplesPerSec, static_cast<DWORD>(std::stoi(p["sample_rate"])));
            EXPECT_EQ(wf->nChannels, std::stoi(p["channels"]));
            // Holds the cbSize bytes behind the fixed structure, where the codec-specific fields
            // or setup data lie.
            std::vector<uint8_t> after(type.pbFormat + sizeof(WAVEFORMATEX),
                                       type.pbFormat + type.cbFormat);
            if (codec == "pcm_s16le" || codec == "pcm_u8") {
                WORD bits = codec == "pcm_u8" ? 8 : 16;
                EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
                EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
                EXPECT_EQ(wf->wBitsPerSample, bits);
                // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes, and at 44100 Hz the byte rate is
                // then 176400.
                EXPECT_EQ(wf->nBlockAlign, wf->nChannels * bits / 8);
                EXPECT_EQ(wf->nAvgBytesPerSec, wf->nSamplesPerSec * wf->nBlockAlign);
                EXPECT_EQ(type.lSampleSize, wf->nBlockAlign);
            } else if (codec == "pcm_s24le") {
                EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
                ASSERT_EQ(wf->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
                auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
                EXPECT_EQ(wf->wBitsPerSample, 24);
                // Six channels of three bytes each.
                EXPECT_EQ(wf->nBlockAlign, 18);
                EXPECT_EQ(ext->Samples.wValidBitsPerSample, 24);
                EXPECT_EQ(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
                EXPECT_EQ(ext->dwChannelMask, 0x3Fu);  // 5.1: front, centre, LFE, back
            } else if (codec == "aac") {
                // AAC with no setup data carries its parameters in ADTS headers inside the
                // packets. With setup data the packets are raw, and those bytes must reach the
                // decoder unchanged.
                if (extra.empty()) {
                    EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG_HEAAC);
                    ASSERT_EQ(wf->cbSize, 12);
                    EXPECT_EQ(after[0], 1);  // ADTS
                } else {
                    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RAW_AAC1);
                    EXPECT_EQ(after, extra);
                }
            } else if (codec == "mp3") {
                EXPECT_EQ(type.subtype, MEDIASUBTYPE_MP3);
                EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_MPEGLAYER3);
                ASSERT_EQ(wf->cbSize, 12);
                EXPECT_EQ(after[0], 1);  // MPEG id
                // 8000 bytes a second is a 64 kbit/s stream.
                EXPECT_EQ(wf->nAvgBytesPerSec, 8000u);
            } else if (codec == "mp2") {
                EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
                EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_MPEG);
                ASSERT_EQ(wf->cbSize, 22);
                EXPECT_EQ(after[0], 2);  // layer 2
                DWORD bitRate = 0;
                // The bit rate follows the two-byte layer field, so it sits at offset 2 of the
                // extra bytes and is copied out instead of read through a possibly misaligned
                // pointer.
                std::memcpy(&bitRate, after.data() + 2, 4);
                EXPECT_EQ(bitRate, static_cast<DWORD>(std::stoi(p["bit_rate"])));
                EXPECT_EQ(after[12], 0x10);  // 44.1 kHz: MPEG-1
            } else if (codec == "vorbis" || codec == "opus" || codec == "flac" ||
                       codec == "alac") {
                WORD tag = codec == "vorbis" ? 0x566F
                           : codec == "opus" ? 0x704F
                           : codec == "flac" ? 0xF1AC
                                             : 0x6C61;
                EXPECT_EQ(wf->wFormatTag, tag);
                // The subtype repeats the 16-bit format tag in Data1, so a decoder can match on
                // either.
                EXPECT_EQ(type.subtype.Data1, tag);
                EXPECT_FALSE(extra.empty());
                EXPECT_EQ(after, extra);  // the codec's setup headers, as the container has them
            } else {
                ADD_FAILURE() << "no expectation for " << codec;
            }
        }
        // Comes last because bmi, info and wf all point into the format block being freed.
        host::demux::freeMediaType(&type);
    }
}

TEST_P(ContainerRead, PacketsAreThoseFfprobeReads) {
    std::vector<ProbePacket> expected = ffprobePackets(file_);
    ProbeTimes times = ffprobeTimes(file_);
    HRESULT last = S_OK;
    std::vector<DemuxPacket> packets = readAll(demuxer_, &last);
    EXPECT_EQ(last, S_FALSE);
    // Equal counts are required before the loop, which indexes both lists together. The order
    // across streams must match too, not just the order within one stream.
    ASSERT_EQ(packets.size(), expected.size());
    ASSERT_FALSE(packets.empty());
    std::vector<bool> seen(demuxer_.streams().size(), false);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const DemuxPacket& got = packets[i];
        const ProbePacket& want = expected[i];
        ASSERT_GE(got.stream, 0);
        ASSERT_LT(got.stream, static_cast<int>(demuxer_.streams().size()));
        // got.stream is a position in the demuxer's own list, so it is mapped to the file's number
        // before the comparison.
        EXPECT_EQ(demuxer_.streams()[got.stream].sourceIndex, want.stream);
        EXPECT_EQ(got.size(), want.size);
        EXPECT_EQ(got.keyFrame, want.key);
        // Fatal on mismatch, since expectedStart needs at least one valid time.
        ASSERT_EQ(got.hasStart, want.pts != INT64_MIN || want.dts != INT64_MIN);
        if (got.hasStart) {
            EXPECT_EQ(got.start, expectedStart(want, times));
        }
        // Without a duration from ffprobe there is nothing to compare. Otherwise, 1024 ticks at
        // 1/44100 are 232199.5 units and a little more, which rounds to 232200.
        if (want.duration > 0) {
            auto [num, den] = times.timeBase.at(want.stream);
            ASSERT_TRUE(got.hasStop);
            EXPECT_EQ(got.stop - got.start,
                      av_rescale_q(want.duration, AVRational{num, den}, AVRational{1, 10'000'000}));
        }
        // Only the first packet of each stream starts after a break.
        EXPECT_EQ(got.discontinuity, !seen[got.stream]);
        seen[got.stream] = true;
    }
    EXPECT_GT(demuxer_.duration(), 0);
}

TEST_P(ContainerRead, SeeksLandOnTheKeyFrameAtOrBeforeTheTime) {
    // Reading everything first collects the key frames and leaves the demuxer at the end, so the
    // first seek already has to go backwards.
    std::vector<DemuxPacket> all = readAll(demuxer_);
    // The stream seeks land on: the first video stream, else the first stream.
    int reference = 0;
    for (size_t i = 0; i < demuxer_.streams().size(); ++i) {
        if (demuxer_.streams()[i].kind == StreamKind::Video) {
            reference = static_cast<int>(i);
            break;
        }
    }
    bool video = demuxer_.streams()[reference].kind == StreamKind::Video;
    std::vector<REFERENCE_TIME> keys;
    for (const DemuxPacket& p : all)
        if (p.stream == reference && p.keyFrame && p.hasStart) keys.push_back(p.start);
    // Packets come in file order, while the upper_bound search below needs ascending times.
    std::sort(keys.begin(), keys.end());
    ASSERT_FALSE(keys.empty());

    // Times inside the file, out of order, and one before its start.
    REFERENCE_TIME length = demuxer_.duration();
    ASSERT_GT(length, 0);
    for (REFERENCE_TIME time : {REFERENCE_TIME{0}, length * 35 / 100, length * 7 / 10,
                                length * 41 / 100, REFERENCE_TIME{-5'000'000}}) {
        SCOPED_TRACE("seek to " + std::to_string(time));
        ASSERT_EQ(demuxer_.seek(time), S_OK);
        // A time before the start is expected to act like a seek to zero.
        REFERENCE_TIME asked = std::max<REFERENCE_TIME>(time, 0);
        // Starts afresh for each seek, because a seek is a break for all streams: the first packet
        // of each must be marked as a discontinuity again.
        std::vector<bool> seen(demuxer_.streams().size(), false);
        bool landed = false;
        // The limit turns a reference stream that never shows up into a failure at the end of the
        // loop instead of a long read.
        for (int n = 0; n < 2000 && !landed; ++n) {
            DemuxPacket p;
            ASSERT_EQ(demuxer_.readPacket(p), S_OK);
            EXPECT_EQ(p.discontinuity, !seen[p.stream]);
            seen[p.stream] = true;
            // Other streams may deliver packets first. Only their discontinuity flag is checked,
            // not where they landed.
            if (p.stream != reference) continue;
            landed = true;
            EXPECT_TRUE(p.keyFrame);
            ASSERT_TRUE(p.hasStart);
            // The last key frame at or before the time asked for (the first one when the
            // time comes before it).
            auto after = std::upper_bound(keys.begin(), keys.end(), asked);
            REFERENCE_TIME best = after == keys.begin() ? keys.front() : *(after - 1);
            if (after != keys.begin()) {
                EXPECT_LE(p.start, asked);
            }
            // An index lets the exact key frame be found. Without one, video may land up to 1.5
            // seconds before the time asked for, and a file without video up to half a second
            // before.
            if (GetParam().indexed) {
                EXPECT_EQ(p.start, best);
            } else if (video) {
                // Without an index the search may stop at an earlier key frame, never far.
                EXPECT_LE(p.start, best);
                EXPECT_GE(p.start, asked - 15'000'000);
            } else {
                EXPECT_GE(p.start, asked - 5'000'000);
            }
        }
        EXPECT_TRUE(landed);
    }
}

// Test suffixes must be unique and made of letters, digits and underscores, which the case names
// therefore have to respect.
std::string caseName(const ::testing::TestParamInfo<ContainerCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerRead, ::testing::ValuesIn(containerCases()),
                         caseName);

}  // namespace
}  // namespace demuxtest

namespace demuxtest {
namespace {

// Cover art in a music file is one still picture, not a video stream to play.
TEST(CoverPicture, IsNotOfferedAsVideo) {
    SKIP_WITHOUT_FFMPEG();
    std::string picture = Files::get().scratch("cover.png");
    std::string song = Files::get().scratch("song-with-cover.mp3");
    ASSERT_TRUE(
        vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", picture}));
    // Audio comes from the first input and the picture from the second; the attached_pic
    // disposition is what marks the video stream as cover art.
    ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100", "-i", picture, "-t",
                                 "1", "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v",
                                 "png", "-disposition:v", "attached_pic", song}));
    // Confirms that the file really holds the picture as a second stream. Without this, the single
    // stream expected below could simply mean that ffmpeg had dropped the cover.
    ASSERT_EQ(vfwtest::ffprobeStreams(song, false).size(), 2u);
    FileByteSource source(song);
    AvDemuxer demuxer;
    ASSERT_EQ(demuxer.open(&source), S_OK);
    ASSERT_EQ(demuxer.streams().size(), 1u);
    EXPECT_EQ(demuxer.streams()[0].kind, StreamKind::Audio);
    std::vector<DemuxPacket> packets = readAll(demuxer);
    EXPECT_FALSE(packets.empty());
    // The picture's packet must be left out as well, not handed over under the audio stream's
    // neighbouring index.
    for (const DemuxPacket& p : packets) EXPECT_EQ(p.stream, 0);
}

}  // namespace
}  // namespace demuxtest
