// Reading the layouts an AVI file may have, from hand-built files: every variation must give
// the same streams and the same samples.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include "AviFixture.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// The parameterised test writes the same three streams in ten layouts and expects the same samples
// from each, checking key frames only where an index records them. The single tests keep the
// default layout and take one rule at a time: audio reads across chunks, a stream's start offset,
// the limit of 32-bit positions and finding streams by type. They all build a file with buildAvi
// and open it through openStreams, so the expected values come from the fixture's data and not
// from the code being tested.
struct LayoutCase {
    const char* name;
    FixtureOptions options;
};

class AviLayoutTest : public ::testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

// Three streams: video with some delta frames, audio in chunks of unequal size, text.
std::vector<FixtureStream> mixedStreams() {
    FixtureStream video = videoFixture(9);
    // Key frames are 0, 3 and 5; the searches in the test below rely on these positions.
    video.keys = {true, false, false, true, false, true, false, false, false};
    video.name = "Pictures";
    // With no chunks asked for, this supplies just the format and header values; the uneven chunks
    // are added next.
    FixtureStream audio = audioFixture(0, 0);
    uint16_t n = 0;
    for (size_t c = 0; c < 9; ++c) {
        std::vector<uint8_t> data;
        // Chunks grow from 50 to 106 samples, 702 in all, so a position cannot be found by
        // dividing by a fixed chunk size. The numbering runs on from chunk to chunk.
        for (size_t i = 0; i < 50 + 7 * c; ++i, ++n) {
            data.push_back(static_cast<uint8_t>(n));
            data.push_back(static_cast<uint8_t>(n >> 8));
        }
        audio.chunks.push_back(data);
    }
    FixtureStream text;
    text.type = streamtypeTEXT;
    text.rate = 1;
    text.format = {1, 2, 3, 4};
    std::memcpy(text.chunkType, "tx", 3);
    // The second text has an odd length and needs padding. The stream ends after two chunks while
    // the others go on to nine.
    text.chunks = {{'h', 'i'}, {'t', 'h', 'e', 'r', 'e'}};
    return {video, audio, text};
}

TEST_P(AviLayoutTest, GivesEveryStreamAndSample) {
    const auto streams = mixedStreams();
    const std::string path = folder / "layout.avi";
    writeBytes(path, buildAvi(streams, GetParam().options));

    FileRef file;
    std::vector<StreamRef> got;
    ASSERT_EQ(openStreams(path, OF_READ, file, got), AVIERR_OK);
    ASSERT_EQ(got.size(), 3u);

    AVISTREAMINFOA v = infoOf(got[0].p);
    EXPECT_EQ(v.fccType, streamtypeVIDEO);
    EXPECT_EQ(v.dwLength, 9u);
    EXPECT_STREQ(v.szName, "Pictures");
    for (LONG i = 0; i < 9; ++i) EXPECT_EQ(readSample(got[0].p, i), streams[0].chunks[i]) << i;
    // Key frames as the index says; a walked file has no index to say so.
    if (GetParam().options.index1 != FixtureOptions::none || GetParam().options.openDmlForms) {
        // Frame 2 goes back to key 0 and frame 4 back to key 3. Forward, frame 4 finds 5, and
        // after frame 6 there is no key left, which gives -1.
        EXPECT_EQ(AVIStreamFindSample(got[0].p, 2, FIND_KEY | FIND_PREV), 0);
        EXPECT_EQ(AVIStreamFindSample(got[0].p, 4, FIND_KEY | FIND_PREV), 3);
        EXPECT_EQ(AVIStreamFindSample(got[0].p, 6, FIND_KEY | FIND_NEXT), -1);
        EXPECT_EQ(AVIStreamFindSample(got[0].p, 4, FIND_KEY | FIND_NEXT), 5);
    }

    AVISTREAMINFOA a = infoOf(got[1].p);
    EXPECT_EQ(a.fccType, streamtypeAUDIO);
    EXPECT_EQ(a.dwSampleSize, 2u);
    std::vector<uint8_t> expected;
    for (const auto& c : streams[1].chunks) expected.insert(expected.end(), c.begin(), c.end());
    // The length counts samples of 2 bytes, so the 1404 bytes of the chunks make 702.
    EXPECT_EQ(a.dwLength, expected.size() / 2);
    EXPECT_EQ(readAllSamples(got[1].p), expected);

    AVISTREAMINFOA t = infoOf(got[2].p);
    EXPECT_EQ(t.fccType, streamtypeTEXT);
    EXPECT_EQ(t.dwLength, 2u);
    EXPECT_EQ(readSample(got[2].p, 1), streams[2].chunks[1]);
    EXPECT_EQ(formatOf(got[2].p), streams[2].format);

    // By type: the first and only audio stream; no second one.
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileGetStream(file.p, &s, streamtypeAUDIO, 0), AVIERR_OK);
    StreamRef audio(s);
    EXPECT_EQ(infoOf(audio.p).fccType, streamtypeAUDIO);
    EXPECT_EQ(AVIFileGetStream(file.p, &s, streamtypeAUDIO, 1), AVIERR_NODATA);
    // The variable still held the first audio stream, so null here shows that the failed call
    // cleared it.
    EXPECT_EQ(s, nullptr);
}

// The options are given in member order: index, rec lists, junk, unknown chunks, forms.
// openDmlOneForm has no idx1, so its only index is the OpenDML one. openDmlThreeForms also has an
// idx1, but that covers the first form alone: a reader using nothing else would find 3 of the 9
// frames.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AviLayoutTest,
    ::testing::Values(
        LayoutCase{"idx1FromMovi", {}}, LayoutCase{"idx1FromFileStart", {FixtureOptions::absolute}},
        LayoutCase{"noIndex", {FixtureOptions::none}},
        LayoutCase{"recLists", {FixtureOptions::relative, true}},
        LayoutCase{"recListsNoIndex", {FixtureOptions::none, true}},
        LayoutCase{"junkAndUnknownChunks", {FixtureOptions::relative, false, true, true}},
        LayoutCase{"junkNoIndex", {FixtureOptions::none, false, true, true}},
        LayoutCase{"openDmlOneForm", {FixtureOptions::none, false, false, false, 1}},
        LayoutCase{"openDmlThreeForms", {FixtureOptions::relative, false, false, false, 3}},
        LayoutCase{"openDmlWithRecLists", {FixtureOptions::relative, true, true, true, 2}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(AviLayout, AudioReadsMayStartAndEndInsideChunks) {
    AVIFileInit();
    ScratchFolder folder;
    const std::string path = folder / "audio.avi";
    writeBytes(path, buildAvi({audioFixture(5, 100)}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    ASSERT_EQ(AVIStreamLength(s[0].p), 500);
    std::vector<uint16_t> buffer(300);
    LONG bytes = 0, samples = 0;
    // 250 samples from 130: across two chunk boundaries.
    ASSERT_EQ(AVIStreamRead(s[0].p, 130, 250, buffer.data(), 600, &bytes, &samples), AVIERR_OK);
    // Samples 130 to 379 lie in three chunks, with the boundaries at 200 and 300.
    EXPECT_EQ(samples, 250);
    EXPECT_EQ(bytes, 500);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(buffer[i], 130 + i);
    // A buffer smaller than asked for takes what fits.
    ASSERT_EQ(AVIStreamRead(s[0].p, 10, 400, buffer.data(), 21, &bytes, &samples), AVIERR_OK);
    // 21 bytes hold ten whole samples of 2 bytes; the odd byte is not used for half a sample. The
    // last one read is 10 + 9 = 19.
    EXPECT_EQ(samples, 10);
    EXPECT_EQ(buffer[9], 19);
    // Convenient: to the end of the chunk.
    ASSERT_EQ(
        AVIStreamRead(s[0].p, 150, AVISTREAMREAD_CONVENIENT, buffer.data(), 600, &bytes, &samples),
        AVIERR_OK);
    // Chunks hold 100 samples, so from 150 there are 50 left in the second one, although the
    // buffer has room for 300.
    EXPECT_EQ(samples, 50);
    EXPECT_EQ(buffer[0], 150);
    // Past the end: what is there.
    ASSERT_EQ(AVIStreamRead(s[0].p, 450, 100, nullptr, 0, &bytes, &samples), AVIERR_OK);
    // Without a buffer the call only reports sizes: samples 450 to 499 exist, 50 samples or 100
    // bytes.
    EXPECT_EQ(samples, 50);
    EXPECT_EQ(bytes, 100);
    AVIFileExit();
}

TEST(AviLayout, StreamStartOffsetsPositions) {
    ScratchFolder folder;
    const std::string path = folder / "start.avi";
    FixtureStream v = videoFixture(4);
    // The four frames take positions 10 to 13, and every call below counts in these positions, not
    // from 0.
    v.start = 10;
    writeBytes(path, buildAvi({v}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    EXPECT_EQ(AVIStreamStart(s[0].p), 10);
    EXPECT_EQ(AVIStreamLength(s[0].p), 4);
    // Position 12 is the third frame, 12 - 10 = 2.
    EXPECT_EQ(readSample(s[0].p, 12), v.chunks[2]);
    LONG bytes = 0;
    // A read before the start is an error and is not moved to the first sample.
    EXPECT_EQ(AVIStreamRead(s[0].p, 9, 1, nullptr, 0, &bytes, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamFindSample(s[0].p, 13, FIND_KEY | FIND_PREV), 13);
    // A search, unlike a read, may begin before the start: going forward from 0 it arrives at the
    // first frame. All frames are keys here, as the fixture lists none.
    EXPECT_EQ(AVIStreamFindSample(s[0].p, 0, FIND_KEY | FIND_NEXT), 10);
}

TEST(AviLayout, PositionsStayWithin32Bits) {
    ScratchFolder folder;
    const std::string path = folder / "late.avi";
    FixtureStream v = videoFixture(6);
    v.start = INT32_MAX - 2;
    writeBytes(path, buildAvi({v}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    // Only the samples whose positions a LONG can hold.
    EXPECT_EQ(AVIStreamStart(s[0].p), INT32_MAX - 2);
    // Two of the six frames remain. Start plus length is then exactly INT32_MAX, so the end of the
    // stream fits in a LONG as well.
    EXPECT_EQ(AVIStreamLength(s[0].p), 2);
    EXPECT_EQ(readSample(s[0].p, INT32_MAX - 1), v.chunks[1]);
}

TEST(AviLayout, ManyStreamsOfEachKind) {
    ScratchFolder folder;
    const std::string path = folder / "many.avi";
    std::vector<FixtureStream> streams;
    // Streams 0, 3, 6 and 9 are video with 3, 6, 9 and 12 frames, and the rest are audio. Twelve
    // streams also bring in chunk ids whose first digit is not 0.
    for (int i = 0; i < 12; ++i)
        streams.push_back(i % 3 == 0 ? videoFixture(3 + i) : audioFixture(2, 10 + i));
    writeBytes(path, buildAvi(streams, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    ASSERT_EQ(s.size(), 12u);
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(file.p, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 12u);
    for (int i = 0; i < 12; ++i) {
        AVISTREAMINFOA info = infoOf(s[i].p);
        if (i % 3 == 0) {
            EXPECT_EQ(info.fccType, streamtypeVIDEO);
            EXPECT_EQ(info.dwLength, static_cast<DWORD>(3 + i));
        } else {
            EXPECT_EQ(info.fccType, streamtypeAUDIO);
            // Two chunks of 10 + i samples each; stream 1 has 22.
            EXPECT_EQ(info.dwLength, static_cast<DWORD>(2 * (10 + i)));
        }
    }
    PAVISTREAM v = nullptr;
    // The number counts among the video streams only, from 0, so 3 means stream 9 of the file with
    // its 12 frames.
    ASSERT_EQ(AVIFileGetStream(file.p, &v, streamtypeVIDEO, 3), AVIERR_OK);
    StreamRef fourth(v);
    EXPECT_EQ(AVIStreamLength(fourth.p), 12);
}

}  // namespace
}  // namespace vfwtest
