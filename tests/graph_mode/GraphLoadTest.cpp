// Opening and freeing movies in graph mode.
#include <cstring>

#include "GraphFixture.h"

namespace {

// Compares the raw bytes, padding included, so it holds only when the whole record was cleared and
// not just the fields in use.
bool allZero(const MovieHandle& handle) {
    static const MovieHandle zero{};
    return std::memcmp(&handle, &zero, sizeof handle) == 0;
}

// Weaker than allZero: a refused load has to leave no open flag and no graph interfaces, but other
// fields may hold something.
bool closedWithoutGraph(const MovieHandle& handle) {
    return !(handle.flags & MH_OPEN) && !handle.graphBuilder && !handle.mediaControl &&
           !handle.videoWindow;
}

TEST_F(GraphTest, AudioOnlyMovieLoadsWithoutVideoAndItsLengthInMilliseconds) {
    open(soundShape());
    EXPECT_EQ(handle.mode, 0);
    EXPECT_EQ(handle.flags, MH_OPEN);
    EXPECT_NE(handle.graphBuilder, nullptr);
    EXPECT_NE(handle.mediaControl, nullptr);
    EXPECT_NE(handle.videoWindow, nullptr);
    EXPECT_EQ(handle.memorySource, nullptr);
    EXPECT_EQ(handle.width, 0);
    EXPECT_EQ(handle.height, 0);
    // 10 frames at 10 per second make one second, counted in milliseconds because there is no
    // video.
    EXPECT_EQ(handle.length, 1000);
    EXPECT_EQ(handle.clipStart, 0);
    // The same file has no video for edit mode.
    ASSERT_EQ(K_MMFree(&handle), RC_OK);
    MovieHandle edit;
    K_MMInit(&edit);
    EXPECT_EQ(K_MMLoad(file.c_str(), &edit, 1), RC_BAD_FORMAT);
    EXPECT_FALSE(edit.flags & MH_OPEN);
}

TEST_F(GraphTest, LoadKeepsTheOtherFlagBits) {
    handle.flags = 0x10;  // a bit the library does not own stays as the caller left it
    ASSERT_TRUE(testmovie::write(file.path, soundShape()));
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 0), RC_OK);
    // The exact comparison also shows that loading sets no flag besides MH_OPEN.
    EXPECT_EQ(handle.flags, 0x10u | MH_OPEN);
}

TEST_F(GraphTest, VideoMovieLoadsWithItsSizeAndLengthInFrames) {
    testmovie::MovieShape movie;
    movie.width = 64;
    movie.height = 48;
    movie.frames = 12;
    open(movie);
    EXPECT_EQ(handle.width, 64);
    EXPECT_EQ(handle.height, 48);
    EXPECT_EQ(handle.length, 12);
    // -1 is not a valid format, so the check below cannot pass on a value that was never written.
    int32_t format = -1;
    ASSERT_EQ(K_MMGetTimeFormat(&handle, &format), RC_OK);
    EXPECT_EQ(format, TF_FRAMES);
}

TEST_F(GraphTest, FreeClearsTheWholeRecordAndAGraphWithALeftReferenceGoesAllTheSame) {
    open(soundShape());
    // A reference the caller took and never gave back does not keep the graph alive.
    static_cast<IUnknown*>(handle.graphBuilder)->AddRef();
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_TRUE(allZero(handle));
    // The first free cleared MH_OPEN with the rest, so a second one is refused rather than
    // ignored.
    EXPECT_EQ(K_MMFree(&handle), RC_INVALID_PARAM);
}

// The refusal still costs the caller the open movie: the handle is all zero afterwards, not left
// as it was.
TEST_F(GraphTest, ModeTwoOnAnOpenGraphHandleFreesItAndRefuses) {
    open(soundShape());
    EXPECT_EQ(K_MMLoad(file.c_str(), &handle, 2), RC_INVALID_PARAM);
    EXPECT_TRUE(allZero(handle));
}

TEST_F(GraphTest, LoadingAgainFreesTheOldGraphFirst) {
    open(soundShape());
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 0), RC_OK);
    EXPECT_EQ(handle.flags, MH_OPEN);
    // Mode 1 needs video, so this load fails, but only after the old graph is gone; the handle
    // does not fall back to the earlier movie.
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_BAD_FORMAT);
    EXPECT_TRUE(allZero(handle));
}

struct BadFile {
    const char* name;
    std::string bytes;  // empty: no file at all
    int32_t result;
};

std::ostream& operator<<(std::ostream& os, const BadFile& c) {
    return os << c.name;
}

class GraphLoadFailure : public GraphTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(GraphLoadFailure, LeavesTheHandleClosedWithTheCause) {
    testmovie::ScratchFile bad{"bad.bin"};
    // For empty bytes no file is created, so the load meets a missing one. Binary mode keeps the
    // bytes exactly as given.
    if (!GetParam().bytes.empty()) std::ofstream(bad.path, std::ios::binary) << GetParam().bytes;
    EXPECT_EQ(K_MMLoad(bad.c_str(), &handle, 0), GetParam().result);
    EXPECT_TRUE(closedWithoutGraph(handle));
}

// The RIFF case passes its length, 28, because the size field holds zero bytes: built from the
// literal alone, the string would end after 5 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, GraphLoadFailure,
    ::testing::Values(
        // A missing file is neither unrenderable nor unsupported: the graph says why.
        BadFile{"missing", "", RC_FAIL},
        // Bytes no source takes, a RIFF file of no known form.
        BadFile{"not_media", std::string(4096, 'x'), RC_BAD_FORMAT},
        BadFile{"riff_of_no_kind", std::string("RIFF\x10\0\0\0ABCDxxxxxxxxxxxxxxxx", 28),
                RC_BAD_FORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, NullNameOrHandleIsRefused) {
    EXPECT_EQ(K_MMLoad(nullptr, &handle, 0), RC_INVALID_PARAM);
    // No such file is written, yet the result is not the RC_FAIL of a missing file: the null
    // handle is what gets reported.
    EXPECT_EQ(K_MMLoad("x.avi", nullptr, 0), RC_INVALID_PARAM);
}

TEST_F(GraphTest, ANameLongerThanThePathLimitIsRefusedNotCut) {
    // 400 characters exceed the 260 of MAX_PATH. A name cut to fit would only be a missing file
    // and give RC_FAIL, so RC_INVALID_PARAM tells the two apart.
    std::string name(400, 'a');
    EXPECT_EQ(K_MMLoad(name.c_str(), &handle, 0), RC_INVALID_PARAM);
    EXPECT_TRUE(closedWithoutGraph(handle));
}

}  // namespace
