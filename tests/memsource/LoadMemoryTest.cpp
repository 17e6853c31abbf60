// K_MMLoadMemory through the public header: a movie's bytes in memory open in graph mode and play
// like the file they came from; bad sizes, no bytes and bytes of no movie are refused.
#include <cstring>
#include <fstream>
#include <iterator>

#include "../graph_mode/GraphFixture.h"

namespace {

// Loads movies into a handle from a block of bytes and checks the result code together with what
// the handle holds afterwards. Each accepted movie starts as a file written by the fixture; its
// bytes are read back, and the same file can then be opened by name for comparison. The tests
// share the fixture's handle and its list of notifications, so a test that plays repeatedly has to
// empty that list before each play.
std::vector<char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LoadMemoryTest : public GraphTest {
  protected:
    // The file stays at file.path after its bytes are returned, which lets a test load the same
    // movie by name too.
    std::vector<char> movieBytes(const testmovie::MovieShape& movie) {
        shape = movie;
        EXPECT_TRUE(testmovie::write(file.path, movie));
        return bytesOf(file.path);
    }
};

TEST_F(LoadMemoryTest, BadArgumentsAreRefusedAndOpenNothing) {
    const char bytes[16] = {};
    EXPECT_EQ(K_MMLoadMemory(bytes, &handle, 0), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMLoadMemory(bytes, &handle, -5), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMLoadMemory(nullptr, &handle, 16), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMLoadMemory(bytes, nullptr, 16), RC_INVALID_PARAM);
    EXPECT_FALSE(handle.flags & MH_OPEN);
    EXPECT_EQ(handle.graphBuilder, nullptr);
}

TEST_F(LoadMemoryTest, BytesOfNoMovieAreRefusedAfterEverySubtype) {
    std::vector<char> noise(4096);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
    EXPECT_EQ(K_MMLoadMemory(noise.data(), &handle, static_cast<int32_t>(noise.size())),
              RC_BAD_FORMAT);
    EXPECT_FALSE(handle.flags & MH_OPEN);
    EXPECT_EQ(handle.graphBuilder, nullptr);
    EXPECT_EQ(handle.memorySource, nullptr);
}

TEST_F(LoadMemoryTest, AnAviMovieLoadsLikeTheFileAndPlaysAfterTheCallersBytesAreGone) {
    // Held through a pointer so the block can be freed while the handle is still open; playback
    // that went back to it would meet 0xEE bytes or freed memory.
    auto bytes = std::make_unique<std::vector<char>>(movieBytes(soundShape()));
    ASSERT_EQ(K_MMLoadMemory(bytes->data(), &handle, static_cast<int32_t>(bytes->size())), RC_OK);
    // The caller's copy is overwritten and freed at once.
    std::memset(bytes->data(), 0xEE, bytes->size());
    bytes.reset();
    EXPECT_EQ(handle.mode, 0);
    EXPECT_EQ(handle.flags, MH_OPEN);
    EXPECT_NE(handle.memorySource, nullptr);
    EXPECT_NE(handle.mediaControl, nullptr);
    EXPECT_NE(handle.videoWindow, nullptr);
    MovieHandle byName;
    K_MMInit(&byName);
    ASSERT_EQ(K_MMLoad(file.c_str(), &byName, 0), RC_OK);
    EXPECT_EQ(handle.width, byName.width);
    EXPECT_EQ(handle.height, byName.height);
    EXPECT_EQ(handle.length, byName.length);
    EXPECT_EQ(handle.length, 1000);
    K_MMFree(&byName);

    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 400), RC_OK);
    int32_t position = -1;
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 400);
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_EQ(handle.memorySource, nullptr);
}

TEST_F(LoadMemoryTest, AnOpenHandleIsFreedFirst) {
    const std::vector<char> bytes = movieBytes(soundShape());
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 0), RC_OK);
    ASSERT_EQ(K_MMLoadMemory(bytes.data(), &handle, static_cast<int32_t>(bytes.size())), RC_OK);
    EXPECT_NE(handle.memorySource, nullptr);
    // And a failed load leaves it closed, as K_MMLoad does.
    const char noise[64] = {1, 2, 3};
    EXPECT_EQ(K_MMLoadMemory(noise, &handle, sizeof noise), RC_BAD_FORMAT);
    EXPECT_FALSE(handle.flags & MH_OPEN);
    EXPECT_EQ(handle.memorySource, nullptr);
}

TEST_F(LoadMemoryTest, AMovieCutAnywhereLoadsOrIsRefusedButNeverCrashes) {
    const std::vector<char> bytes = movieBytes(soundShape());
    for (int percent = 1; percent < 100; ++percent) {
        SCOPED_TRACE(percent);
        // Multiplying before dividing keeps the precision: 10050 bytes at 37 percent give 3718,
        // not 3700. The movie must have at least 100 bytes, since a cut of 0 would return
        // RC_INVALID_PARAM, which the check below does not accept.
        const auto cut = static_cast<int32_t>(bytes.size() * percent / 100);
        const int result = K_MMLoadMemory(bytes.data(), &handle, cut);
        EXPECT_TRUE(result == RC_OK || result == RC_BAD_FORMAT) << result;
        if (result == RC_OK) {
            // What loads plays to its end.
            heard.clear();
            ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
            // The list was emptied before playing because the three notifications of an earlier
            // cut would satisfy this wait at once.
            ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }, 50));
            EXPECT_EQ(K_MMFree(&handle), RC_OK);
        }
    }
}

}  // namespace
