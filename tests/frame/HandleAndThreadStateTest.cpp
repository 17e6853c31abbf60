// Clearing handles and each thread's compression options, through the public header.
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <krvid10n.h>

#include <cstring>
#include <thread>

namespace {

// Checks that K_MMInit resets a record whatever it held before, that compression options are
// validated and kept per thread, and that event callbacks can be set without a loaded movie. In
// the options -1 means no choice, and passing null to K_MMSetCompressionOpts returns all four
// fields to it. Options outlast a test on the same thread, so the tests that set them leave them
// at no choice when they end.
TEST(K_MMInit, NullHandleIsRefused) {
    EXPECT_EQ(K_MMInit(nullptr), RC_INVALID_PARAM);
}

TEST(K_MMInit, ClearsEverythingButTheFourStreamIndices) {
    MovieHandle handle;
    std::memset(&handle, 0xA5, sizeof(handle));
    // Guard words on both sides show that nothing outside the record is written.
    struct {
        uint64_t before;
        MovieHandle handle;
        uint64_t after;
    } framed;
    framed.before = framed.after = 0x0123456789ABCDEFull;
    // Junk in every byte makes any byte that K_MMInit skips show up in the comparison below.
    std::memset(&framed.handle, 0xA5, sizeof(framed.handle));
    ASSERT_EQ(K_MMInit(&framed.handle), RC_OK);
    EXPECT_EQ(framed.before, 0x0123456789ABCDEFull);
    EXPECT_EQ(framed.after, 0x0123456789ABCDEFull);

    MovieHandle expected;
    // memcmp also compares the padding between fields, so the expected record is zeroed as raw
    // bytes first.
    std::memset(&expected, 0, sizeof(expected));
    // 0 is a valid stream index, so "no stream" needs -1.
    expected.activeVideoStream = -1;
    expected.activeAudioStream = -1;
    expected.firstVideoStream = -1;
    expected.firstAudioStream = -1;
    EXPECT_EQ(std::memcmp(&framed.handle, &expected, sizeof(expected)), 0);
    EXPECT_EQ(framed.handle.flags & MH_OPEN, 0u);
}

void expectNoChoice(const CompressionOptions& o) {
    EXPECT_EQ(o.keyFrameRate, -1);
    EXPECT_EQ(o.quality, -1);
    EXPECT_EQ(o.dataRate, -1);
    EXPECT_EQ(o.audioFormat, -1);
}

TEST(CompressionOptions, StartAsNoChoiceOnEveryKindOfThread) {
    CompressionOptions o{};
    ASSERT_EQ(K_MMGetCompressionOpts(&o), RC_OK);
    expectNoChoice(o);

    CompressionOptions fromStd{};
    std::thread([&] { EXPECT_EQ(K_MMGetCompressionOpts(&fromStd), RC_OK); }).join();
    expectNoChoice(fromStd);

    // Static because a lambda passed as a thread procedure cannot capture a local. It also stays
    // valid if the wait times out and the test returns while the thread still runs.
    static CompressionOptions fromHost{};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD { return static_cast<DWORD>(K_MMGetCompressionOpts(&fromHost)); },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, static_cast<DWORD>(RC_OK));
    expectNoChoice(fromHost);
}

TEST(CompressionOptions, EachThreadKeepsItsOwn) {
    CompressionOptions mine{12, 50, 100000, 4};
    ASSERT_EQ(K_MMSetCompressionOpts(&mine), RC_OK);
    CompressionOptions seen{};
    std::thread([&] {
        CompressionOptions theirs{1, 2, 3, 2048};
        EXPECT_EQ(K_MMSetCompressionOpts(&theirs), RC_OK);
        K_MMGetCompressionOpts(&seen);
    }).join();
    EXPECT_EQ(seen.audioFormat, 2048);
    CompressionOptions back{};
    ASSERT_EQ(K_MMGetCompressionOpts(&back), RC_OK);
    // Setting other values on the second thread must leave all four of this thread's fields as
    // they were.
    EXPECT_EQ(std::memcmp(&back, &mine, sizeof(mine)), 0);
    ASSERT_EQ(K_MMSetCompressionOpts(nullptr), RC_OK);
    ASSERT_EQ(K_MMGetCompressionOpts(&back), RC_OK);
    expectNoChoice(back);
}

TEST(CompressionOptions, RangesOfQualityAndAudioFormat) {
    // Quality runs from 2 to 255, with 1 and 256 tried just outside. An audio format is a single
    // bit up to 2048, so 3, which is two bits together, is refused.
    struct Case {
        int32_t quality, audioFormat, expected;
    } cases[] = {
        {2, -1, RC_OK},
        {255, -1, RC_OK},
        {-1, -1, RC_OK},
        {1, -1, RC_INVALID_PARAM},
        {0, -1, RC_INVALID_PARAM},
        {-2, -1, RC_INVALID_PARAM},
        {256, -1, RC_INVALID_PARAM},
        {-1, 4, RC_OK},
        {-1, 1, RC_OK},
        {-1, 2048, RC_OK},
        {-1, 3, RC_INVALID_PARAM},
        {-1, 0, RC_INVALID_PARAM},
        {-1, 4096, RC_INVALID_PARAM},
        {-1, -2, RC_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        // Starting from no choice makes a refused record visible: otherwise the previous accepted
        // case would still be stored.
        ASSERT_EQ(K_MMSetCompressionOpts(nullptr), RC_OK);
        // The valid 7 and 9 would show up if a refused record were stored in part.
        CompressionOptions o{7, c.quality, 9, c.audioFormat};
        EXPECT_EQ(K_MMSetCompressionOpts(&o), c.expected) << c.quality << " " << c.audioFormat;
        CompressionOptions back{};
        K_MMGetCompressionOpts(&back);
        if (c.expected == RC_OK) {
            EXPECT_EQ(std::memcmp(&back, &o, sizeof(o)), 0);
        } else {
            expectNoChoice(back);  // a refused record leaves the thread's as it was
        }
    }
    EXPECT_EQ(K_MMGetCompressionOpts(nullptr), RC_INVALID_PARAM);
}

TEST(EventCallbacks, RegistrationNeedsOnlyAHandle) {
    EXPECT_EQ(K_MMOCXEventCallback(nullptr, nullptr, 0), RC_INVALID_PARAM);
    MovieHandle handle;
    K_MMInit(&handle);
    EXPECT_EQ(K_MMOCXEventCallback(
                  &handle, [](MovieHandle*, int32_t, uintptr_t) { return 1; }, 5),
              RC_OK);
    // A null callback is accepted, as this is how a thread clears its own.
    EXPECT_EQ(K_MMSetEventCallback(nullptr, 77), RC_OK);
}

}  // namespace
