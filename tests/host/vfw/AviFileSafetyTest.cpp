// Files opened for writing: an existing file is replaced only by a complete new file, so a crash
// or a full disk leaves it as it was; an unchanged file is not rewritten; open modes share the
// file as the platform's do.
#include <gtest/gtest.h>
#include <host/avifile.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AviFixture.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// Each test starts from a small AVI file with two streams, six video frames of 8 x 8 and six audio
// chunks, and keeps its bytes in `original` for comparison. The tests open that file by path,
// write to it or fail to, and then check the bytes and the names left in the folder. Work that
// must end abruptly or run under a file size limit goes through inChild, so the test process
// itself stays able to read the file and judge the outcome. The share mode tests reuse the same
// setup and open one path twice.
class AviFileSafetyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        path = folder / "movie.avi";
        writeBytes(path, buildAvi({videoFixture(6, 8, 8), audioFixture(6, 100)}, {}));
        original = readBytes(path);
    }
    void TearDown() override { AVIFileExit(); }

    // Runs `body` in a child process; returns its exit code.
    template <class Body>
    int inChild(Body body) {
        pid_t pid = fork();
        // _exit ends the child without running exit handlers or flushing buffers inherited from
        // the test process. A body reports failure through its return value, because a failed
        // assertion in the child would not reach the parent.
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, which no body returns, so a real crash cannot pass
        // for the expected code 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScratchFolder folder;
    std::string path;
    std::vector<uint8_t> original;
};

TEST_F(AviFileSafetyTest, UnchangedFileIsNotRewritten) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        // The inner block drops the references before the second stat, since releasing the file is
        // the moment at which it could be written.
        FileRef file;
        std::vector<StreamRef> s;
        ASSERT_EQ(openStreams(path, OF_READWRITE, file, s), AVIERR_OK);
        readAllSamples(s[1].p);
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A new file moved over the old one would normally have another inode even with identical
    // bytes, so this notices a rewrite that the byte comparison cannot.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readBytes(path), original);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"movie.avi"});
}

TEST_F(AviFileSafetyTest, StreamAddedToExistingFileKeepsTheOldStreams) {
    std::vector<uint8_t> frame0, sound;
    {
        FileRef file;
        std::vector<StreamRef> s;
        ASSERT_EQ(openStreams(path, OF_READWRITE, file, s), AVIERR_OK);
        // The old samples are taken before anything is added, to be compared with what the
        // finished file gives.
        frame0 = readSample(s[0].p, 0);
        sound = readAllSamples(s[1].p);
        AVISTREAMINFOA si = videoStreamInfo(5, 1, 2, 2);
        StreamRef added;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, added.put(), &si), AVIERR_OK);
        BITMAPINFOHEADER h = bitmapHeader(2, 2, 24);
        ASSERT_EQ(AVIStreamSetFormat(added.p, 0, &h, sizeof h), AVIERR_OK);
        // Two 24-bit pixels take 6 bytes, padded to 8 per row, so two rows make the 16 bytes
        // expected when the sample is read back.
        std::vector<uint8_t> pixels(h.biSizeImage, 0x5A);
        for (LONG i = 0; i < 3; ++i)
            ASSERT_EQ(AVIStreamWrite(added.p, i, 1, pixels.data(), static_cast<LONG>(pixels.size()),
                                     AVIIF_KEYFRAME, nullptr, nullptr),
                      AVIERR_OK);
        // Until the file is released the old one is untouched.
        EXPECT_EQ(readBytes(path), original);
    }
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(readSample(s[0].p, 0), frame0);
    EXPECT_EQ(AVIStreamLength(s[0].p), 6);
    EXPECT_EQ(readAllSamples(s[1].p), sound);
    EXPECT_EQ(AVIStreamLength(s[2].p), 3);
    EXPECT_EQ(readSample(s[2].p, 2), std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"movie.avi"});
}

TEST_F(AviFileSafetyTest, CrashWhileWritingLeavesTheOldFile) {
    int code = inChild([&] {
        // Plain pointers are used on purpose: a reference object would release the file when the
        // body returns, and the file would then be completed.
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return 1;
        AVISTREAMINFOA si = videoStreamInfo(25, 1, 16, 16);
        PAVISTREAM s = nullptr;
        if (AVIFileCreateStreamA(file, &s, &si) != AVIERR_OK) return 2;
        BITMAPINFOHEADER h = bitmapHeader(16, 16, 24);
        if (AVIStreamSetFormat(s, 0, &h, sizeof h) != AVIERR_OK) return 3;
        std::vector<uint8_t> pixels(h.biSizeImage, 1);
        for (LONG i = 0; i < 50; ++i)
            if (AVIStreamWrite(s, i, 1, pixels.data(), static_cast<LONG>(pixels.size()),
                               AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK)
                return 4;
        // Ends without releasing anything, as a crash would.
        return 0;
    });
    ASSERT_EQ(code, 0);
    // Only the old file's bytes are compared, not the folder's names, because a process that dies
    // has no chance to remove a partly written file.
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(AviFileSafetyTest, FullDiskLeavesTheOldFile) {
    // A file size limit makes every write past it fail, as a full disk does.
    int code = inChild([&] {
        // By default this signal kills the process at the limit. Ignored, it lets the write fail
        // with an error that the writing code can report.
        signal(SIGXFSZ, SIG_IGN);
        // Each frame is 8 * 8 * 3 = 192 bytes, so the 2000 frames tried below come to 384000 bytes
        // and must meet the limit before the loop ends. The limit is set in the child because it
        // holds for the whole process.
        rlimit limit{200000, 200000};
        setrlimit(RLIMIT_FSIZE, &limit);
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_WRITE, nullptr) != AVIERR_OK) return 1;
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) != AVIERR_OK) return 2;
        std::vector<uint8_t> pixels(8 * 8 * 3, 7);
        HRESULT failed = AVIERR_OK;
        for (LONG i = 6; i < 6 + 2000 && failed == AVIERR_OK; ++i)
            failed = AVIStreamWrite(s, i, 1, pixels.data(), static_cast<LONG>(pixels.size()),
                                    AVIIF_KEYFRAME, nullptr, nullptr);
        // Both releases still run after the failed write, and they must neither put the incomplete
        // file in place nor leave it in the folder.
        AVIStreamRelease(s);
        AVIFileRelease(file);
        return failed == AVIERR_FILEWRITE ? 0 : 5;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(readBytes(path), original);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"movie.avi"});
}

TEST_F(AviFileSafetyTest, FullDiskAtTheEndLeavesTheOldFile) {
    // The data fit, the complete new file does not.
    int code = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        PAVIFILE file = nullptr;
        if (AVIFileOpenA(&file, path.c_str(), OF_WRITE, nullptr) != AVIERR_OK) return 1;
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) != AVIERR_OK) return 2;
        std::vector<uint8_t> pixels(8 * 8 * 3, 7);
        for (LONG i = 6; i < 12; ++i)
            if (AVIStreamWrite(s, i, 1, pixels.data(), static_cast<LONG>(pixels.size()),
                               AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK)
                return 3;
        // The limit comes after the writes, so these succeed. The complete file would need the old
        // contents and six more frames, 6 * 192 = 1152 bytes, and cannot fit in the old size.
        rlimit limit{static_cast<rlim_t>(original.size()), static_cast<rlim_t>(original.size())};
        setrlimit(RLIMIT_FSIZE, &limit);
        AVIStreamRelease(s);
        AVIFileRelease(file);
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(readBytes(path), original);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"movie.avi"});
}

TEST_F(AviFileSafetyTest, CreatedFileReplacesTheOldOneWhenReleased) {
    FileRef file;
    ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    EXPECT_EQ(readBytes(path), original);
    file.reset();
    FileRef again;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, again, s), AVIERR_OK);
    // No stream was created, so the replacement is a valid file without streams. The old contents
    // are gone only after the reset above.
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"movie.avi"});
}

TEST_F(AviFileSafetyTest, ReadOnlyFileRefusesWriters) {
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    AVISTREAMINFOA si = videoStreamInfo(5, 1, 2, 2);
    PAVISTREAM created = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file.p, &created, &si), AVIERR_READONLY);
    EXPECT_EQ(created, nullptr);
    std::vector<uint8_t> pixels(8 * 8 * 3);
    // The file holds frames 0 to 5, so position 6 would append; the refusal does not depend on
    // overwriting a sample.
    EXPECT_EQ(AVIStreamWrite(s[0].p, 6, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0,
                             nullptr, nullptr),
              AVIERR_READONLY);
    BITMAPINFOHEADER h = bitmapHeader(8, 8, 24);
    EXPECT_EQ(AVIStreamSetFormat(s[0].p, 0, &h, sizeof h), AVIERR_READONLY);
}

// A pair of open modes: `first` must succeed, and `expected` is the result of `second` while the
// first file is still open. The name ends up in the test's name, so it must consist of letters,
// digits or underscores.
struct ShareCase {
    const char* name;
    UINT first;
    UINT second;
    HRESULT expected;
};

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AviShareTest : public AviFileSafetyTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(AviShareTest, SecondOpenMeetsTheFirstOpensShareMode) {
    FileRef first;
    ASSERT_EQ(AVIFileOpenA(first.put(), path.c_str(), GetParam().first, nullptr), AVIERR_OK);
    FileRef second;
    EXPECT_EQ(AVIFileOpenA(second.put(), path.c_str(), GetParam().second, nullptr),
              GetParam().expected);
    // The pointer must be null exactly when the open fails.
    EXPECT_EQ(second.p == nullptr, GetParam().expected != AVIERR_OK);
}

// Refusal works in both directions. In writerThenExclusive the first open names no share mode, and
// the second fails because it asks for sole use of a file already open. Creating is refused as
// well, although the old file would stay in place until the release.
INSTANTIATE_TEST_SUITE_P(
    Modes, AviShareTest,
    ::testing::Values(
        ShareCase{"readersShare", OF_READ, OF_READ, AVIERR_OK},
        ShareCase{"exclusiveRefusesReaders", OF_READ | OF_SHARE_EXCLUSIVE, OF_READ,
                  AVIERR_FILEOPEN},
        ShareCase{"denyWriteLetsReadersIn", OF_READ | OF_SHARE_DENY_WRITE, OF_READ, AVIERR_OK},
        ShareCase{"denyWriteRefusesWriters", OF_READ | OF_SHARE_DENY_WRITE, OF_READWRITE,
                  AVIERR_FILEOPEN},
        ShareCase{"denyReadRefusesReaders", OF_READ | OF_SHARE_DENY_READ, OF_READ, AVIERR_FILEOPEN},
        ShareCase{"writerThenExclusive", OF_READWRITE, OF_READ | OF_SHARE_EXCLUSIVE,
                  AVIERR_FILEOPEN},
        ShareCase{"exclusiveRefusesCreate", OF_READ | OF_SHARE_EXCLUSIVE, OF_CREATE | OF_WRITE,
                  AVIERR_FILEOPEN}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vfwtest
