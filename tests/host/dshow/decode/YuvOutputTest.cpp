// The decoder filters' YUV outputs: the decoder's own layout offered first and taken by a sink
// that takes anything, every picture as ffmpeg decodes it into that layout; RGB32 next for a sink
// that takes only RGB; the other YUV layouts when a sink asks for them.
#include "DecodeTestSupport.h"
#include "codec/DibFormats.h"
#include "filters/VideoDecoder.h"

#include <host/amvideo.h>
#include <host/uuids.h>

using namespace decodetest;

namespace {

// Generates small clips with ffmpeg, pushes their packets through a source, decoder and sink
// chain, and checks the negotiated subtype and the pictures received. The sink's accepted subtype
// is what steers a test: GUID_NULL takes the first offer, a named subtype forces that one. The
// picture tests share one order: connect, pause, send all packets, end the stream, then collect.
// These sizes also appear as literal text in the ffmpeg arguments below, so both must change
// together.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 8;

// B-frames are stored out of display order, so this clip also tests that the decoder puts pictures
// back in order.
std::string mpeg4File() {
    return makeFile("yuv_mpeg4.avi", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                                      "-frames:v", std::to_string(kFrames), "-c:v", "mpeg4",
                                      "-vtag", "XVID", "-bf", "2", "-g", "4", "-q:v", "3"});
}

// Two frames are enough because its only user looks at the offered types and sends no packets.
std::string mjpegFile() {
    return makeFile("yuv_mjpeg.avi", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                                      "-frames:v", "2", "-c:v", "mjpeg"});
}

struct DecoderCase {
    const char* name;
    CLSID decoder;
};

const DecoderCase kDecoders[] = {{"avi_decompressor", CLSID_AVIDec},
                                 {"video_decoder", CLSID_KrVideoDecoder}};

class YuvOutput : public ::testing::TestWithParam<DecoderCase> {};

// The subtypes the decoder's output pin offers, in order.
std::vector<GUID> offeredSubtypes(IBaseFilter* filter) {
    // A failed enumeration gives an empty list, so callers check the size before indexing.
    std::vector<GUID> subtypes;
    Ref<IEnumMediaTypes> types;
    if (FAILED(pinOf(filter, 1)->EnumMediaTypes(types.put()))) return subtypes;
    AM_MEDIA_TYPE* type = nullptr;
    while (types->Next(1, &type, nullptr) == S_OK) {
        subtypes.push_back(type->subtype);
        // Types returned by Next belong to the caller, so each is destroyed once its subtype is
        // copied.
        destroyMediaType(type);
    }
    return subtypes;
}

TEST_P(YuvOutput, OffersI420FirstAndGivesFfmpegsPictures) {
    SKIP_WITHOUT_FFMPEG();
    const std::string file = mpeg4File();
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    // A sink that takes any video type takes the first one offered.
    Chain chain(&stream.type, GetParam().decoder, MEDIATYPE_Video, GUID_NULL);
    ASSERT_TRUE(chain.connected()) << std::hex << chain.inputResult << " " << chain.outputResult;
    const std::vector<GUID> offered = offeredSubtypes(chain.filter.get());
    ASSERT_GE(offered.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(offered[0], MEDIASUBTYPE_I420));
    EXPECT_TRUE(IsEqualGUID(offered[1], MEDIASUBTYPE_RGB32));
    ASSERT_TRUE(IsEqualGUID(chain.sink.type().subtype, MEDIASUBTYPE_I420));

    // Filters accept samples only when paused or running, so this has to come before sendAll.
    chain.pause();
    ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
    // Reordering can hold back the last pictures until the stream ends, so the end is signalled
    // before they are counted.
    chain.source.endOfStream();
    const std::vector<Received> got = chain.sink.received();
    const std::string reference = vfwtest::ffmpegDecode(file, "0:v:0", "yuv420p", true);
    // 64 * 48 = 3072 luma bytes plus two chroma planes of 768 make 4608 a picture, 36864 for all
    // eight. The size checks that follow keep the memcmp offsets inside both buffers.
    const size_t pictureBytes = size_t{kWidth} * kHeight * 3 / 2;
    ASSERT_EQ(reference.size(), pictureBytes * kFrames);
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].bytes.size(), pictureBytes) << "picture " << i;
        EXPECT_EQ(
            std::memcmp(got[i].bytes.data(), reference.data() + i * pictureBytes, pictureBytes), 0)
            << "picture " << i << " differs from ffmpeg's";
        // Strictly rising start times show that pictures arrive in display order, with no time
        // used twice.
        if (i > 0) {
            EXPECT_GT(got[i].start, got[i - 1].start) << "picture " << i;
        }
    }
}

TEST_P(YuvOutput, AnRgbOnlySinkStillConnectsWithRgb32) {
    SKIP_WITHOUT_FFMPEG();
    StreamPackets stream;
    ASSERT_TRUE(readStream(mpeg4File(), host::demux::StreamKind::Video, &stream));
    Chain chain(&stream.type, GetParam().decoder, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_TRUE(chain.connected()) << std::hex << chain.outputResult;
    EXPECT_TRUE(IsEqualGUID(chain.sink.type().subtype, MEDIASUBTYPE_RGB32));
    chain.pause();
    ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
    chain.source.endOfStream();
    const std::vector<Received> got = chain.sink.received();
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    // Four bytes a pixel: 64 * 48 * 4 = 12288. Size and count are checked here, not the colours.
    EXPECT_EQ(got[0].bytes.size(), size_t{kWidth} * kHeight * 4);
}

struct LayoutCase {
    const GUID* subtype;
    const char* ffmpegFormat;
    bool swapped;  // V plane before U
};

TEST_P(YuvOutput, OtherYuvLayoutsWhenTheSinkAsksForThem) {
    SKIP_WITHOUT_FFMPEG();
    const std::string file = mpeg4File();
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    const LayoutCase layouts[] = {{&MEDIASUBTYPE_YV12, "yuv420p", true},
                                  {&MEDIASUBTYPE_NV12, "nv12", false},
                                  {&MEDIASUBTYPE_YUY2, "yuyv422", false},
                                  {&MEDIASUBTYPE_UYVY, "uyvy422", false}};
    for (const LayoutCase& layout : layouts) {
        SCOPED_TRACE(layout.ffmpegFormat);
        // The sink proposes nothing: the connection is made with the type it asks for.
        const host::codec::DibFormat* format = nullptr;
        // The decoder's own table supplies the format description, so a layout missing from
        // kYuvOutputs fails at the null check below.
        for (const auto* f : host::codec::kYuvOutputs)
            if (IsEqualGUID(*f->subtype, *layout.subtype)) format = f;
        ASSERT_NE(format, nullptr);
        MediaTypeRecord asked;
        ASSERT_EQ(host::codec::makeDibType(*format, kWidth, kHeight, 0, &asked), S_OK);
        // A fresh chain is connected for each layout, and the same packets are sent through it
        // again.
        Chain chain(&stream.type, GetParam().decoder, MEDIATYPE_Video, *layout.subtype, &asked);
        ASSERT_TRUE(chain.connected()) << std::hex << chain.outputResult;
        chain.pause();
        ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
        chain.source.endOfStream();
        const std::vector<Received> got = chain.sink.received();
        std::string reference = vfwtest::ffmpegDecode(file, "0:v:0", layout.ffmpegFormat, true);
        ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
        // Taken from ffmpeg's output because it varies by layout: 4608 bytes for the 4:2:0 ones,
        // 6144 for the packed 4:2:2 ones.
        const size_t pictureBytes = reference.size() / kFrames;
        ASSERT_EQ(got[0].bytes.size(), pictureBytes);
        std::string first(got[0].bytes.begin(), got[0].bytes.end());
        // The YV12 reference is decoded as yuv420p, which has U first. Swapping bytes 3072-3839
        // with 3840-4607 puts the received picture in that order, leaving luma alone.
        if (layout.swapped) {
            const size_t luma = size_t{kWidth} * kHeight, chroma = luma / 4;
            std::swap_ranges(first.begin() + luma, first.begin() + luma + chroma,
                             first.begin() + luma + chroma);
        }
        // Plain equality inside EXPECT_TRUE keeps a mismatch from printing thousands of raw bytes.
        EXPECT_TRUE(first == reference.substr(0, pictureBytes)) << "the first picture differs";
    }
}

// Motion JPEG's layout is only known from its pictures: RGB32 comes first.
TEST_P(YuvOutput, ACodecOfNoKnownLayoutOffersRgb32First) {
    SKIP_WITHOUT_FFMPEG();
    StreamPackets stream;
    ASSERT_TRUE(readStream(mjpegFile(), host::demux::StreamKind::Video, &stream));
    Chain chain(&stream.type, GetParam().decoder, MEDIATYPE_Video, GUID_NULL);
    ASSERT_TRUE(chain.connected());
    const std::vector<GUID> offered = offeredSubtypes(chain.filter.get());
    ASSERT_FALSE(offered.empty());
    EXPECT_TRUE(IsEqualGUID(offered[0], MEDIASUBTYPE_RGB32));
}

// The case name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Decoders, YuvOutput, ::testing::ValuesIn(kDecoders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
