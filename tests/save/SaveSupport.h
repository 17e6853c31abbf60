// Movies to save and the checks of what was saved: movies written by the host's AVI writer
// (frame n coloured by n, sample i a known function of i), opened in edit mode on the manual
// clock and the virtual audio devices; saved files read back by ffprobe and ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../host/vfw/ExternalTools.h"
#include "../host/vfw/VfwTestSupport.h"
#include "PictureMatch.h"
#include "TestMovie.h"

namespace savetest {

// An edited movie stands for what the editing functions make: its streams are cut with the AVI
// layer's own edit calls, so the save meets streams built of segments of the file. `cut` gives
// the ranges (stream index, first sample, count) cut from the loaded movie, in order.
struct Cut {
    int stream;
    LONG start;
    LONG count;
};

inline bool cutSamples(MovieHandle& handle, const Cut& cut) {
    if (cut.stream < 0 || cut.stream >= handle.streamCount) return false;
    auto* stream = static_cast<PAVISTREAM>(handle.streams[cut.stream]);
    LONG start = cut.start, count = cut.count;
    PAVISTREAM removed = nullptr;
    if (FAILED(EditStreamCut(stream, &start, &count, &removed))) return false;
    if (removed) AVIStreamRelease(removed);
    return true;
}

// Pastes `count` samples of stream `fromStream` of the file `from`, starting at `start`, into
// stream `stream` of the movie at `at`: the movie's stream then holds samples of two files.
inline bool pasteSamples(MovieHandle& handle, int stream, LONG at, const std::string& from,
                         int fromStream, LONG start, LONG count) {
    if (stream < 0 || stream >= handle.streamCount) return false;
    vfwtest::FileRef file;
    vfwtest::StreamRef source;
    if (FAILED(AVIFileOpenA(file.put(), from.c_str(), OF_READ, nullptr)) ||
        FAILED(AVIFileGetStream(file.p, source.put(), 0, fromStream)))
        return false;
    LONG position = at, pasted = 0;
    return SUCCEEDED(EditStreamPaste(static_cast<PAVISTREAM>(handle.streams[stream]), &position,
                                     &pasted, source.p, start, count)) &&
           pasted == count;
}

// The frame numbers of the original movie that remain, in order, after cutting `count` frames
// from `start` of a movie of `frames` frames.
inline std::vector<int> framesAfterCut(int frames, int start, int count) {
    std::vector<int> out;
    for (int f = 0; f < frames; ++f)
        if (f < start || f >= start + count) out.push_back(f);
    return out;
}

// Frame `frame` of the movie as ffmpeg's bgr24 lays it out: top row first, B G R.
inline std::string expectedBgr(const testmovie::MovieShape& shape, int frame) {
    std::string out;
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x) {
            const DWORD c = testmovie::storedPixelOf(shape, frame, x, y);
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>((c >> 8) & 0xFF);
            out += static_cast<char>((c >> 16) & 0xFF);
        }
    return out;
}

// The samples of the tone that remain after cutting `count` samples from `start`.
inline std::string expectedTone(int samples, int start, int count) {
    std::string out;
    for (int i = 0; i < samples; ++i) {
        if (i >= start && i < start + count) continue;
        const int16_t s = testmovie::sampleOf(i);
        out += static_cast<char>(s & 0xFF);
        out += static_cast<char>((s >> 8) & 0xFF);
    }
    return out;
}

inline vfwtest::ProbeStream probeStream(const std::string& file, const std::string& type) {
    for (const vfwtest::ProbeStream& s : vfwtest::ffprobeStreams(file, true))
        if (s.count("codec_type") && s.at("codec_type") == type) return s;
    return {};
}

// The decoded frames of a saved movie's first video stream, one string per frame.
inline std::vector<std::string> decodedFrames(const std::string& file,
                                              const testmovie::MovieShape& shape) {
    const std::string all = vfwtest::ffmpegDecode(file, "0:v:0", "bgr24", true);
    const size_t frameBytes = static_cast<size_t>(shape.width) * shape.height * 3;
    std::vector<std::string> frames;
    for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
        frames.push_back(all.substr(at, frameBytes));
    return frames;
}

// The saved movie's frames are, pixel for pixel, these frames of the original movie.
inline void expectFrames(const std::string& file, const testmovie::MovieShape& shape,
                         const std::vector<int>& originals) {
    const std::vector<std::string> frames = decodedFrames(file, shape);
    ASSERT_EQ(frames.size(), originals.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == expectedBgr(shape, originals[i]))
            << "frame " << i << " is not original frame " << originals[i];
}

inline std::vector<int> everyFrame(const testmovie::MovieShape& shape) {
    return framesAfterCut(shape.frames, 0, 0);
}

inline std::set<std::string> namesIn(const vfwtest::ScratchFolder& folder) {
    std::vector<std::string> names = folder.names();
    return std::set<std::string>(names.begin(), names.end());
}

// The entries of /proc/self/fd that still hold `path` after it was replaced or deleted.
inline int openDeletedCopies(const std::string& path) {
    int found = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX + 1] = {};
        const ssize_t n = readlink(e.path().c_str(), target, PATH_MAX);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path + " (deleted)") ++found;
    }
    return found;
}

// The imaging kernel's progress callback for the scope: records every percentage and answers
// `stopAt` (a percentage at or above which it answers 0; -1 never).
struct ProgressProbe {
    static inline std::vector<int32_t> seen;
    static inline int32_t stopAt = -1;
    static int32_t callback(int32_t percent) {
        seen.push_back(percent);
        return stopAt >= 0 && percent >= stopAt ? 0 : 1;
    }
    explicit ProgressProbe(int32_t stop = -1) {
        seen.clear();
        stopAt = stop;
        KrSetProgressCallback(&callback);
    }
    ~ProgressProbe() { KrSetProgressCallback(nullptr); }
    ProgressProbe(const ProgressProbe&) = delete;
    ProgressProbe& operator=(const ProgressProbe&) = delete;
};

// 20 patterned 64 x 48 frames of 24 bits at 10 per second, and two seconds of 8000 Hz tone.
inline testmovie::MovieShape movieWithSound() {
    testmovie::MovieShape s;
    s.frames = 20;
    s.width = 64;
    s.height = 48;
    s.bitCount = 24;
    s.pattern = true;
    s.audioRate = 8000;
    return s;
}

// A movie written into a scratch folder and opened in edit mode on the manual clock.
class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
        K_MMInit(&handle);
        K_MMSetCompressionOpts(nullptr);
    }
    void TearDown() override {
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        K_MMSetCompressionOpts(nullptr);
        HostSetManualClock(FALSE);
    }
    // Writes `shape` as `name` in the folder and opens it; the path is in `source`.
    void open(const testmovie::MovieShape& movieShape, const char* name = "source.avi") {
        shape = movieShape;
        source = folder / name;
        ASSERT_TRUE(testmovie::write(source, shape));
        ASSERT_EQ(K_MMLoad(source.c_str(), &handle, 1), RC_OK);
    }
    static testmovie::MovieShape withSound() { return movieWithSound(); }
    int samplesOf(const testmovie::MovieShape& s) const {
        return s.audioSamples >= 0 ? s.audioSamples
                                   : s.frames * s.audioRate * int(s.scale) / int(s.rate);
    }

    vfwtest::ScratchFolder folder;
    testmovie::MovieShape shape;
    std::string source;
    MovieHandle handle;
};

}  // namespace savetest
