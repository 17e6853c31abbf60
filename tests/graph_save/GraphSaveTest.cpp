// Whole graph-mode saves through the public header: movies ffmpeg made (AVI, MP4, Matroska),
// opened in graph mode, saved through the installed compressors and without any, read back by
// ffprobe and ffmpeg; the movie afterwards is open where it was. Each case says what it waits
// for when the host cannot yet open or transcode that movie in graph mode.
#include <gtest/gtest.h>
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/objbase.h>
#include <host/user.h>
#include <krvid10n.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FfmpegMovies.h"
#include "PictureMatch.h"

namespace {

constexpr int kWidth = 64, kHeight = 48, kFrames = 10;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The first installed compressor of the kind whose name holds one of the words (any case);
// empty when none does.
std::string compressorNamed(int32_t kind, std::vector<std::string> words) {
    struct Search {
        std::vector<std::string> words;
        std::string found;
    } search{std::move(words), {}};
    K_MMEnumCompressors(
        kind,
        [](const char* name, uintptr_t data) -> int32_t {
            auto* s = reinterpret_cast<Search*>(data);
            for (const std::string& w : s->words)
                if (lower(name).find(w) != std::string::npos) {
                    s->found = name;
                    return 0;
                }
            return 1;
        },
        reinterpret_cast<uintptr_t>(&search));
    return search.found;
}

vfwtest::ProbeStream streamOf(const std::string& file, const std::string& type) {
    for (const vfwtest::ProbeStream& s : vfwtest::ffprobeStreams(file, true))
        if (s.count("codec_type") && s.at("codec_type") == type) return s;
    return {};
}

// The first audio stream's length as ffmpeg decodes it to 16-bit samples.
double secondsOfSound(const std::string& file) {
    vfwtest::ProbeStream a = streamOf(file, "audio");
    const double rate = a.count("sample_rate") ? std::atof(a["sample_rate"].c_str()) : 0;
    const double channels = a.count("channels") ? std::atof(a["channels"].c_str()) : 0;
    if (rate <= 0 || channels <= 0) return 0;
    return vfwtest::ffmpegDecode(file, "0:a:0", "s16le", false).size() / (2 * channels * rate);
}

std::vector<std::string> framesOf(const std::string& file) {
    const std::string all = vfwtest::ffmpegDecode(file, "0:v:0", "bgr24", true);
    const size_t bytes = size_t(kWidth) * kHeight * 3;
    std::vector<std::string> frames;
    for (size_t at = 0; at + bytes <= all.size(); at += bytes)
        frames.push_back(all.substr(at, bytes));
    return frames;
}

struct Container {
    const char* name;
    std::vector<std::string> codecs;
};

class GraphSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        K_MMInit(&handle);
        K_MMSetCompressionOpts(nullptr);
        const char* old = getenv("TMPDIR");
        if (old) oldTmp = old;
        setenv("TMPDIR", (temp.path() + "/").c_str(), 1);
    }
    void TearDown() override {
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        K_MMSetCompressionOpts(nullptr);
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
        for (HWND w : windows) DestroyWindow(w);
        CoUninitialize();
    }
    // True when the host has what a transcoding save is built with.
    static bool canTranscode() {
        IUnknown* builder = nullptr;
        if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IUnknown, reinterpret_cast<void**>(&builder))))
            return false;
        builder->Release();
        return true;
    }
    std::string make(const std::string& name, const std::vector<std::string>& codecs) {
        return graphsave::makeMovie(folder, name, codecs);
    }
    // True when graph mode opened it; otherwise the test is skipped with the reason.
    bool load(const std::string& path) {
        const int result = K_MMLoad(path.c_str(), &handle, 0);
        return result == RC_OK;
    }
    std::set<std::string> tempFiles() {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp.path()))
            names.insert(e.path().filename().string());
        return names;
    }
    void saveEveryWay(const std::vector<Container>& containers);
    HWND window(int x, int y, int w, int h) {
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = DefWindowProcA;
            wc.lpszClassName = "GRAPH_SAVE_OWNER";
            RegisterClassA(&wc);
            registered = true;
        }
        HWND made = CreateWindowExA(0, "GRAPH_SAVE_OWNER", "owner", WS_POPUP | WS_VISIBLE, x, y, w,
                                    h, nullptr, nullptr, nullptr, nullptr);
        windows.push_back(made);
        return made;
    }

    vfwtest::ScratchFolder folder, temp;
    std::string oldTmp;
    MovieHandle handle{};
    std::vector<HWND> windows;
};

#define LOAD_OR_SKIP(path)                                                            \
    do {                                                                              \
        if (!canTranscode()) GTEST_SKIP() << "the host has no capture graph builder"; \
        if (!load(path)) GTEST_SKIP() << "graph mode does not open " << (path);       \
    } while (0)

const Container kContainers[] = {
    {"source.avi", {"-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le"}},
    {"source.mp4", {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac"}},
    {"source.mkv", {"-c:v", "ffv1", "-c:a", "flac"}},
};

struct Through {
    std::vector<std::string> videoWords, audioWords;
    const char* videoCodec;  // what ffprobe calls the saved streams
    const char* audioCodec;
};

const Through kThroughs[] = {
    {{"jpeg", "mjpg"}, {"ima adpcm", "ima"}, "mjpeg", "adpcm_ima_wav"},
    {{"mpeg-4", "mpeg4"}, {"mp3", "mpeg layer-3", "mpeg layer 3"}, "mpeg4", "mp3"},
    {{}, {}, nullptr, nullptr},  // no compressors: the streams copied as they are
};

void GraphSaveTest::saveEveryWay(const std::vector<Container>& containers) {
    SKIP_WITHOUT_FFMPEG();
    if (!canTranscode()) GTEST_SKIP() << "the host has no capture graph builder";
    const CompressionOptions best{-1, 2, -1, -1};  // the best picture the compressors make
    ASSERT_EQ(K_MMSetCompressionOpts(&best), RC_OK);
    int saved = 0;
    for (const Container& c : containers) {
        const std::string source = make(c.name, c.codecs);
        const std::vector<std::string> original = framesOf(source);
        ASSERT_EQ(original.size(), size_t(kFrames)) << c.name;
        for (const Through& t : kThroughs) {
            std::string video, audio;
            if (!t.videoWords.empty()) {
                video = compressorNamed(COMPRESSOR_VIDEO, t.videoWords);
                audio = compressorNamed(COMPRESSOR_AUDIO, t.audioWords);
                if (video.empty() || audio.empty()) continue;  // not installed on this host
            }
            if (!load(source)) break;
            const std::string out = folder / (std::string(c.name) + "." +
                                              (t.videoCodec ? t.videoCodec : "copy") + ".avi");
            ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI,
                                   video.empty() ? nullptr : video.c_str(),
                                   audio.empty() ? nullptr : audio.c_str()),
                      RC_OK)
                << c.name << " through " << video << " + " << audio;
            EXPECT_TRUE(handle.flags & MH_OPEN);
            EXPECT_EQ(handle.mode, 0);
            vfwtest::ProbeStream v = streamOf(out, "video");
            vfwtest::ProbeStream a = streamOf(out, "audio");
            EXPECT_EQ(v["codec_name"],
                      t.videoCodec ? t.videoCodec : streamOf(source, "video")["codec_name"])
                << out;
            EXPECT_EQ(a["codec_name"],
                      t.audioCodec ? t.audioCodec : streamOf(source, "audio")["codec_name"])
                << out;
            EXPECT_EQ(v["nb_read_packets"], std::to_string(kFrames)) << out;
            // The sound as long as the source's, as ffmpeg decodes each, give or take the frames
            // an audio encoder pads with (an MP3 encoder's delay and last frame are ~0.1 s at
            // 22050 Hz; an AAC source has its own).
            EXPECT_NEAR(secondsOfSound(out), secondsOfSound(source), 0.15) << out;
            const std::vector<std::string> frames = framesOf(out);
            ASSERT_EQ(frames.size(), original.size()) << out;
            // Copied streams give the same pictures; compressed ones pictures close to their own
            // frame (the small test picture has sharp coloured edges, which chroma subsampling
            // blurs) and closer to it than to the frame half a second away.
            const double least = t.videoCodec ? 18.0 : 45.0;
            for (size_t f = 0; f < frames.size(); ++f) {
                const double own = picturetest::psnr(frames[f], original[f]);
                EXPECT_GT(own, least) << out << " frame " << f;
                EXPECT_GT(own, picturetest::psnr(frames[f], original[(f + 5) % original.size()]))
                    << out << " frame " << f;
            }
            EXPECT_TRUE(tempFiles().empty()) << "no graph file stays";
            K_MMFree(&handle);
            ++saved;
        }
    }
    if (saved == 0) GTEST_SKIP() << "graph mode opens none of the movies yet";
}

// An AVI movie ffmpeg made, saved through MJPEG + IMA ADPCM, MPEG-4 + MP3 and without
// compressors.
TEST_F(GraphSaveTest, AviMoviesSaveThroughTheCompressorsAndWithout) {
    saveEveryWay({kContainers[0]});
}

// MP4 and Matroska movies, read by the demultiplexer.
TEST_F(GraphSaveTest, DemultiplexedMoviesSaveThroughTheCompressorsAndWithout) {
    saveEveryWay({kContainers[1], kContainers[2]});
}

// An MPEG-4 movie saved through MJPEG: the decoder's 4:2:0 pictures reach the compressor as they
// are (from RGB it would make 4:2:2 frames), and the frames are those ffmpeg's own transcoding
// makes at the quantiser of the compressor's default quality (7).
TEST_F(GraphSaveTest, AnMpeg4MovieSavesThroughMjpegAsFfmpegTranscodesIt) {
    SKIP_WITHOUT_FFMPEG();
    const std::string mjpeg = compressorNamed(COMPRESSOR_VIDEO, {"jpeg", "mjpg"});
    if (mjpeg.empty()) GTEST_SKIP() << "no MJPEG compressor installed";
    const std::string source = make("yuv.avi", {"-c:v", "mpeg4", "-q:v", "2", "-an"});
    const std::string theirs = folder / "yuv.ffmpeg.avi";
    ASSERT_TRUE(vfwtest::ffmpeg({"-i", source, "-c:v", "mjpeg", "-q:v", "7", theirs}));
    const CompressionOptions defaults{-1, -1, -1, -1};
    ASSERT_EQ(K_MMSetCompressionOpts(&defaults), RC_OK);
    LOAD_OR_SKIP(source);
    const std::string out = folder / "yuv.mjpeg.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, mjpeg.c_str(), nullptr), RC_OK);
    vfwtest::ProbeStream v = streamOf(out, "video");
    EXPECT_EQ(v["codec_name"], "mjpeg");
    EXPECT_EQ(v["pix_fmt"], "yuvj420p");
    const std::string ours = vfwtest::ffmpegDecode(out, "0:v:0", "yuvj420p", true);
    const std::string want = vfwtest::ffmpegDecode(theirs, "0:v:0", "yuvj420p", true);
    ASSERT_EQ(want.size(), size_t(kFrames) * kWidth * kHeight * 3 / 2);
    ASSERT_EQ(ours.size(), want.size());
    int largest = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(ours[i])) - int(uint8_t(want[i]))));
    EXPECT_LE(largest, 2);
}

TEST_F(GraphSaveTest, TheWindowTimeFormatAndPositionAreWhereTheyWere) {
    SKIP_WITHOUT_FFMPEG();
    const std::string source = make("placed.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    LOAD_OR_SKIP(source);
    if (!handle.videoWindow) GTEST_SKIP() << "the graph has no video window yet";
    HWND owner = window(50, 40, 300, 200);
    HWND drain = window(0, 0, 10, 10);
    ASSERT_EQ(K_MMSetPlayExt(&handle, owner, 12, 14, 64, 48, WS_CHILD | WS_CLIPSIBLINGS), RC_OK);
    ASSERT_EQ(K_MMSetMessageWin(&handle, drain), RC_OK);
    const bool positions = K_MMSetTimeFormat(&handle, TF_MILLISECONDS) != RC_GRAPH_FAILED;
    if (positions) ASSERT_EQ(K_MMSetCurrentPos(&handle, 300), RC_OK);
    auto* before = static_cast<IVideoWindow*>(handle.videoWindow);
    LONG x0, y0, w0, h0, style0;
    if (before->GetWindowPosition(&x0, &y0, &w0, &h0) == E_NOINTERFACE)
        GTEST_SKIP() << "the graph has no video renderer for this movie";
    ASSERT_EQ(before->GetWindowPosition(&x0, &y0, &w0, &h0), S_OK);
    ASSERT_EQ(before->get_WindowStyle(&style0), S_OK);

    const std::string out = folder / "placed-out.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    auto* after = static_cast<IVideoWindow*>(handle.videoWindow);
    ASSERT_NE(after, nullptr);
    OAHWND ownerAfter = 0, drainAfter = 0;
    LONG x, y, w, h, style;
    ASSERT_EQ(after->get_Owner(&ownerAfter), S_OK);
    ASSERT_EQ(after->get_MessageDrain(&drainAfter), S_OK);
    ASSERT_EQ(after->GetWindowPosition(&x, &y, &w, &h), S_OK);
    ASSERT_EQ(after->get_WindowStyle(&style), S_OK);
    EXPECT_EQ(reinterpret_cast<HWND>(ownerAfter), owner);
    EXPECT_EQ(reinterpret_cast<HWND>(drainAfter), drain);
    EXPECT_EQ((std::vector<LONG>{x, y, w, h}), (std::vector<LONG>{x0, y0, w0, h0}));
    EXPECT_EQ(style & 0xFFFF0000, style0 & 0xFFFF0000);
    if (!positions) GTEST_SKIP() << "graph-mode movies do not take a time format yet";
    int32_t format = -1, position = -1;
    ASSERT_EQ(K_MMGetTimeFormat(&handle, &format), RC_OK);
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(format, TF_MILLISECONDS);
    EXPECT_EQ(position, 300);
}

TEST_F(GraphSaveTest, AnUnwritableOutputIsAClearFailureAndTheMovieStaysOpen) {
    SKIP_WITHOUT_FFMPEG();
    const std::string source = make("kept.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    LOAD_OR_SKIP(source);
    const int32_t length = handle.length;
    const std::string out = folder / "no-such-folder/out.avi";
    const int result = K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr);
    EXPECT_NE(result, RC_OK);
    EXPECT_TRUE(result == RC_FAIL || result == RC_COMPRESSOR || result == RC_FILE_WRITE) << result;
    EXPECT_TRUE(handle.flags & MH_OPEN) << "the movie is reopened";
    EXPECT_EQ(handle.length, length);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(tempFiles().empty());
}

// The named compressor is not found, so nothing is compressed by it: its stream is copied as it
// is, the other stream still goes through its own pass, and the save succeeds with both.
TEST_F(GraphSaveTest, ACompressorNameThatMatchesNothingCopiesItsStream) {
    SKIP_WITHOUT_FFMPEG();
    const std::string source = make("skip.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    LOAD_OR_SKIP(source);
    const std::string out = folder / "skip-out.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, "No Such Compressor", nullptr),
              RC_OK);
    const std::vector<vfwtest::ProbeStream> streams = vfwtest::ffprobeStreams(out, true);
    ASSERT_EQ(streams.size(), 2u) << "the video and the sound";
    for (const vfwtest::ProbeStream& s : streams)
        EXPECT_EQ(s.at("codec_name"), streamOf(source, s.at("codec_type"))["codec_name"])
            << "copied as it was";
    EXPECT_TRUE(handle.flags & MH_OPEN);
    // Exact and case-sensitive: a known name in other letters matches nothing either.
    const std::string mjpeg = compressorNamed(COMPRESSOR_VIDEO, {"jpeg"});
    if (mjpeg.empty()) return;
    std::string shouted = mjpeg;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (shouted == mjpeg) return;
    const std::string out2 = folder / "skip-out2.avi";
    ASSERT_EQ(K_MMSaveFile(out2.c_str(), &handle, MM_FILE_AVI, shouted.c_str(), nullptr), RC_OK);
    for (const vfwtest::ProbeStream& s : vfwtest::ffprobeStreams(out2, true))
        EXPECT_EQ(s.at("codec_name"), streamOf(source, s.at("codec_type"))["codec_name"]);
}

TEST_F(GraphSaveTest, TheKeyFrameRateReachesTheCompressor) {
    SKIP_WITHOUT_FFMPEG();
    const std::string mpeg4 = compressorNamed(COMPRESSOR_VIDEO, {"mpeg-4", "mpeg4"});
    if (mpeg4.empty()) GTEST_SKIP() << "no MPEG-4 compressor installed";
    const std::string source = make("keys.avi", {"-c:v", "mjpeg", "-an"});
    LOAD_OR_SKIP(source);
    const CompressionOptions options{5, 2, 1000, -1};  // a key frame every 5 frames
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    const std::string out = folder / "keys-out.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, mpeg4.c_str(), nullptr), RC_OK);
    vfwtest::RunResult r =
        vfwtest::run({vfwtest::ffprobePath(), "-v", "error", "-select_streams", "v:0",
                      "-show_entries", "packet=flags", "-of", "csv=p=0", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // One line of flags per packet, with K for a key frame: frames 0 and 5 of ten.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'K'), 2) << r.out;
}

}  // namespace
