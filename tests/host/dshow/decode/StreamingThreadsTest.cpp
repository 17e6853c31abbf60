// Each decoder with samples arriving on a streaming thread of their own while the test's thread
// seeks (flushes), asks the pins, and stops the chain under the sample's feet: no race, no hang,
// no crash (the thread sanitizer build runs these).
#include "DecodeTestSupport.h"
#include "filters/AudioDecoder.h"
#include "filters/VideoDecoder.h"

#include <host/uuids.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace decodetest;

namespace {

struct ThreadCase {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    host::demux::StreamKind kind;
    const CLSID* decoder;
};

const std::string kVideo = "testsrc=size=64x48:rate=25";
const std::string kTone = "sine=sample_rate=22050";

const ThreadCase kCases[] = {
    {"video_decoder",
     "th_h264.mp4",
     {"-f", "lavfi", "-i", kVideo, "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
      "-bf", "2", "-g", "5"},
     host::demux::StreamKind::Video,
     &CLSID_KrVideoDecoder},
    {"avi_decompressor",
     "th_xvid.avi",
     {"-f", "lavfi", "-i", kVideo, "-frames:v", "10", "-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2",
      "-g", "5"},
     host::demux::StreamKind::Video,
     &CLSID_AVIDec},
    {"audio_decoder",
     "th_aac.mp4",
     {"-f", "lavfi", "-i", kTone, "-t", "0.5", "-c:a", "aac"},
     host::demux::StreamKind::Audio,
     &CLSID_KrAudioDecoder},
    {"acm_wrapper",
     "th_ima.wav",
     {"-f", "lavfi", "-i", kTone, "-t", "0.5", "-c:a", "adpcm_ima_wav"},
     host::demux::StreamKind::Audio,
     &CLSID_ACMWrapper},
};

class StreamingThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(StreamingThreads, SeeksQueriesAndStopWhileSamplesArrive) {
    const ThreadCase& c = GetParam();
    std::string file = makeFile(c.file, c.args);
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, c.kind, &stream));
    const bool video = c.kind == host::demux::StreamKind::Video;
    Chain chain(&stream.type, *c.decoder, video ? MEDIATYPE_Video : MEDIATYPE_Audio, GUID_NULL);
    ASSERT_TRUE(chain.connected());
    chain.pause();

    std::atomic<bool> quit{false};
    std::atomic<int> sent{0};
    auto stream_ = [&] {
        // Round and round the file until told to stop; refusals (a flush, a stop) are expected.
        for (size_t i = 0; !quit.load(); i = (i + 1) % stream.packets.size()) {
            HRESULT hr = chain.source.send(stream.packets[i]);
            sent.fetch_add(1);
            if (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) return;
        }
    };
    std::thread streaming(stream_);
    // A real-time bound that only a hang reaches.
    auto waitSent = [&](int n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sent.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return sent.load() >= n;
    };
    Ref<IPin> out = pinOf(chain.filter.get(), 1);
    Ref<IPin> in = pinOf(chain.filter.get(), 0);
    for (int round = 0; round < 5; ++round) {
        if (!waitSent((round + 1) * 15)) {
            ADD_FAILURE() << "the streaming thread stopped sending";
            break;
        }
        // Another caller asks the pins meanwhile.
        AM_MEDIA_TYPE type = {};
        EXPECT_EQ(out->ConnectionMediaType(&type), S_OK);
        EXPECT_EQ(in->QueryAccept(&stream.type), S_OK);
        clearMediaType(&type);
        // A seek: the source flushes downstream, its streaming thread ends, then starts again.
        Ref<IPin> peer;
        chain.source.pin()->ConnectedTo(peer.put());
        peer->BeginFlush();
        quit.store(true);
        streaming.join();
        peer->EndFlush();
        quit.store(false);
        streaming = std::thread(stream_);
    }
    // Stopped while samples arrive: the thread's deliveries fail and it ends.
    EXPECT_TRUE(waitSent(100));
    chain.stop();
    quit.store(true);
    streaming.join();
    EXPECT_FALSE(chain.sink.received().empty());
}

INSTANTIATE_TEST_SUITE_P(Filters, StreamingThreads, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
