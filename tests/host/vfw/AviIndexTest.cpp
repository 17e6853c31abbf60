// The index a file is read with: key frames found before and after every frame, for streams of
// key frames only, short and long groups of pictures and a stream that does not start on one,
// each compared with the flags the frames were written with; a file opened for reading, and a
// compressed stream over it, used from several threads at once.
#include <gtest/gtest.h>

#include <host/avisave.h>

#include <atomic>
#include <functional>
#include <thread>

#include "VfwTestSupport.h"

using namespace vfwtest;

namespace {

// Both tests write a file with a known pattern of key frames, release it, open it again for
// reading and compare the answers of AVIStreamFindSample with that pattern. The first goes through
// 300 frames for each of several patterns and works out the expected answers by a plain search.
// The second shares one stream, and a compressed stream made over it, between four threads that
// count mismatches in an atomic counter, which is checked after they have all ended.
class AviIndexTest : public ::testing::Test {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

TEST_F(AviIndexTest, KeyFramesBeforeAndAfterEveryFrame) {
    struct Case {
        const char* what;
        std::function<bool(LONG)> key;
    };
    // "none at the start" has its keys at 40, 110, 180 and 250, so the first 40 frames have none
    // before them. "uneven" mixes neighbouring keys with a gap of 216 frames.
    const Case cases[] = {
        {"every frame", [](LONG) { return true; }},
        {"every 5th", [](LONG i) { return i % 5 == 0; }},
        {"every 100th, beyond a short look around", [](LONG i) { return i % 100 == 0; }},
        {"none at the start", [](LONG i) { return i >= 40 && i % 70 == 40; }},
        {"uneven", [](LONG i) { return i == 0 || i == 1 || i == 33 || i == 34 || i == 250; }},
    };
    constexpr LONG kFrames = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / "index.avi";
        {
            // This reference ends with the block: the file has to be released, and so completed,
            // before it is opened for reading.
            FileRef file;
            ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr),
                      AVIERR_OK);
            AVISTREAMINFOA si = videoStreamInfo(25, 1, 2, 2);
            StreamRef stream;
            ASSERT_EQ(AVIFileCreateStreamA(file.p, stream.put(), &si), AVIERR_OK);
            BITMAPINFOHEADER h = bitmapHeader(2, 2, 24);
            ASSERT_EQ(AVIStreamSetFormat(stream.p, 0, &h, sizeof h), AVIERR_OK);
            std::vector<uint8_t> frame(16, 1);
            for (LONG i = 0; i < kFrames; ++i)
                ASSERT_EQ(AVIStreamWrite(stream.p, i, 1, frame.data(), 16,
                                         c.key(i) ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                          AVIERR_OK);
        }
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
        PAVISTREAM s = streams[0].p;
        ASSERT_EQ(AVIStreamLength(s), kFrames);
        for (LONG i = 0; i < kFrames; ++i) {
            // -1 is both the start value and the expected answer when there is no key frame on
            // that side. The search includes the frame itself, so a key frame finds itself both
            // ways. In "uneven", frame 20 gives 1 and 33, and frame 260 gives 250 and -1.
            LONG before = -1, after = -1;
            for (LONG k = i; k >= 0 && before < 0; --k)
                if (c.key(k)) before = k;
            for (LONG k = i; k < kFrames && after < 0; ++k)
                if (c.key(k)) after = k;
            ASSERT_EQ(AVIStreamFindSample(s, i, FIND_KEY | FIND_PREV), before) << "frame " << i;
            ASSERT_EQ(AVIStreamFindSample(s, i, FIND_KEY | FIND_NEXT), after) << "frame " << i;
        }
        // Past either end.
        EXPECT_EQ(AVIStreamFindSample(s, kFrames, FIND_KEY | FIND_NEXT), -1);
        EXPECT_EQ(AVIStreamFindSample(s, -1, FIND_KEY | FIND_PREV), -1);
        // The cases share one path, so the next one starts without a file there.
        std::remove(path.c_str());
    }
}

// A file opened for reading is read without a lock: threads reading and searching it at once
// all see the samples and key frames that were written.
TEST_F(AviIndexTest, ReadOnlyFileAndCompressedStreamFromSeveralThreads) {
    const std::string path = folder / "shared.avi";
    constexpr LONG kFrames = 60;
    const BITMAPINFOHEADER h = bitmapHeader(16, 16, 24);
    {
        FileRef file;
        ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        AVISTREAMINFOA si = videoStreamInfo(25, 1, 16, 16);
        StreamRef stream;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, stream.put(), &si), AVIERR_OK);
        ASSERT_EQ(AVIStreamSetFormat(stream.p, 0, const_cast<BITMAPINFOHEADER*>(&h), sizeof h),
                  AVIERR_OK);
        for (LONG i = 0; i < kFrames; ++i) {
            // The contents depend only on the frame number, so each thread can rebuild what it
            // expects without shared data.
            std::vector<uint8_t> frame = patternFrame(h.biSizeImage, static_cast<uint32_t>(i));
            ASSERT_EQ(AVIStreamWrite(stream.p, i, 1, frame.data(), static_cast<LONG>(frame.size()),
                                     i % 10 == 0 ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                      AVIERR_OK);
        }
    }
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    PAVISTREAM s = streams[0].p;
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = MAKEFOURCC('M', 'J', 'P', 'G');
    o.dwQuality = static_cast<DWORD>(-1);
    o.dwFlags = AVICOMPRESSF_VALID;
    StreamRef compressed;
    // The compressed stream reads from the same stream that the plain readers use, so all four
    // threads end up at one open file.
    ASSERT_EQ(AVIMakeCompressedStream(compressed.put(), s, &o, nullptr), AVIERR_OK);

    // The threads only count; the assertion is left to the main thread after the joins.
    std::atomic<int> wrong{0};
    auto reader = [&](int seed) {
        for (int n = 0; n < 300; ++n) {
            // 7 has no factor in common with 60, so the steps reach every frame, and 300 reads go
            // round five times. The seeds 1 and 4 keep the two threads on different frames at
            // equal steps.
            const LONG i = (n * 7 + seed) % kFrames;
            if (readSample(s, i) != patternFrame(h.biSizeImage, static_cast<uint32_t>(i))) ++wrong;
            // Keys were written at every tenth frame, so frame 37 must find 30.
            if (AVIStreamFindSample(s, i, FIND_KEY | FIND_PREV) != i / 10 * 10) ++wrong;
        }
    };
    auto compressedReader = [&](int seed) {
        for (int n = 0; n < 20; ++n) {
            // Steps of 3 from 0 and from 5 visit 20 frames each and never the same one.
            const LONG i = (n * 3 + seed) % kFrames;
            if (readSample(compressed.p, i).empty()) ++wrong;
            // Each compressed frame must be its own key frame, although only every tenth frame of
            // the source is one: Motion JPEG codes its pictures independently.
            if (AVIStreamFindSample(compressed.p, i, FIND_KEY | FIND_PREV) != i) ++wrong;
        }
    };
    std::thread a(reader, 1), b(reader, 4), c(compressedReader, 0), d(compressedReader, 5);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
