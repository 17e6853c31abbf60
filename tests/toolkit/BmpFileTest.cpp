/*
 * Checks saving and loading of BMP files: round trips, files made by ffmpeg, damaged files, and
 * what a save does to a file that is already there. The BmpFile fixture gives each test a folder
 * of its own, so tests can also list it to prove that no temporary file stayed behind. Some tests
 * change state that belongs to the whole process, such as the umask, the file-size limit or the
 * effective user, and they put it back before checking results that could end the test.
 */
#include <gtest/gtest.h>
#include <krkrn10n.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BitmapFixtures.h"

namespace {

using krtest::Bitmap;
namespace fs = std::filesystem;

// Creates a folder named after the process id and the running test, so parallel runs do not meet
// in it, and removes it with its contents afterwards. Tests should build file names with path() so
// that the cleanup reaches them.
class BmpFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("krkrn10n-bmp-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static std::vector<uint8_t> read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened gives an empty vector, so callers notice it by size or
        // content.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    fs::path dir_;
};

TEST_F(BmpFile, SaveAndLoadEveryDepth) {
    for (int bpp : krtest::kDepths) {
        for (int order : {KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN}) {
            Bitmap saved, loaded;
            // A width of 23 leaves rows that need padding: 69 bytes become 72 at 24 bits, and 3
            // become 4 at 1 bit.
            krtest::makeRandom(saved.get(), 23, 7, bpp, order, bpp + order);
            // An arbitrary marker to show that the resolution field survives the round trip.
            saved->xPelsPerMeter = 2835;
            std::string file = path("depth" + std::to_string(bpp) + ".bmp");
            // Both row orders use the same file name, so the second save also replaces an existing
            // file.
            ASSERT_EQ(KrBitmapSaveBmp(saved.get(), file.c_str()), KR_OK);
            ASSERT_EQ(KrBitmapLoadBmp(loaded.get(), file.c_str()), KR_OK);
            EXPECT_TRUE(krtest::samePixels(loaded.get(), saved.get())) << bpp;
            EXPECT_TRUE(krtest::sameColours(loaded.get(), saved.get())) << bpp;
            EXPECT_EQ(loaded->xPelsPerMeter, 2835);

            std::vector<uint8_t> bytes = read(file);
            BITMAPFILEHEADER header;
            ASSERT_GE(bytes.size(), sizeof header);
            memcpy(&header, bytes.data(), sizeof header);
            // Packed fields are copied out before the checks take references to them.
            WORD type = header.bfType;
            DWORD size = header.bfSize, offBits = header.bfOffBits;
            // The letters "BM" read as a little-endian word.
            EXPECT_EQ(type, 0x4D42);
            EXPECT_EQ(size, bytes.size());
            // The pixels follow a 14-byte file header, a 40-byte info header and, up to 8 bits, a
            // full palette of 4 bytes per entry. That gives 14 + 40 + 8 = 62 at 1 bit, 1078 at 8
            // bits and 54 without a palette.
            EXPECT_EQ(offBits, 14 + 40 + (bpp <= 8 ? 4u << bpp : 0u));
        }
    }
}

// Files from an independent writer: ffmpeg writes the picture and also decodes it to raw
// blue-green-red bytes, which the kernel's reading must match.
TEST_F(BmpFile, ReadsFilesWrittenByFfmpeg) {
    if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    // A 16-bit record has five bits per channel, so rgb555le stays at 16 while rgb565le is loaded
    // as 24 to keep its sixth green bit. Formats with 8-bit channels or a palette must match
    // exactly.
    struct Case {
        const char* pixelFormat;
        int bpp;        // what the record holds
        int tolerance;  // ffmpeg widens 5- and 6-bit channels its own way
    } cases[] = {{"bgr24", 24, 0},    {"bgra", 32, 0},     {"pal8", 8, 0},
                 {"rgb555le", 16, 8}, {"rgb565le", 24, 4}, {"monob", 1, 0}};
    for (const Case& c : cases) {
        std::string bmp = path(std::string(c.pixelFormat) + ".bmp");
        std::string raw = path(std::string(c.pixelFormat) + ".raw");
        // The width of 37 is odd on purpose for the row padding: 111 bytes become 112 at 24 bits.
        std::string make =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=37x21:rate=1 -frames:v 1 "
            "-pix_fmt " +
            std::string(c.pixelFormat) + " '" + bmp + "'";
        ASSERT_EQ(system(make.c_str()), 0) << make;
        std::string decode =
            "ffmpeg -v error -y -i '" + bmp + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'";
        ASSERT_EQ(system(decode.c_str()), 0) << decode;
        std::vector<uint8_t> expected = read(raw);
        // The raw output has no header and no padding, so its size is exactly 2331 bytes. This
        // check and those on width and height keep the indexing below in bounds.
        ASSERT_EQ(expected.size(), 37u * 21 * 3);

        Bitmap b;
        ASSERT_EQ(KrBitmapLoadBmp(b.get(), bmp.c_str()), KR_OK) << c.pixelFormat;
        ASSERT_EQ(b->width, 37);
        ASSERT_EQ(b->height, 21);
        EXPECT_EQ(b->bitsPerPixel, c.bpp) << c.pixelFormat;
        int worst = 0;
        // Both sides count rows from the top, and channel 0 is compared with the first raw byte,
        // which is blue. The largest difference over the whole picture decides.
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst,
                                     std::abs(krtest::channel(krtest::colour(b.get(), x, y), ch) -
                                              expected[(y * 37 + x) * 3 + ch]));
        EXPECT_LE(worst, c.tolerance) << c.pixelFormat;
    }
}

TEST_F(BmpFile, BadFilesAreRejected) {
    Bitmap saved;
    // At 8 bits the headers and the palette take 1078 bytes, and nine rows padded from 9 to 12
    // bytes add 108, so the good file has 1186. The cuts below are chosen from these numbers.
    krtest::makeRandom(saved.get(), 9, 9, 8, KR_ROWS_BOTTOM_UP, 4);
    std::string good = path("good.bmp");
    ASSERT_EQ(KrBitmapSaveBmp(saved.get(), good.c_str()), KR_OK);
    std::vector<uint8_t> bytes = read(good);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14)});
    // Byte 300 lies inside the palette, which runs from byte 54 to 1078.
    cases.push_back({"cut table", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 300)});
    // The one missing byte is only padding of the last stored row, but the file is still too short
    // and must be refused.
    cases.push_back({"cut bits", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)});
    std::vector<uint8_t> notBmp = bytes;
    notBmp[0] = 'X';
    cases.push_back({"signature", notBmp});
    std::vector<uint8_t> farBits = bytes;
    // The field at byte 10 says where the pixels begin. Set to the file size, it points just past
    // the last byte and leaves no pixels to read.
    uint32_t offset = static_cast<uint32_t>(bytes.size());
    memcpy(farBits.data() + 10, &offset, 4);
    cases.push_back({"offset past end", farBits});
    for (const Case& c : cases) {
        std::string file = path(std::string(c.name) + ".bmp");
        write(file, c.bytes);
        Bitmap loaded;
        EXPECT_EQ(KrBitmapLoadBmp(loaded.get(), file.c_str()), KR_BAD_FORMAT) << c.name;
        // A failed load must leave the record without storage.
        EXPECT_FALSE(loaded->flags & KR_BITMAP_ALLOCATED);
    }

    Bitmap loaded, empty;
    // Names that cannot be opened for reading or writing give KR_FILE_OPEN, which keeps them apart
    // from files that open but hold bad data.
    EXPECT_EQ(KrBitmapLoadBmp(loaded.get(), path("missing.bmp").c_str()), KR_FILE_OPEN);
    EXPECT_EQ(KrBitmapLoadBmp(loaded.get(), dir_.c_str()), KR_FILE_OPEN);  // a folder
    EXPECT_EQ(KrBitmapSaveBmp(saved.get(), path("no/such/folder.bmp").c_str()), KR_FILE_OPEN);
    EXPECT_EQ(KrBitmapSaveBmp(empty.get(), path("nothing.bmp").c_str()), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapLoadBmp(nullptr, good.c_str()), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapLoadBmp(loaded.get(), nullptr), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapSaveBmp(saved.get(), nullptr), KR_INVALID_PARAM);
    // The empty record must be refused before any file is created.
    EXPECT_FALSE(fs::exists(path("nothing.bmp")));
}

TEST_F(BmpFile, WriteFailureIsReported) {
    // This Linux device opens normally but fails each write for lack of space, so the test reaches
    // the write error and not the open error.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Bitmap saved;
    krtest::makeRandom(saved.get(), 64, 64, 24, KR_ROWS_BOTTOM_UP, 6);
    EXPECT_EQ(KrBitmapSaveBmp(saved.get(), "/dev/full"), KR_FILE_WRITE);
}

// A file-size limit makes every write past it fail, as a full disk would, without a mount.
class FileSizeLimit {
  public:
    // Ignoring SIGXFSZ comes before the limit, because its default action kills the process; when
    // ignored, the write fails with an error instead. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit before the old signal handler returns, so no write can raise the signal in
    // between. The limit holds for the whole process, so keep the object's scope short.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

// Sorted because directory_iterator gives entries in no fixed order, which lets callers compare
// against a literal list.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(BmpFile, FailedSaveKeepsTheOldPictureAndLeavesNoTemporary) {
    Bitmap small, large, loaded;
    krtest::makeRandom(small.get(), 8, 8, 24, KR_ROWS_BOTTOM_UP, 1);
    // 200 rows of 600 bytes make about 120000 bytes, far above the limit of 4096, while the small
    // picture needs only 54 + 192 = 246.
    krtest::makeRandom(large.get(), 200, 200, 24, KR_ROWS_BOTTOM_UP, 2);
    std::string file = path("picture.bmp");
    ASSERT_EQ(KrBitmapSaveBmp(small.get(), file.c_str()), KR_OK);
    std::vector<uint8_t> before = read(file);
    {
        // The inner block ends the limit before the files are read and compared.
        FileSizeLimit limit(4096);  // room for the small picture, not the large one
        EXPECT_EQ(KrBitmapSaveBmp(large.get(), file.c_str()), KR_FILE_WRITE);
    }
    // Byte equality shows that the failed save did not write into the old file, and the folder
    // listing shows that it cleaned up after itself.
    EXPECT_EQ(read(file), before);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"picture.bmp"});
    ASSERT_EQ(KrBitmapLoadBmp(loaded.get(), file.c_str()), KR_OK);
    EXPECT_TRUE(krtest::samePixels(loaded.get(), small.get()));
}

TEST_F(BmpFile, SavedFileModeFollowsTheUmaskOrTheFileItReplaces) {
    Bitmap b;
    krtest::makeRandom(b.get(), 5, 5, 8, KR_ROWS_TOP_DOWN, 3);
    // The mask 07777 drops the file type and keeps the permission bits along with the set-id and
    // sticky bits.
    auto modeOf = [](const std::string& f) {
        struct stat st {};
        stat(f.c_str(), &st);
        return st.st_mode & 07777;
    };
    // A new file gets 0666 without the bits of the umask: 022 leaves 0644, 077 leaves 0600 and 002
    // leaves 0664.
    struct Case {
        mode_t umask;
        mode_t expected;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const Case& c : cases) {
        // A different name for each mask, so the file is new each time and the umask decides its
        // mode.
        std::string file = path("mode" + std::to_string(c.umask) + ".bmp");
        mode_t old = umask(c.umask);
        int result = KrBitmapSaveBmp(b.get(), file.c_str());
        // Put back before the ASSERT, which could otherwise leave the test with the changed umask
        // still in force.
        umask(old);
        ASSERT_EQ(result, KR_OK);
        EXPECT_EQ(modeOf(file), c.expected) << std::oct << c.umask;
    }
    // A save over an existing picture keeps its mode, whatever the umask says.
    std::string kept = path("kept.bmp");
    ASSERT_EQ(KrBitmapSaveBmp(b.get(), kept.c_str()), KR_OK);
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    // With 077 a new file would get 0600, so finding 0640 afterwards proves that the mode came
    // from the replaced file.
    mode_t old = umask(077);
    EXPECT_EQ(KrBitmapSaveBmp(b.get(), kept.c_str()), KR_OK);
    umask(old);
    EXPECT_EQ(modeOf(kept), 0640u);

    // And, saved by root, its owner.
    if (geteuid() == 0) {
        // An id other than root's own 0, so a replacement that simply belonged to the saving
        // process would be noticed.
        ASSERT_EQ(chown(kept.c_str(), 65534, 65534), 0);
        ASSERT_EQ(KrBitmapSaveBmp(b.get(), kept.c_str()), KR_OK);
        struct stat st {};
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST_F(BmpFile, SaveThroughALinkReplacesTheFileItNames) {
    Bitmap first, second, loaded;
    krtest::makeRandom(first.get(), 6, 4, 24, KR_ROWS_BOTTOM_UP, 7);
    krtest::makeRandom(second.get(), 9, 3, 24, KR_ROWS_BOTTOM_UP, 8);
    std::string real = path("real.bmp"), link = path("link.bmp");
    ASSERT_EQ(KrBitmapSaveBmp(first.get(), real.c_str()), KR_OK);
    // The target is relative, so it is resolved from the folder of the link, not from the working
    // directory.
    ASSERT_EQ(symlink("real.bmp", link.c_str()), 0);
    ASSERT_EQ(KrBitmapSaveBmp(second.get(), link.c_str()), KR_OK);
    // Replacing the link itself would turn it into an ordinary file and leave real.bmp with the
    // first picture; this check and the load below rule out both.
    EXPECT_TRUE(fs::is_symlink(link));
    ASSERT_EQ(KrBitmapLoadBmp(loaded.get(), real.c_str()), KR_OK);
    EXPECT_TRUE(krtest::samePixels(loaded.get(), second.get()));
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"link.bmp", "real.bmp"}));
}

// A picture its owner made read-only is not replaced: saving over it is refused, as writing it
// in place would be. Run as root, the save is made as an ordinary user, whom the bits bind.
TEST_F(BmpFile, ReadOnlyPictureIsNotReplaced) {
    Bitmap first, second, loaded;
    krtest::makeRandom(first.get(), 6, 4, 24, KR_ROWS_BOTTOM_UP, 9);
    krtest::makeRandom(second.get(), 5, 5, 8, KR_ROWS_BOTTOM_UP, 10);
    std::string file = path("locked.bmp");
    ASSERT_EQ(KrBitmapSaveBmp(first.get(), file.c_str()), KR_OK);
    // Read-only for everyone, owner included. Replacing a file by renaming needs only a writable
    // folder, so the save has to look at the mode of the file itself.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the folder itself stays writable
    // Remembered up front, because geteuid() gives a different answer once the effective user is
    // switched.
    const bool root = geteuid() == 0;
    if (root) {
        // Changes the effective user only, which is what allows the switch back to 0 after the
        // save.
        ASSERT_EQ(seteuid(65534), 0);
    }
    // The result is kept and checked only after root is restored, so a failed check cannot leave
    // later tests running as the other user.
    const int32_t result = KrBitmapSaveBmp(second.get(), file.c_str());
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(result, KR_FILE_OPEN);
    ASSERT_EQ(KrBitmapLoadBmp(loaded.get(), file.c_str()), KR_OK);
    EXPECT_TRUE(krtest::samePixels(loaded.get(), first.get()));
    // The refused save must not leave a temporary file either, though the folder would allow one.
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"locked.bmp"});
}

}  // namespace
