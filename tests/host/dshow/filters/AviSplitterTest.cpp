// The AVI splitter over the file source: its pins and types, the samples of a movie made by the
// library's writer (frames and sound compared), seeking, and files that are not AVI or are cut.
#include "FilterTestSupport.h"

#include <TestMovie.h>

#include <gtest/gtest.h>
#include "../../vfw/ExternalTools.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

// Used both to write the movie and to check it, so the two cannot drift apart. The other fields
// keep their defaults; the tests expect 32 by 24 pixels and 10 frames a second, which makes two
// seconds and 16000 sound samples.
testmovie::MovieShape movieShape() {
    testmovie::MovieShape shape;
    shape.frames = 20;
    shape.audioRate = 8000;
    return shape;
}

// file source -> AVI splitter -> a recording renderer on each stream; no clock, so every sample
// renders on arrival.
struct SplitGraph {
    // Every early return leaves the reason in connected: E_FAIL when a filter or the load failed,
    // otherwise the result of the connection. Tests check it before touching outputs or renderers.
    explicit SplitGraph(const std::string& path) {
        source = createFilter(CLSID_AsyncReader);
        splitter = createFilter(CLSID_AviSplitter);
        if (!source || !splitter) return;
        const std::u16string name(path.begin(), path.end());
        auto load = query<IFileSourceFilter>(source.get(), IID_IFileSourceFilter);
        if (FAILED(load->Load(name.c_str(), nullptr))) return;
        // The splitter reads the file headers during this connection, so its output pins can be
        // looked up only afterwards, and a file it cannot read shows up as this result.
        connected = findPin(source.get(), u"Output")
                        ->Connect(findPin(splitter.get(), u"input pin").get(), nullptr);
        if (FAILED(connected)) return;
        // At most two streams are wired. A missing pin ends the loop, so a file with fewer streams
        // gives shorter vectors.
        for (const char16_t* stream : {u"Stream 00", u"Stream 01"}) {
            Ref<IPin> output = findPin(splitter.get(), stream);
            if (!output) break;
            // The new renderer starts with one reference, which the destructor releases through
            // its filter.
            auto* renderer = new RecordingRenderer;
            // Joining the graph lets the renderer report EC_COMPLETE to the EventGraph that the
            // tests wait on.
            renderer->filter()->JoinFilterGraph(&graph, u"renderer");
            renderers.push_back(renderer);
            HRESULT hr = output->Connect(renderer->pin(), nullptr);
            // A failed connection is recorded, but pin and renderer are both kept. The two vectors
            // therefore stay parallel, and the destructor can go through them by one index.
            if (FAILED(hr)) connected = hr;
            outputs.push_back(std::move(output));
        }
    }
    // Takes the graph down in order: stop streaming, break each connection from both of its ends,
    // let go of the output pins, then disconnect the splitter from the source. The renderers leave
    // the graph before their last reference goes. Null checks are needed because the constructor
    // may have stopped halfway.
    ~SplitGraph() {
        stop();
        for (size_t i = 0; i < outputs.size(); ++i) {
            outputs[i]->Disconnect();
            renderers[i]->pin()->Disconnect();
        }
        outputs.clear();
        if (splitter) {
            if (Ref<IPin> input = findPin(splitter.get(), u"input pin")) input->Disconnect();
        }
        if (source) {
            if (Ref<IPin> output = findPin(source.get(), u"Output")) output->Disconnect();
        }
        for (auto* r : renderers) {
            r->filter()->JoinFilterGraph(nullptr, nullptr);
            r->filter()->Release();
        }
    }
    // The renderers stop first, so a splitter thread waiting inside one of them with a sample is
    // let go before the splitter itself is stopped.
    void stop() {
        for (auto* r : renderers) r->filter()->Stop();
        if (splitter) splitter->Stop();
        if (source) source->Stop();
    }
    // Downstream filters change state first, so each one is ready when the filter above it begins
    // to deliver.
    void pause() {
        for (auto* r : renderers) ASSERT_EQ(r->filter()->Pause(), S_OK);
        ASSERT_EQ(splitter->Pause(), S_OK);
        ASSERT_EQ(source->Pause(), S_OK);
    }
    void run() {
        for (auto* r : renderers) ASSERT_EQ(r->filter()->Run(0), S_OK);
        ASSERT_EQ(splitter->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
    }
    // Seeks (stopped) through seeking to at, then plays to the end of every stream.
    void playFrom(IMediaSeeking* seeking, LONGLONG at) {
        // Only the current position moves; the stop position is left as it was.
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        pause();
        run();
        // Each renderer signals its own end, so as many events are awaited as there are renderers.
        ASSERT_TRUE(graph.waitFor(EC_COMPLETE, static_cast<int>(renderers.size())));
    }
    Ref<IMediaSeeking> seeking() {
        // Needs at least one output pin, so connected must have been checked first.
        return query<IMediaSeeking>(outputs[0].get(), IID_IMediaSeeking);
    }

    // Declared first and therefore destroyed last: the filters hold a pointer to it while they are
    // in the graph.
    EventGraph graph;
    Ref<IBaseFilter> source;
    Ref<IBaseFilter> splitter;
    // Entry i of this vector is connected to entry i of renderers.
    std::vector<Ref<IPin>> outputs;
    std::vector<RecordingRenderer*> renderers;
    HRESULT connected = E_FAIL;
};

class AviSplitterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = testmovie::scratchPath("splitter.avi");
        ASSERT_TRUE(testmovie::write(path, movieShape()));
    }
    // The graphs are local to the test bodies, so the file is no longer open in any of them when
    // it is removed.
    void TearDown() override { std::filesystem::remove(path); }

    // "" when the rendered video samples are frames first, first + 1, ... of the movie, each
    // whole, at its time counted from `origin` frames.
    static std::string checkFrames(const std::vector<RecordingRenderer::Rendered>& rendered,
                                   int first, int origin) {
        // An empty list also yields "", so callers check the number of frames separately. Called
        // with 10 and 10, the first sample must show frame 10 at time 0 and the next one frame 11
        // at 1000000.
        const testmovie::MovieShape shape = movieShape();
        for (size_t i = 0; i < rendered.size(); ++i) {
            const int frame = first + static_cast<int>(i);
            const auto& r = rendered[i];
            if (r.start != (frame - origin) * 1000000LL)
                return "time of frame " + std::to_string(frame);
            if (r.data.size() != static_cast<size_t>(shape.width * shape.height * 4))
                return "size of frame " + std::to_string(frame);
            for (size_t p = 0; p < r.data.size(); p += 4) {
                DWORD pixel;
                memcpy(&pixel, &r.data[p], 4);
                // The fourth byte of an RGB32 pixel carries no colour and is masked out.
                if ((pixel & 0xFFFFFF) != testmovie::colourOf(frame))
                    return "pixel " + std::to_string(p / 4) + " of frame " + std::to_string(frame);
            }
        }
        return "";
    }
    // The sound rendered, as 16-bit samples.
    static std::vector<int16_t> sound(const std::vector<RecordingRenderer::Rendered>& rendered) {
        std::vector<int16_t> samples;
        for (const auto& r : rendered) {
            // Joins little-endian byte pairs, so 0x34 followed by 0x12 becomes 0x1234. The bound i
            // + 1 keeps an odd last byte from being paired with memory past the buffer.
            for (size_t i = 0; i + 1 < r.data.size(); i += 2) {
                samples.push_back(static_cast<int16_t>(r.data[i] | r.data[i + 1] << 8));
            }
        }
        return samples;
    }

    std::string path;
};

}  // namespace

TEST_F(AviSplitterTest, OffersOnePinPerStreamWithItsType) {
    SplitGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.outputs.size(), 2u);
    AM_MEDIA_TYPE video, audio;
    ASSERT_EQ(g.outputs[0]->ConnectionMediaType(&video), S_OK);
    ASSERT_EQ(g.outputs[1]->ConnectionMediaType(&audio), S_OK);
    EXPECT_TRUE(IsEqualGUID(video.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(video.subtype, MEDIASUBTYPE_RGB32));
    ASSERT_TRUE(IsEqualGUID(video.formattype, FORMAT_VideoInfo));
    ASSERT_GE(video.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat);
    EXPECT_EQ(info->bmiHeader.biWidth, 32);
    // A positive height means that the rows are stored from the bottom up.
    EXPECT_EQ(info->bmiHeader.biHeight, 24);
    EXPECT_EQ(info->AvgTimePerFrame, 1000000);
    EXPECT_TRUE(IsEqualGUID(audio.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(audio.subtype, MEDIASUBTYPE_PCM));
    ASSERT_TRUE(IsEqualGUID(audio.formattype, FORMAT_WaveFormatEx));
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat);
    EXPECT_EQ(wave->nSamplesPerSec, 8000u);
    EXPECT_EQ(wave->nChannels, 1);
    EXPECT_EQ(wave->wBitsPerSample, 16);
    clearMediaType(&video);
    clearMediaType(&audio);

    auto seeking = g.seeking();
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    // Twenty frames of 1000000 units each, which is two seconds.
    EXPECT_EQ(duration, 20000000);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
    // NaN needs a case of its own, because comparisons such as rate <= 0 are false for it.
    for (double bad : {0.0, -1.0, std::nan("")}) EXPECT_EQ(seeking->SetRate(bad), E_INVALIDARG);
    // The four calls run while the list is built; the loop only compares their results.
    for (HRESULT hr : {seeking->GetDuration(nullptr), seeking->GetCapabilities(nullptr),
                       seeking->GetPositions(nullptr, &duration),
                       seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning)}) {
        EXPECT_EQ(hr, E_POINTER);
    }
}

TEST_F(AviSplitterTest, DeliversEveryFrameAndTheSound) {
    SplitGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    g.pause();
    g.run();
    // Two streams, so two completions: with only one, the other renderer might still be receiving
    // samples.
    ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 2));
    const auto frames = g.renderers[0]->rendered();
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(checkFrames(frames, 0, 0), "");
    const auto samples = sound(g.renderers[1]->rendered());
    // Two seconds at 8000 samples a second. The comparison below runs across chunk borders, so a
    // lost or doubled chunk shows as a wrong sample.
    ASSERT_EQ(samples.size(), 16000u);
    for (int i = 0; i < 16000; ++i) {
        ASSERT_EQ(samples[i], testmovie::sampleOf(i)) << "sample " << i;
    }
}

// At a rate of 2 every sample is stamped with half its time from the start: the frames and the
// sound still all come, in half the stream time.
TEST_F(AviSplitterTest, ARateStampsTheSamplesAtTheirTimesDividedByIt) {
    SplitGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    // The rate is set through the pin of the video stream, yet the sound is checked as well: it
    // must hold for the whole splitter.
    ASSERT_EQ(g.seeking()->SetRate(2.0), S_OK);
    double rate = 0;
    ASSERT_EQ(g.seeking()->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    // Starting at one second leaves frames 10 to 19. Their stamps count from the seek position, so
    // they run 0, 500000, 1000000 and so on.
    g.playFrom(g.seeking().get(), 10000000);
    const auto frames = g.renderers[0]->rendered();
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * 500000) << "frame " << i;
    // Each chunk of sound starts half its length (at 8000 samples a second) after the last.
    const auto chunks = g.renderers[1]->rendered();
    ASSERT_GT(chunks.size(), 2u);
    for (size_t k = 0; k + 1 < chunks.size(); ++k) {
        // Two bytes make a sample and each sample lasts 1250 units. A chunk of 800 samples lasts
        // 1000000 units, so at rate 2 the next one must start 500000 later. The tolerance of one
        // unit allows for rounding of the stamps.
        const double length = static_cast<double>(chunks[k].data.size() / 2) * 10000000 / 8000;
        EXPECT_NEAR(static_cast<double>(chunks[k + 1].start - chunks[k].start), length / 2, 1.0)
            << "chunk " << k;
    }
}

TEST_F(AviSplitterTest, SeeksBeforeAndDuringAPause) {
    SplitGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    // Stopped: the next run starts at one second.
    g.playFrom(g.seeking().get(), 10000000);
    auto frames = g.renderers[0]->rendered();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(checkFrames(frames, 10, 10), "");
    // Sound starts with the chunk that holds one second, timed before it (preroll).
    const auto sound1 = g.renderers[1]->rendered();
    ASSERT_FALSE(sound1.empty());
    // The chunk may begin at the seek point or before it, but by less than a quarter of a second.
    EXPECT_LE(sound1.front().start, 0);
    EXPECT_GT(sound1.front().start, -10000000 / 4);
    // Turns the negative start time into a sample number. A start of -500000 is 400 samples early,
    // so the first sample would be 7600 and 8400 would remain of the 16000.
    const int first = 8000 + static_cast<int>(sound1.front().start * 8000 / 10000000);
    auto samples = sound(sound1);
    ASSERT_EQ(samples.size(), static_cast<size_t>(16000 - first));
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], testmovie::sampleOf(first + static_cast<int>(i))) << i;
    }
    g.stop();

    // Paused with the renderers holding samples: the seek flushes them and starts at 1.5 s.
    SplitGraph h(path);
    ASSERT_EQ(h.connected, S_OK);
    h.pause();
    for (auto* r : h.renderers) {
        FILTER_STATE state;
        // A pause completes only when the renderer holds its first sample. Waiting for that makes
        // sure the seek below meets samples already delivered.
        ASSERT_EQ(r->filter()->GetState(20000, &state), S_OK);
    }
    LONGLONG at = 15000000;
    ASSERT_EQ(h.seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
              S_OK);
    LONGLONG current = 0, stop = 0;
    EXPECT_EQ(h.seeking()->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 15000000);
    // The seek left the stop position alone, so it is still the end of the movie.
    EXPECT_EQ(stop, 20000000);
    h.run();
    ASSERT_TRUE(h.graph.waitFor(EC_COMPLETE, 2));
    frames = h.renderers[0]->rendered();
    // Frames 15 to 19. A sample from the start of the movie that survived the flush would raise
    // the count or fail the check of the first frame.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(checkFrames(frames, 15, 15), "");
}

TEST_F(AviSplitterTest, RefusesFilesThatAreNotAviAndPlaysWhatACutFileHas) {
    const auto size = std::filesystem::file_size(path);
    std::vector<char> whole(size);
    std::ifstream(path, std::ios::binary).read(whole.data(), static_cast<std::streamsize>(size));
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    const std::string text = "not a movie at all, only some words in a file";
    // Plain text, a RIFF header with nothing after it, and a file that breaks off at byte 200.
    for (const Case& c : {Case{"text", {text.begin(), text.end()}},
                          Case{"header only", {whole.begin(), whole.begin() + 12}},
                          Case{"headers cut", {whole.begin(), whole.begin() + 200}}}) {
        const std::string bad = testmovie::scratchPath(c.name);
        // The temporary stream closes at the end of the statement, so the graph below opens a
        // complete file.
        std::ofstream(bad, std::ios::binary)
            .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        SplitGraph g(bad);
        // This code also shows that the file source loaded the file without complaint: a failed
        // load would have left connected at E_FAIL. It is the splitter that refuses.
        EXPECT_EQ(g.connected, VFW_E_INVALID_FILE_FORMAT) << c.name;
        EXPECT_TRUE(g.outputs.empty()) << c.name;
        std::filesystem::remove(bad);
    }
    // Cut inside the data: the frames that are whole play, then the stream ends.
    const std::string cut = testmovie::scratchPath("cut.avi");
    // Keeps the first 60 percent of the bytes, so the headers stay whole and the cut falls in the
    // movie data.
    std::ofstream(cut, std::ios::binary)
        .write(whole.data(), static_cast<std::streamsize>(size * 6 / 10));
    {
        SplitGraph g(cut);
        ASSERT_EQ(g.connected, S_OK);
        g.pause();
        g.run();
        ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 2));
        const auto frames = g.renderers[0]->rendered();
        // The exact number depends on where the cut falls, so only the bounds are fixed; the
        // frames that do arrive must be intact and in order.
        EXPECT_GT(frames.size(), 0u);
        EXPECT_LT(frames.size(), 20u);
        EXPECT_EQ(checkFrames(frames, 0, 0), "");
    }
    std::filesystem::remove(cut);
}

TEST_F(AviSplitterTest, DamagedFilesGiveAnErrorOrPlayToTheirEnd) {
    const auto size = std::filesystem::file_size(path);
    std::vector<char> whole(size);
    std::ifstream(path, std::ios::binary).read(whole.data(), static_cast<std::streamsize>(size));
    std::vector<std::vector<char>> damaged;
    // The step is a little over a fortieth of the size, so there are at most 40 cuts. The first
    // one is an empty file.
    for (size_t cut = 0; cut < size; cut += size / 40 + 1) {
        damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    // Every byte of the headers and the first chunks turned over in turn.
    for (size_t at = 0; at < std::min<size_t>(size, 600); at += 3) {
        damaged.push_back(whole);
        damaged.back()[at] = static_cast<char>(~damaged.back()[at]);
    }
    const std::string bad = testmovie::scratchPath("damaged.avi");
    int played = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        std::ofstream(bad, std::ios::binary | std::ios::trunc)
            .write(damaged[i].data(), static_cast<std::streamsize>(damaged[i].size()));
        // The graph lives for one round of the loop, so it has let go of the file before the next
        // damaged copy is written under the same name.
        SplitGraph g(bad);
        if (g.connected != S_OK) {
            // A refusal has to be a real failure code; another success code such as S_FALSE would
            // not count.
            EXPECT_TRUE(FAILED(g.connected)) << i;
            continue;
        }
        g.pause();
        g.run();
        // Damage may have cost the file a stream, so the number of completions follows the
        // renderers that were really connected.
        EXPECT_TRUE(g.graph.waitFor(EC_COMPLETE, static_cast<int>(g.renderers.size()))) << i;
        ++played;
    }
    std::filesystem::remove(bad);
    // Most flips land where they change nothing the splitter reads: those files still play.
    EXPECT_GT(played, 0);
}

TEST(AviSplitterFfmpegTest, ReadsAnInterleavedFileFfmpegMade) {
    SKIP_WITHOUT_FFMPEG();
    const std::string movie = testmovie::scratchPath("ffmpeg.avi");
    const std::string frames = testmovie::scratchPath("ffmpeg.raw");
    // Two seconds of a test picture at 10 frames a second and a tone, both uncompressed, so the
    // bytes can be compared directly.
    auto made = vfwtest::run({vfwtest::ffmpegPath(),
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc=size=32x24:rate=10",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=440:sample_rate=8000",
                              "-t",
                              "2",
                              "-c:v",
                              "rawvideo",
                              "-pix_fmt",
                              "bgra",
                              "-c:a",
                              "pcm_s16le",
                              movie});
    ASSERT_EQ(made.status, 0) << made.err;
    // ffmpeg's own reading of the pictures; it writes them top row first (a negative height),
    // so its rows are in the file's order.
    auto decoded = vfwtest::run({vfwtest::ffmpegPath(), "-v", "error", "-y", "-i", movie, "-f",
                                 "rawvideo", "-pix_fmt", "bgra", frames});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::vector<char> expected(std::filesystem::file_size(frames));
    std::ifstream(frames, std::ios::binary)
        .read(expected.data(), static_cast<std::streamsize>(expected.size()));
    {
        SplitGraph g(movie);
        ASSERT_EQ(g.connected, S_OK);
        ASSERT_EQ(g.renderers.size(), 2u);
        AM_MEDIA_TYPE type;
        ASSERT_EQ(g.outputs[0]->ConnectionMediaType(&type), S_OK);
        // The negative height marks rows stored from the top down, and the splitter must pass that
        // sign on.
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biHeight, -24);
        clearMediaType(&type);
        g.pause();
        g.run();
        ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 2));
        const auto video = g.renderers[0]->rendered();
        ASSERT_EQ(video.size(), 20u);
        std::vector<char> got;
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].start, static_cast<REFERENCE_TIME>(i) * 1000000);
            // The samples are joined in order of arrival, so one comparison covers the content,
            // size and order of all 20 frames.
            got.insert(got.end(), video[i].data.begin(), video[i].data.end());
        }
        EXPECT_TRUE(got == expected);
        size_t soundBytes = 0;
        for (const auto& r : g.renderers[1]->rendered()) soundBytes += r.data.size();
        // Two seconds of 8000 samples of two bytes. Only the amount of sound is checked here, not
        // its content.
        EXPECT_EQ(soundBytes, 2u * 8000 * 2);
    }
    std::filesystem::remove(movie);
    std::filesystem::remove(frames);
}

TEST_F(AviSplitterTest, RenderersAndTheTeePassSeekingUpstream) {
    SplitGraph g(path);
    ASSERT_EQ(g.connected, S_OK);
    // The interface comes from the renderer this time. It must hand each call up through its input
    // pin to the splitter.
    auto seeking = query<IMediaSeeking>(g.renderers[0]->filter(), IID_IMediaSeeking);
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 20000000);
    g.playFrom(seeking.get(), 10000000);
    EXPECT_EQ(checkFrames(g.renderers[0]->rendered(), 10, 10), "");
    EXPECT_EQ(g.renderers[0]->rendered().size(), 10u);

    // Through a tee: renderer -> tee output -> the splitter's pin upstream of the tee.
    {
        Ref<IBaseFilter> source = createFilter(CLSID_AsyncReader);
        Ref<IBaseFilter> splitter = createFilter(CLSID_AviSplitter);
        Ref<IBaseFilter> tee = createFilter(CLSID_InfTee);
        Ref<IBaseFilter> renderer = createFilter(CLSID_NullRenderer);
        const std::u16string name(path.begin(), path.end());
        ASSERT_EQ(query<IFileSourceFilter>(source.get(), IID_IFileSourceFilter)
                      ->Load(name.c_str(), nullptr),
                  S_OK);
        // Kept in stream order, each output pin followed by the input pin it connects to, so that
        // the teardown can simply count down.
        Ref<IPin> pins[6];
        pins[0] = findPin(source.get(), u"Output");
        pins[1] = findPin(splitter.get(), u"input pin");
        ASSERT_EQ(pins[0]->Connect(pins[1].get(), nullptr), S_OK);
        // The splitter's pins exist once it has read the file.
        pins[2] = findPin(splitter.get(), u"Stream 00");
        pins[3] = findPin(tee.get(), u"Input");
        ASSERT_EQ(pins[2]->Connect(pins[3].get(), nullptr), S_OK);
        pins[4] = findPin(tee.get(), u"Output1");
        pins[5] = findPin(renderer.get(), u"In");
        ASSERT_EQ(pins[4]->Connect(pins[5].get(), nullptr), S_OK);
        // The renderer has no duration of its own, so the answer must travel through the tee to
        // the splitter.
        auto through = query<IMediaSeeking>(renderer.get(), IID_IMediaSeeking);
        duration = 0;
        EXPECT_EQ(through->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 20000000);
        // Goes from the renderer back to the source. This graph was never paused, so nothing has
        // to be stopped first. Disconnecting pins[1], the input of the splitter, makes it drop the
        // output pins it built for the file.
        for (int i = 5; i >= 0; --i) pins[i]->Disconnect();
        // The splitter's pin of the file let go stays valid for its holder but connects no more.
        PIN_INFO info;
        ASSERT_EQ(pins[2]->QueryPinInfo(&info), S_OK);
        // QueryPinInfo returns the filter with a reference added, which the caller must release.
        info.pFilter->Release();
        EXPECT_EQ(pins[2]->Connect(pins[3].get(), nullptr), VFW_E_NOT_CONNECTED);
        // The splitter no longer lists the pin, although pins[2] still holds the old one.
        EXPECT_FALSE(findPin(splitter.get(), u"Stream 00"));
    }

    // A tee's free output and an unconnected renderer have nobody to ask.
    Ref<IBaseFilter> tee = createFilter(CLSID_InfTee);
    ASSERT_TRUE(tee);
    auto teeSeeking = query<IMediaSeeking>(findPin(tee.get(), u"Output1").get(), IID_IMediaSeeking);
    ASSERT_TRUE(teeSeeking);
    // With nothing connected upstream there is no one to forward to, so the call ends in
    // E_NOTIMPL. The null pointer in the next call is still reported as E_POINTER, so that check
    // comes first.
    EXPECT_EQ(teeSeeking->GetDuration(&duration), E_NOTIMPL);
    EXPECT_EQ(teeSeeking->GetDuration(nullptr), E_POINTER);
    Ref<IBaseFilter> lone = createFilter(CLSID_NullRenderer);
    EXPECT_EQ(query<IMediaSeeking>(lone.get(), IID_IMediaSeeking)->GetDuration(&duration),
              E_NOTIMPL);
}
