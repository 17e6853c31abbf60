// The video compressor filter, reached through the device enumerator: every listed compressor
// binds by its friendly name and compresses test pictures that its codec decodes back; quality,
// key frame rate and data rate reach the codec; wrong inputs are refused.
#include "CompressTestFilters.h"
#include "CompressTestMedia.h"
#include "PictureMatch.h"

#include <gtest/gtest.h>
#include <host/avifile.h>
#include <host/comclass.h>
#include <host/evcode.h>
#include <host/vcm.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace compresstest;

namespace {

// The output format's bitmap header and what follows it, as the codec wants it to decompress.
std::vector<BYTE> compressedHeader(const AM_MEDIA_TYPE& type) {
    // Copies from the bitmap header to the end of the format block, so codec data stored behind
    // the header comes along. The type must hold a VIDEOINFOHEADER: the copy starts 48 bytes in,
    // after the two rectangles, the rates and the frame time.
    return std::vector<BYTE>(type.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader),
                             type.pbFormat + type.cbFormat);
}

// What one run left at the sink: the samples in order of arrival, the type of the sink's
// connection and the number of end-of-stream calls, so that a test can ask for exactly one.
struct Compressed {
    std::vector<Received> frames;
    MediaTypeRecord type;
    int ends = 0;
};

// Compresses `count` pictures through the chain, which has its compressor set up already.
Compressed compressFrames(Chain& chain, int count, bool noise = false) {
    Compressed out;
    RgbType rgb;
    // The checks here are EXPECT rather than ASSERT because an ASSERT returns without a value,
    // which this function cannot do. After a failure the run goes on, and the caller sees the
    // consequences in the result.
    EXPECT_EQ(chain.connectInput(&rgb.type, rgb.vih.bmiHeader.biSizeImage), S_OK);
    EXPECT_EQ(chain.connectOutput(), S_OK);
    Ref<IPin> sinkPin;
    // Taken once the output is connected; decodedPsnr later needs this type to describe the frames
    // to the decompressor.
    chain.sink().ConnectionMediaType(&out.type);
    EXPECT_EQ(chain.pause(), S_OK);
    for (int i = 0; i < count; ++i) {
        const std::vector<BYTE> bits = picture(i, noise);
        EXPECT_EQ(chain.source().push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame),
                  S_OK);
    }
    // The end of the stream goes through before the chain stops, so that the samples are collected
    // from a finished stream.
    EXPECT_EQ(chain.source().end(), S_OK);
    chain.stop();
    out.frames = chain.sink().samples();
    out.ends = chain.sink().ends();
    return out;
}

size_t totalBytes(const Compressed& c) {
    size_t n = 0;
    for (const Received& r : c.frames) n += r.data.size();
    return n;
}

// Decompresses the frames in order with the codec manager and gives each picture's PSNR against
// the source picture.
std::vector<double> decodedPsnr(const Compressed& c) {
    // An empty result means that no decompressor was found or that it would not begin, so callers
    // compare the size with the number of frames. A frame that fails to decode counts as 0.0,
    // which keeps the indexes in step with the frames and falls below the thresholds used here.
    std::vector<double> out;
    std::vector<BYTE> in = compressedHeader(c.type);
    // Points into the vector's own storage, so the vector must not be resized while the header is
    // in use.
    auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(in.data());
    BITMAPINFOHEADER rgb{};
    rgb.biSize = sizeof rgb;
    rgb.biWidth = kWidth;
    rgb.biHeight = kHeight;
    rgb.biPlanes = 1;
    rgb.biBitCount = 24;
    rgb.biCompression = BI_RGB;
    HIC hic = ICLocate(ICTYPE_VIDEO, inHeader->biCompression, inHeader, &rgb, ICMODE_DECOMPRESS);
    if (!hic) return out;
    if (ICDecompressBegin(hic, inHeader, &rgb) == ICERR_OK) {
        std::vector<BYTE> bits(kWidth * kHeight * 3);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            // Compressed frames differ in length, so the header has to be given this frame's size
            // before each call.
            inHeader->biSizeImage = static_cast<DWORD>(c.frames[i].data.size());
            // The same open codec handles the frames in order, because a frame that is no sync
            // point builds on the ones decoded before it and is flagged as such. The const_cast is
            // there because the function takes a pointer to non-const data.
            const DWORD r =
                ICDecompress(hic, c.frames[i].sync ? 0 : ICDECOMPRESS_NOTKEYFRAME, inHeader,
                             const_cast<BYTE*>(c.frames[i].data.data()), &rgb, bits.data());
            // The source is made again from the frame's index, without noise. The comparison
            // therefore holds only for runs that started at picture 0 and were compressed without
            // noise.
            const std::vector<BYTE> source = picture(int(i));
            out.push_back(r == ICERR_OK
                              ? picturetest::psnr(picturetest::packedBgr(rgb, bits.data()),
                                                  picturetest::packedBgr(rgb, source.data()))
                              : 0.0);
        }
        ICDecompressEnd(hic);
    }
    ICClose(hic);
    return out;
}

// The list is read from the device enumerator on the first call and then shared by later callers.
const std::vector<std::string>& videoCompressors() {
    static const std::vector<std::string> names = compressorNames(CLSID_VideoCompressorCategory);
    return names;
}

// Connects the chain for the test's pictures and pauses it, ready for pictures.
::testing::AssertionResult startStreaming(Chain& chain) {
    // The input is connected before the output, since the compressor has no output format to offer
    // until it knows its input picture. The returned text names the step that failed, and callers
    // wrap the call in ASSERT_TRUE to end the test there.
    RgbType rgb;
    if (chain.connectInput(&rgb.type, rgb.vih.bmiHeader.biSizeImage) != S_OK)
        return ::testing::AssertionFailure() << "input refused";
    if (chain.connectOutput() != S_OK) return ::testing::AssertionFailure() << "output refused";
    if (chain.pause() != S_OK) return ::testing::AssertionFailure() << "pause failed";
    return ::testing::AssertionSuccess();
}

// The next event the graph queued (code 0 when there is none).
std::pair<LONG, LONG_PTR> nextEvent(IGraphBuilder* graph) {
    // Takes one event off the queue with a timeout of zero, so it never waits for one to arrive. A
    // second call therefore tells whether more was queued.
    auto events = query<IMediaEvent>(graph, IID_IMediaEvent);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (!events || events->GetEvent(&code, &p1, &p2, 0) != S_OK) return {0, 0};
    // Frees whatever the event's parameters hold. The p1 returned afterwards is good only as a
    // plain number, such as the HRESULT of EC_ERRORABORT.
    events->FreeEventParams(code, p1, p2);
    return {code, p1};
}

Ref<IBaseFilter> compressorNamed(const char* name) {
    return findCompressor(name, CLSID_VideoCompressorCategory);
}

}  // namespace

TEST(VideoCompressorTest, EveryListedCompressorBindsAndRoundTrips) {
    // Without a minimum, an empty list would let the loop below pass with nothing tested.
    ASSERT_GE(videoCompressors().size(), 5u);
    for (const std::string& name : videoCompressors()) {
        SCOPED_TRACE(name);
        Ref<IBaseFilter> filter = findCompressor(name, CLSID_VideoCompressorCategory);
        ASSERT_TRUE(filter);
        CLSID clsid{};
        EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
        // The listed compressors share one class id; what differs between them is the codec the
        // filter was bound to.
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_AVICo));
        Chain chain(filter.get());
        ASSERT_TRUE(chain.streamConfig());
        ASSERT_TRUE(chain.videoCompression());
        const Compressed c = compressFrames(chain, 6);
        ASSERT_EQ(c.frames.size(), 6u);
        EXPECT_EQ(c.ends, 1);
        EXPECT_TRUE(c.frames[0].sync);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(c.frames[i].timeResult, S_OK);
            EXPECT_EQ(c.frames[i].start, REFERENCE_TIME(i) * kFrame);
            EXPECT_EQ(c.frames[i].stop, REFERENCE_TIME(i + 1) * kFrame);
            EXPECT_FALSE(c.frames[i].data.empty());
        }
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(c.type.pbFormat);
        ASSERT_NE(vih, nullptr);
        EXPECT_TRUE(IsEqualGUID(c.type.formattype, FORMAT_VideoInfo));
        EXPECT_EQ(vih->bmiHeader.biWidth, kWidth);
        EXPECT_EQ(vih->AvgTimePerFrame, kFrame);
        // Subtypes made from a four-character code carry that code in Data1. The RGB subtypes do
        // not, so uncompressed output is left out of this check.
        if (vih->bmiHeader.biCompression != BI_RGB)
            EXPECT_EQ(c.type.subtype.Data1, vih->bmiHeader.biCompression);
        const std::vector<double> psnr = decodedPsnr(c);
        // Catches a missing decompressor, for which decodedPsnr returns an empty list and the loop
        // below would check nothing.
        ASSERT_EQ(psnr.size(), c.frames.size());
        // With a peak of 255, 24 dB is a root mean square error of about 16 levels. That leaves
        // room for lossy codecs but not for a wrong picture, such as one decoded upside down or
        // out of order.
        for (size_t i = 0; i < psnr.size(); ++i) EXPECT_GT(psnr[i], 24.0) << "frame " << i;
    }
}

TEST(VideoCompressorTest, QualityOneMakesMoreBytesThanQualityZero) {
    size_t bytes[2] = {};
    const double qualities[2] = {1.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        // A new filter for each quality, so that no setting or codec state carries over from the
        // first run to the second.
        Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
        ASSERT_TRUE(filter);
        Chain chain(filter.get());
        Ref<IAMVideoCompression> vc = chain.videoCompression();
        ASSERT_EQ(vc->put_Quality(qualities[i]), S_OK);
        // Starts at a value that is neither a quality nor the -1 that stands for the default, so a
        // getter that writes nothing is noticed.
        double read = -2;
        EXPECT_EQ(vc->get_Quality(&read), S_OK);
        EXPECT_DOUBLE_EQ(read, qualities[i]);
        // The noise gives both runs fine detail, which high quality must spend bytes on and low
        // quality can drop; smooth gradients would bring the two sizes closer together.
        bytes[i] = totalBytes(compressFrames(chain, 4, true));
    }
    EXPECT_GT(bytes[0], bytes[1] * 2) << bytes[0] << " vs " << bytes[1];
}

TEST(VideoCompressorTest, KeyFrameRateFiveGivesSyncPointsEveryFifthFrame) {
    Ref<IBaseFilter> filter = compressorNamed("MPEG-4 Part 2");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    Ref<IAMVideoCompression> vc = chain.videoCompression();
    ASSERT_EQ(vc->put_KeyFrameRate(5), S_OK);
    LONG rate = 0;
    EXPECT_EQ(vc->get_KeyFrameRate(&rate), S_OK);
    EXPECT_EQ(rate, 5);
    // Sixteen frames contain four key frames at a distance of five: 0, 5, 10 and 15. The frames
    // between them must not be marked as sync points.
    const Compressed c = compressFrames(chain, 16);
    ASSERT_EQ(c.frames.size(), 16u);
    for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(c.frames[i].sync, i % 5 == 0) << i;
    const std::vector<double> psnr = decodedPsnr(c);
    for (double p : psnr) EXPECT_GT(p, 24.0);
}

TEST(VideoCompressorTest, BitRateOfSetFormatIsTheCodecsDataRate) {
    // One second of detailed pictures: at quality 1.0 far above 100000 bits per second.
    Ref<IBaseFilter> free = compressorNamed("MPEG-4 Part 2");
    ASSERT_TRUE(free);
    size_t unlimited = 0;
    {
        // The inner scope ends this chain before the limited run begins with a filter of its own.
        // 25 frames of 40 ms last one second, so the byte total is also the bytes per second.
        Chain chain(free.get());
        chain.videoCompression()->put_Quality(1.0);
        unlimited = totalBytes(compressFrames(chain, 25, true));
    }
    Ref<IBaseFilter> filter = compressorNamed("MPEG-4 Part 2");
    Chain chain(filter.get());
    RgbType rgb;
    ASSERT_EQ(chain.connectInput(&rgb.type, rgb.vih.bmiHeader.biSizeImage), S_OK);
    ASSERT_EQ(chain.connectOutput(), S_OK);
    Ref<IAMStreamConfig> config = chain.streamConfig();
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat);
    // Zero is how the format says that no data rate has been set.
    EXPECT_EQ(vih->dwBitRate, 0u);
    // GetFormat allocates the type for its caller, so this edits a private copy. The new rate
    // takes effect with SetFormat, and the copy is then freed with destroyMediaType.
    vih->dwBitRate = 100000;
    // The output is connected: it is connected again with the new format.
    EXPECT_EQ(config->SetFormat(format), S_OK);
    destroyMediaType(format);
    MediaTypeRecord connected;
    // The rate is checked in two places: in the type of the sink's connection, which shows that
    // the reconnection happened, and in the format that the compressor reports afterwards.
    ASSERT_EQ(chain.sink().ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->dwBitRate, 100000u);
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat)->dwBitRate, 100000u);
    destroyMediaType(format);
    // The same quality and the same noisy pictures as in the unlimited run, so the data rate is
    // the setting that differs.
    chain.videoCompression()->put_Quality(1.0);
    ASSERT_EQ(chain.pause(), S_OK);
    for (int i = 0; i < 25; ++i) {
        const std::vector<BYTE> bits = picture(i, true);
        ASSERT_EQ(chain.source().push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame),
                  S_OK);
    }
    chain.source().end();
    chain.stop();
    size_t limited = 0;
    for (const Received& r : chain.sink().samples()) limited += r.data.size();
    // 100000 bits in one second are 12500 bytes; the codec holds to that within its tolerance
    // (a third above it here, where the unlimited run makes more than twice as much).
    EXPECT_LT(limited, 12500u * 3 / 2) << "unlimited " << unlimited;
    // The lower bound of 6250 bytes rules out a stream that meets the limit by dropping most of
    // the picture data. The upper bound above works out at 18750.
    EXPECT_GT(limited, 12500u / 2);
    // Shows that the limit had an effect: unless the free run is well above the limited one, the
    // bounds before this would prove little.
    EXPECT_GT(unlimited, limited * 3 / 2);
}

TEST(VideoCompressorTest, InfoGivesTheCodecsDefaults) {
    Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    Ref<IAMVideoCompression> vc = chain.videoCompression();
    int versionBytes = 0, descriptionBytes = 0;
    // The starting values of -5 are none of the expected results, so an output that GetInfo leaves
    // unwritten shows up as a failure.
    LONG keyRate = -5, pFrames = -5, caps = 0;
    double quality = -5;
    // With null string buffers the call reports how many bytes each string needs. The sizes
    // include the terminator: "Motion JPEG" has 11 characters, so 12 UTF-16 units make 24 bytes.
    ASSERT_EQ(vc->GetInfo(nullptr, &versionBytes, nullptr, &descriptionBytes, &keyRate, &pFrames,
                          &quality, &caps),
              S_OK);
    // More than two bytes means that the version holds something besides its terminator.
    EXPECT_GT(versionBytes, 2);
    EXPECT_EQ(descriptionBytes, int(sizeof(u"Motion JPEG")));
    std::vector<WCHAR> description(descriptionBytes / sizeof(WCHAR));
    // On this second call descriptionBytes goes in as the size of the buffer, using the number
    // that the first call returned.
    ASSERT_EQ(vc->GetInfo(nullptr, nullptr, description.data(), &descriptionBytes, nullptr, nullptr,
                          nullptr, nullptr),
              S_OK);
    EXPECT_EQ(narrow(description.data()), "Motion JPEG");
    // The codec manager's MJPG entry: quality 8500 of 10000, every frame a key frame.
    EXPECT_DOUBLE_EQ(quality, 0.85);
    EXPECT_EQ(keyRate, 1);
    EXPECT_EQ(pFrames, 0);
    EXPECT_TRUE(caps & CompressionCaps_CanQuality);
    // Unset values read as the defaults; out-of-range qualities are refused.
    double now = 0;
    EXPECT_EQ(vc->get_Quality(&now), S_OK);
    EXPECT_DOUBLE_EQ(now, 0.85);
    EXPECT_EQ(vc->put_Quality(1.5), E_INVALIDARG);
    EXPECT_EQ(vc->put_Quality(0.51), S_OK);
    EXPECT_EQ(vc->get_Quality(&now), S_OK);
    EXPECT_DOUBLE_EQ(now, 0.51);
    // -1 is accepted although it lies outside 0 to 1: it drops the value set before, and the
    // getter gives the codec's default again.
    EXPECT_EQ(vc->put_Quality(-1), S_OK);
    EXPECT_EQ(vc->get_Quality(&now), S_OK);
    EXPECT_DOUBLE_EQ(now, 0.85);
    // The number is stored and read back even though this codec's default is 0 and every frame is
    // a key frame.
    EXPECT_EQ(vc->put_PFramesPerKeyFrame(3), S_OK);
    EXPECT_EQ(vc->get_PFramesPerKeyFrame(&pFrames), S_OK);
    EXPECT_EQ(pFrames, 3);
    EXPECT_EQ(vc->get_Quality(nullptr), E_POINTER);
    EXPECT_EQ(vc->put_WindowSize(10), E_NOTIMPL);
}

TEST(VideoCompressorTest, StreamCapsDescribeTheInputPicture) {
    Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    Ref<IAMStreamConfig> config = chain.streamConfig();
    int count = 0, size = 0;
    // One capability is reported, so index 0 is the valid one and index 1 below is already past
    // the end.
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    VIDEO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* type = nullptr;
    AM_MEDIA_TYPE* format = nullptr;
    // Nothing to describe before the input is connected.
    EXPECT_EQ(config->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(config->GetFormat(&format), VFW_E_NOT_CONNECTED);
    RgbType rgb;
    ASSERT_EQ(chain.connectInput(&rgb.type, rgb.vih.bmiHeader.biSizeImage), S_OK);
    ASSERT_EQ(config->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_TRUE(IsEqualGUID(caps.guid, FORMAT_VideoInfo));
    EXPECT_EQ(caps.InputSize.cx, kWidth);
    EXPECT_EQ(caps.InputSize.cy, kHeight);
    EXPECT_EQ(caps.MaxOutputSize.cx, kWidth);
    // The shortest frame interval follows the frame time of the connected input, 400000 units of
    // 100 ns.
    EXPECT_EQ(caps.MinFrameInterval, kFrame);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biCompression,
              mmioFOURCC('M', 'J', 'P', 'G'));
    // A separate pointer keeps the type from index 0 intact, since it is changed and offered to
    // SetFormat below.
    AM_MEDIA_TYPE* past = nullptr;
    // Running past the last index is answered with S_FALSE, which SUCCEEDED accepts. A caller that
    // loops over the capabilities must compare with S_OK.
    EXPECT_EQ(config->GetStreamCaps(1, &past, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    EXPECT_EQ(past, nullptr);
    // A format of another size or another codec is not the compressor's.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    vih->bmiHeader.biWidth = kWidth * 2;
    EXPECT_EQ(config->SetFormat(type), VFW_E_INVALIDMEDIATYPE);
    // The width is put right again so that the unknown codec is the one reason left for the second
    // refusal.
    vih->bmiHeader.biWidth = kWidth;
    vih->bmiHeader.biCompression = mmioFOURCC('X', 'Y', 'Z', 'W');
    EXPECT_EQ(config->SetFormat(type), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
    destroyMediaType(type);
}

TEST(VideoCompressorTest, RefusesInputsItCannotCompress) {
    // Each case starts from a usable type and makes it wrong in one respect, so a refusal can be
    // traced to it. A null spoil means that the depth and subtype already make the case. The short
    // block, for example, claims 40 bytes where a VIDEOINFOHEADER takes 88.
    struct Case {
        const char* what;
        WORD bits;
        const GUID* subtype;
        void (*spoil)(RgbType&);
    } cases[] = {
        {"8-bit palette", 8, &MEDIASUBTYPE_RGB8, nullptr},
        {"subtype against depth", 24, &MEDIASUBTYPE_RGB32, nullptr},
        {"compressed input", 24, &MEDIASUBTYPE_RGB24,
         [](RgbType& t) { t.vih.bmiHeader.biCompression = mmioFOURCC('M', 'J', 'P', 'G'); }},
        {"audio", 24, &MEDIASUBTYPE_RGB24, [](RgbType& t) { t.type.majortype = MEDIATYPE_Audio; }},
        {"short format block", 24, &MEDIASUBTYPE_RGB24, [](RgbType& t) { t.type.cbFormat = 40; }},
        {"no width", 24, &MEDIASUBTYPE_RGB24, [](RgbType& t) { t.vih.bmiHeader.biWidth = 0; }},
        {"no format", 24, &MEDIASUBTYPE_RGB24,
         [](RgbType& t) {
             // Pointer and length are cleared together, so the type consistently says that it has
             // no format block.
             t.type.pbFormat = nullptr;
             t.type.cbFormat = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
        ASSERT_TRUE(filter);
        Chain chain(filter.get());
        RgbType rgb(c.bits, *c.subtype);
        if (c.spoil) c.spoil(rgb);
        // 65536 bytes are more than the 9216 of a 24-bit test picture, so the buffer size is no
        // reason to refuse. Which error code comes back is left open.
        EXPECT_TRUE(FAILED(chain.connectInput(&rgb.type, 65536)));
    }
    // A filter made by its class id has no codec until one is loaded: it takes nothing.
    Ref<IBaseFilter> bare;
    ASSERT_EQ(CoCreateInstance(CLSID_AVICo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               bare.putVoid()),
              S_OK);
    Chain chain(bare.get());
    RgbType rgb;
    EXPECT_TRUE(FAILED(chain.connectInput(&rgb.type, 65536)));
}

TEST(VideoCompressorTest, ShortSampleFailsTheStreamInsteadOfOverreading) {
    Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    ASSERT_TRUE(startStreaming(chain));
    const std::vector<BYTE> bits = picture(0);
    // Half a picture is 4608 bytes where the format promises 9216. The push returns the specific
    // error, while the whole picture after it gets a different one, which shows that the stream
    // remembers the failure.
    EXPECT_EQ(chain.source().push(bits.data(), bits.size() / 2, 0, kFrame), VFW_E_BUFFER_UNDERFLOW);
    // The stream stays failed until the filter runs again.
    EXPECT_EQ(chain.source().push(bits.data(), bits.size(), kFrame, 2 * kFrame),
              VFW_E_RUNTIME_ERROR);
    EXPECT_TRUE(chain.sink().samples().empty());
    // The graph hears of it once.
    EXPECT_EQ(nextEvent(chain.graph()),
              (std::pair<LONG, LONG_PTR>{EC_ERRORABORT, VFW_E_BUFFER_UNDERFLOW}));
    // Two pushes failed but a single event was queued, so the second refusal was not reported
    // again.
    EXPECT_EQ(nextEvent(chain.graph()).first, 0);
}

// Downstream stops first when a graph stops: the sample in hand is not delivered, and that is no
// error of the stream.
TEST(VideoCompressorTest, DeliveryRefusedWhileStoppingIsNoStreamError) {
    Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    ASSERT_TRUE(startStreaming(chain));
    Ref<IPin> sinkPin;
    ASSERT_EQ(findPin(filter.get(), u"Out")->ConnectedTo(sinkPin.put()), S_OK);
    PIN_INFO info{};
    // QueryPinInfo returns the filter with a reference that the caller has to release, which is
    // why the next line puts it in a Ref.
    ASSERT_EQ(sinkPin->QueryPinInfo(&info), S_OK);
    Ref<IBaseFilter> sink(info.pFilter);
    ASSERT_EQ(sink->Stop(), S_OK);
    // The stopped sink has decommitted the buffers: the compressed picture has nowhere to go.
    const std::vector<BYTE> bits = picture(0);
    // The source still gets a failure code, so it knows to stop pushing; what must not happen is
    // an error event in the graph.
    EXPECT_TRUE(FAILED(chain.source().push(bits.data(), bits.size(), 0, kFrame)));
    EXPECT_EQ(nextEvent(chain.graph()).first, 0);
    chain.stop();
    EXPECT_TRUE(chain.sink().samples().empty());
}

TEST(VideoCompressorTest, SettingsSurviveSaveAndLoadIntoAFilterMadeByClassId) {
    Ref<IBaseFilter> filter = compressorNamed("MPEG-4 Part 2");
    ASSERT_TRUE(filter);
    {
        // The settings live in the filter and not in the chain, so they must still be there to
        // save after this scope has ended the chain.
        Chain chain(filter.get());
        chain.videoCompression()->put_Quality(0.25);
        chain.videoCompression()->put_KeyFrameRate(7);
    }
    Ref<IPersistStream> persist = query<IPersistStream>(filter.get(), IID_IPersistStream);
    ASSERT_TRUE(persist);
    // For IsDirty, S_OK means that there are unsaved changes and S_FALSE that there are none.
    // Saving with TRUE clears the mark, as the check after the save shows.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    Ref<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    Ref<IBaseFilter> copy;
    ASSERT_EQ(CoCreateInstance(CLSID_AVICo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               copy.putVoid()),
              S_OK);
    Ref<IPersistStream> load = query<IPersistStream>(copy.get(), IID_IPersistStream);
    LARGE_INTEGER zero{};
    // Saving left the stream's position at its end, so it is moved back to the start before
    // loading.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(load->Load(stream.get()), S_OK);
    Chain chain(copy.get());
    double quality = 0;
    LONG keyRate = 0;
    EXPECT_EQ(chain.videoCompression()->get_Quality(&quality), S_OK);
    EXPECT_DOUBLE_EQ(quality, 0.25);
    EXPECT_EQ(chain.videoCompression()->get_KeyFrameRate(&keyRate), S_OK);
    EXPECT_EQ(keyRate, 7);
    // Eight frames are the fewest that show a distance of seven: frame 7 must be the next key
    // frame after frame 0, and frame 6 must not be one.
    const Compressed c = compressFrames(chain, 8);
    ASSERT_EQ(c.frames.size(), 8u);
    // The copy was created without a codec, so the code in its output type shows that loading
    // chose the codec too.
    EXPECT_EQ(c.type.subtype.Data1, mmioFOURCC('F', 'M', 'P', '4'));
    EXPECT_TRUE(c.frames[7].sync);
    EXPECT_FALSE(c.frames[6].sync);

    // A damaged state is refused and leaves the filter as it was.
    Ref<IStream> junk;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, junk.put()), S_OK);
    junk->Write("KRVCxxxx", 8, nullptr);
    junk->Seek(zero, STREAM_SEEK_SET, nullptr);
    Ref<IBaseFilter> other;
    CoCreateInstance(CLSID_AVICo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, other.putVoid());
    EXPECT_EQ(query<IPersistStream>(other.get(), IID_IPersistStream)->Load(junk.get()),
              VFW_E_INVALID_FILE_FORMAT);
}

// Settings change on one thread while pictures stream on another.
TEST(VideoCompressorTest, SettingsMayChangeFromAnyThreadWhileStreaming) {
    Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    ASSERT_TRUE(startStreaming(chain));
    std::atomic<bool> done{false};
    // Both interfaces are fetched before the thread starts, so the thread works with ready
    // pointers and the chain itself is used by the main thread alone.
    Ref<IAMVideoCompression> vc = chain.videoCompression();
    Ref<IAMStreamConfig> config = chain.streamConfig();
    std::thread other([&] {
        int round = 0;
        while (!done.load()) {
            // Goes round the qualities 0.0 to 0.9 in steps of 0.1, so the value keeps changing
            // while pictures are being compressed.
            vc->put_Quality((round++ % 10) / 10.0);
            double q = 0;
            vc->get_Quality(&q);
            AM_MEDIA_TYPE* format = nullptr;
            if (config->GetFormat(&format) == S_OK) destroyMediaType(format);
        }
    });
    for (int i = 0; i < 20; ++i) {
        const std::vector<BYTE> bits = picture(i);
        // This has to stay an EXPECT: an ASSERT would leave the function with the thread still
        // joinable, and the destructor of std::thread would then end the whole program.
        EXPECT_EQ(chain.source().push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame),
                  S_OK);
    }
    done = true;
    // Joining first makes sure that the thread has finished with the compressor before the chain
    // is stopped.
    other.join();
    chain.stop();
    EXPECT_EQ(chain.sink().samples().size(), 20u);
}

namespace {

// A saved graph names its filters by class id, so the test's source and sink need ids of their own
// under which they can be created again.
DEFINE_GUID(CLSID_CompressTestSource, 0x5C0A7E01, 0x19A2, 0x4B7E, 0x9D, 0x11, 0x2E, 0x61, 0x0C,
            0x3B, 0x7A, 0x01);
DEFINE_GUID(CLSID_CompressTestSink, 0x5C0A7E02, 0x19A2, 0x4B7E, 0x9D, 0x11, 0x2E, 0x61, 0x0C, 0x3B,
            0x7A, 0x02);

// The test's source and sink as classes, so that a saved graph can make them again; the last
// ones made are the ones the test pushes through and reads.
Source* lastSource = nullptr;
// Neither pointer holds a reference. They are usable as long as a graph or a Ref keeps the filter
// alive.
Sink* lastSink = nullptr;

template <typename Filter>
HRESULT handOutFilter(Filter* filter, REFIID iid, void** out) {
    // The extra reference keeps the new filter alive during the query. After the Release, what the
    // caller holds is the reference that QueryInterface gave it.
    IUnknown* inner = filter->innerUnknown();
    inner->AddRef();
    HRESULT hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
}

HRESULT makeTestSource(IUnknown*, REFIID iid, void** out) {
    auto* source = new Source(CLSID_CompressTestSource);
    RgbType rgb;
    // The type and buffer size are set here, because a graph that loads the filter connects it
    // again before the test has a chance to configure it.
    source->pin().type.assign(&rgb.type);
    source->pin().bufferSize = static_cast<LONG>(rgb.vih.bmiHeader.biSizeImage);
    lastSource = source;
    return handOutFilter(source, iid, out);
}

HRESULT makeTestSink(IUnknown*, REFIID iid, void** out) {
    lastSink = new Sink(CLSID_CompressTestSink);
    return handOutFilter(lastSink, iid, out);
}

// The result is empty when creation fails; the caller checks for that with ASSERT_TRUE.
Ref<IBaseFilter> makeFilter(REFCLSID clsid) {
    Ref<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid());
    return filter;
}

}  // namespace

// A graph with a compressor is saved and loaded into a fresh graph, as a save hands its
// transcoding graph over: the compressor comes back bound to its codec, with its settings and
// its output format, and compresses in the new graph.
void savedGraphRoundTrip(bool downstreamFirst) {
    // A static initialiser runs once in the process, so the two tests that call this function
    // register the classes a single time.
    static const bool added = [] {
        HostComAddClass(CLSID_CompressTestSource, makeTestSource);
        HostComAddClass(CLSID_CompressTestSink, makeTestSink);
        return true;
    }();
    ASSERT_TRUE(added);
    Ref<IStream> saved;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, saved.put()), S_OK);
    {
        Ref<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.putVoid()),
                  S_OK);
        Ref<IBaseFilter> source = makeFilter(CLSID_CompressTestSource);
        Ref<IBaseFilter> sink = makeFilter(CLSID_CompressTestSink);
        Ref<IBaseFilter> compressor = compressorNamed("MPEG-4 Part 2");
        ASSERT_TRUE(source && sink && compressor);
        // A save's graph holds its filters in the order they were added, which need not be the
        // order of the stream.
        IBaseFilter* order[] = {source.get(), compressor.get(), sink.get()};
        // The names are saved with the graph; the loaded compressor is found again by its name.
        const char16_t* names[] = {u"Source", u"Compressor", u"Sink"};
        for (int i = 0; i < 3; ++i) {
            // Counting from the end gives Sink, Compressor, Source, while the connections below
            // are made in the same order either way.
            const int at = downstreamFirst ? 2 - i : i;
            ASSERT_EQ(graph->AddFilter(order[at], names[at]), S_OK);
        }
        Ref<IPin> in = findPin(compressor.get(), u"In");
        Ref<IPin> out = findPin(compressor.get(), u"Out");
        ASSERT_EQ(graph->ConnectDirect(findPin(source.get(), u"Out").get(), in.get(), nullptr),
                  S_OK);
        ASSERT_EQ(graph->ConnectDirect(out.get(), findPin(sink.get(), u"In").get(), nullptr), S_OK);
        auto vc = query<IAMVideoCompression>(out.get(), IID_IAMVideoCompression);
        ASSERT_EQ(vc->put_KeyFrameRate(5), S_OK);
        auto config = query<IAMStreamConfig>(out.get(), IID_IAMStreamConfig);
        AM_MEDIA_TYPE* format = nullptr;
        ASSERT_EQ(config->GetFormat(&format), S_OK);
        reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat)->dwBitRate = 100000;
        // Setting the format after connecting makes the compressor reconnect its output, so the
        // saved connection carries the data rate.
        ASSERT_EQ(config->SetFormat(format), S_OK);
        destroyMediaType(format);
        auto persist = query<IPersistStream>(graph.get(), IID_IPersistStream);
        ASSERT_EQ(persist->Save(saved.get(), TRUE), S_OK);
    }
    Ref<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.putVoid()),
              S_OK);
    LARGE_INTEGER zero{};
    saved->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Loading creates the filters anew through the registered factories, so lastSource and
    // lastSink now point to the loaded graph's filters and no longer to those of the saved one.
    ASSERT_EQ(query<IPersistStream>(graph.get(), IID_IPersistStream)->Load(saved.get()), S_OK);
    Ref<IBaseFilter> compressor;
    ASSERT_EQ(graph->FindFilterByName(u"Compressor", compressor.put()), S_OK);
    CLSID clsid{};
    compressor->GetClassID(&clsid);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_AVICo));
    Ref<IPin> out = findPin(compressor.get(), u"Out");
    MediaTypeRecord connected;
    // Read from the restored connection and not from the filter's settings, which shows that the
    // output was connected again with the format that was saved.
    ASSERT_EQ(out->ConnectionMediaType(&connected), S_OK);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    EXPECT_EQ(vih->dwBitRate, 100000u);
    EXPECT_EQ(vih->bmiHeader.biCompression, mmioFOURCC('F', 'M', 'P', '4'));
    LONG keyRate = 0;
    auto vc = query<IAMVideoCompression>(out.get(), IID_IAMVideoCompression);
    ASSERT_EQ(vc->get_KeyFrameRate(&keyRate), S_OK);
    EXPECT_EQ(keyRate, 5);

    ASSERT_NE(lastSource, nullptr);
    ASSERT_NE(lastSink, nullptr);
    Source* source = lastSource;
    Sink* sink = lastSink;
    // The sink is paused before the compressor and the source last, so that each filter is ready
    // before samples can reach it.
    ASSERT_EQ(static_cast<IBaseFilter*>(sink)->Pause(), S_OK);
    ASSERT_EQ(compressor->Pause(), S_OK);
    ASSERT_EQ(static_cast<IBaseFilter*>(source)->Pause(), S_OK);
    for (int i = 0; i < 10; ++i) {
        const std::vector<BYTE> bits = picture(i);
        ASSERT_EQ(source->push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame), S_OK);
    }
    EXPECT_EQ(source->end(), S_OK);
    static_cast<IBaseFilter*>(sink)->Stop();
    compressor->Stop();
    static_cast<IBaseFilter*>(source)->Stop();
    const std::vector<Received> frames = sink->pin().samples();
    ASSERT_EQ(frames.size(), 10u);
    // With the restored distance of five, frames 0 and 5 of the ten are key frames. This shows
    // that the setting reaches the codec and is not just reported by the getter.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].sync, i % 5 == 0) << i;
    EXPECT_EQ(sink->pin().ends(), 1);
}

TEST(VideoCompressorTest, CompressorComesBackFromASavedGraphWithItsSettings) {
    savedGraphRoundTrip(false);
}

// The compressor and the sink were added before the source: the compressor's output connection
// comes first in the file, before its input's.
TEST(VideoCompressorTest, SavedGraphAddedDownstreamFirstLoadsToo) {
    savedGraphRoundTrip(true);
}

// After a flush (a seek upstream) the stream starts again: its first frame is a key frame.
TEST(VideoCompressorTest, FirstFrameAfterAFlushIsAKeyFrame) {
    Ref<IBaseFilter> filter = compressorNamed("MPEG-4 Part 2");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    // A distance of 100 is far beyond the six frames pushed, so a second key frame cannot come
    // from the regular interval.
    chain.videoCompression()->put_KeyFrameRate(100);
    ASSERT_TRUE(startStreaming(chain));
    for (int i = 0; i < 3; ++i) {
        const std::vector<BYTE> bits = picture(i);
        ASSERT_EQ(chain.source().push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame),
                  S_OK);
    }
    Ref<IPin> in = findPin(filter.get(), u"In");
    // The flush goes straight to the compressor's input pin, as a filter upstream would send it.
    // The chain stays paused, so the next picture continues without a restart.
    ASSERT_EQ(in->BeginFlush(), S_OK);
    ASSERT_EQ(in->EndFlush(), S_OK);
    for (int i = 10; i < 13; ++i) {
        const std::vector<BYTE> bits = picture(i);
        ASSERT_EQ(chain.source().push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame),
                  S_OK);
    }
    chain.stop();
    const std::vector<Received> frames = chain.sink().samples();
    ASSERT_EQ(frames.size(), 6u);
    // Three frames from before the flush and three from after it. Index 3 is picture 10, the first
    // one after the flush.
    const bool expected[] = {true, false, false, true, false, false};
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].sync, expected[i]) << i;
    // The start time is 4000000, the one pushed with picture 10: times are taken from the samples
    // and not counted on from the frames before the flush.
    EXPECT_EQ(frames[3].start, 10 * kFrame);
}

// A picture that brings another format with it mid-stream would be compressed against the
// sequence's: it is refused, and so is nothing else.
TEST(VideoCompressorTest, FormatChangeWhileStreamingIsRefused) {
    Ref<IBaseFilter> filter = compressorNamed("Motion JPEG");
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    RgbType rgb;
    // Buffers of four pictures, 36864 bytes, have room for the 18432 bytes of the wider picture
    // below, so a refusal comes from its format and not from lack of space.
    ASSERT_EQ(chain.connectInput(&rgb.type, 4 * rgb.vih.bmiHeader.biSizeImage), S_OK);
    ASSERT_EQ(chain.connectOutput(), S_OK);
    ASSERT_EQ(chain.pause(), S_OK);
    RgbType wider;
    wider.vih.bmiHeader.biWidth = kWidth * 2;
    const std::vector<BYTE> big(size_t(kWidth) * 2 * kHeight * 3, 0x40);
    EXPECT_EQ(chain.source().push(big.data(), big.size(), 0, kFrame, &wider.type),
              VFW_E_CHANGING_FORMAT);
    // The same format again is no change.
    RgbType same;
    const std::vector<BYTE> bits = picture(0);
    // This also shows that the refused picture did not put the stream into a failed state, unlike
    // a short sample: the next good picture goes through.
    EXPECT_EQ(chain.source().push(bits.data(), bits.size(), 0, kFrame, &same.type), S_OK);
    chain.stop();
    // The one sample is the accepted picture; the refused one left nothing at the sink.
    EXPECT_EQ(chain.sink().samples().size(), 1u);
}
