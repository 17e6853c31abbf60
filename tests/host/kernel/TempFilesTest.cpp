// The temporary folder and unique temporary file names.
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"

namespace {

// Sets or clears TMPDIR for one test and puts the old value back afterwards.
class TmpdirOverride {
  public:
    // Copies the old value before changing the variable, because setenv or unsetenv may invalidate
    // the pointer that getenv returned. A null value unsets TMPDIR, while an empty string sets it
    // to empty; the tests treat these as separate cases.
    explicit TmpdirOverride(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    // Runs even when a failed ASSERT leaves the test early, so later tests see the original
    // environment.
    ~TmpdirOverride() {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

  private:
    // Holds no value when TMPDIR was unset, which differs from having been set to an empty string.
    std::optional<std::string> saved_;
};

// On success GetTempPathA returns the length without the terminator, which is less than the buffer
// size. A larger result is the size needed, so the buffer holds no usable path; that case and 0
// both become an empty string.
std::string tempPath() {
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
// gives 0, so a missing file also fails a comparison with 0600.
mode_t permissionsOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(TempPath, FollowsTmpdirWithATrailingSlash) {
    struct Case {
        const char* tmpdir;  // null: unset
        const char* expected;
    } cases[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"/var/scratch", "/var/scratch/"},
        {"/var/scratch/", "/var/scratch/"},
        {"relative/dir", "relative/dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        // Lives for one pass of the loop, so each case starts from the original TMPDIR.
        TmpdirOverride tmpdir(c.tmpdir);
        EXPECT_EQ(tempPath(), c.expected);
    }
}

TEST(TempPath, SmallBufferGetsTheSizeNeeded) {
    TmpdirOverride tmpdir("/var/scratch");
    const DWORD length = 13;  // "/var/scratch/"
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // The path has 13 characters and needs 14 bytes with its terminator. Sizes 0 and 13 are too
    // small and return 14, leaving the buffer untouched; size 14 succeeds and returns 13. A caller
    // can therefore tell success by a result smaller than the size it passed.
    EXPECT_EQ(GetTempPathA(0, nullptr), length + 1);
    EXPECT_EQ(GetTempPathA(length, buffer), length + 1);  // no room for the terminator
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetTempPathA(length + 1, buffer), length);
    EXPECT_STREQ(buffer, "/var/scratch/");
}

TEST(TempFileName, GivenNumberFormsTheNameOnly) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    char name[MAX_PATH];
    struct Case {
        std::string path;
        const char* prefix;
        UINT unique;
        std::string expected;
    } cases[] = {
        {folder.path(), "abc", 0x1A2B, folder / "abc1A2B.tmp"},
        {folder.path() + "/", "abcdef", 0x1, folder / "abc1.tmp"},
        {folder.path(), "", 0xDEADBEEF, folder / "DEADBEEF.tmp"},
        {folder.path(), nullptr, 0x10, folder / "10.tmp"},
        {folder.path(), "\xC3\xA9t\xC3\xA9s", 0x2,
         folder / "\xC3\xA9t\xC3\xA9"
                  "2.tmp"},
        {"/no/such/folder", "x", 0x5, "/no/such/folder/x5.tmp"},
    };
    // A nonzero number is returned as given and no file is made, which is why the missing folder
    // in the last row is accepted. The number is written in upper-case hex without padding, and
    // the prefix is cut to three characters, not bytes: the accented one keeps five bytes and
    // loses only its final "s".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(GetTempFileNameA(c.path.c_str(), c.prefix, c.unique, name), c.unique);
        EXPECT_EQ(name, c.expected);
        EXPECT_FALSE(exists(name));
    }
}

TEST(TempFileName, ZeroMakesAnOwnerOnlyFile) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    // Owner read and write, nothing for others, whatever the umask takes away or leaves.
    const mode_t saved = umask(0277);
    char name[MAX_PATH];
    UINT number = GetTempFileNameA(folder.path().c_str(), "krv", 0, name);
    // The umask belongs to the whole process, so it is restored before the first assertion that
    // could leave the test. Under 0277, a file merely created with mode 0600 would end up as 0400,
    // so the 0600 expected below needs the mode to be set regardless of the umask.
    umask(saved);
    ASSERT_NE(number, 0u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "/krv%X.tmp", number);
    EXPECT_EQ(name, folder.path() + expected);
    EXPECT_GE(number, 0x10000000u);  // always eight hex digits
    EXPECT_EQ(permissionsOf(name), 0600u);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(TempFileName, SixteenThreadsGetDistinctFiles) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    constexpr int kThreads = 16;
    constexpr int kEach = 50;
    struct Made {
        std::string name;
        UINT number;
    };
    // Sized before the threads start, so the outer vector never reallocates. Each thread appends
    // only to its own list, which needs no lock, and the lists are read after all joins.
    std::vector<std::vector<Made>> made(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();  // start together
            for (int i = 0; i < kEach; ++i) {
                // Zeroed so that a failed call records an empty name rather than indeterminate
                // bytes.
                char name[MAX_PATH] = {};
                UINT number = GetTempFileNameA(folder.path().c_str(), "mt", 0, name);
                made[t].push_back({name, number});
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Sets collapse duplicates, so 16 threads with 50 files each must leave exactly 800 names and
    // 800 numbers.
    std::set<std::string> names;
    std::set<UINT> numbers;
    for (const auto& list : made) {
        for (const Made& m : list) {
            EXPECT_NE(m.number, 0u);
            names.insert(m.name);
            numbers.insert(m.number);
            EXPECT_EQ(permissionsOf(m.name), 0600u) << m.name;
        }
    }
    EXPECT_EQ(names.size(), size_t{kThreads * kEach});
    EXPECT_EQ(numbers.size(), size_t{kThreads * kEach});
}

TEST(TempFileName, Failures) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    char name[MAX_PATH];
    // This folder has 251 characters. The separator, "abc", eight digits and ".tmp" add 16, giving
    // 267, over the limit of 259. It is not expected to exist either, so the made-number row also
    // requires the length check to come before the folder check.
    const std::string longFolder = "/" + std::string(250, 'd');
    struct Case {
        const char* what;
        const char* path;
        const char* prefix;
        UINT unique;
        char* out;
        DWORD error;
    } cases[] = {
        {"null folder", nullptr, "x", 0, name, ERROR_INVALID_PARAMETER},
        {"null output", folder.path().c_str(), "x", 0, nullptr, ERROR_INVALID_PARAMETER},
        {"missing folder", "/no/such/folder", "x", 0, name, ERROR_PATH_NOT_FOUND},
        {"too long, given number", longFolder.c_str(), "abc", 0x12345678, name,
         ERROR_FILENAME_EXCED_RANGE},
        {"too long, made number", longFolder.c_str(), "abc", 0, name, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetTempFileNameA(c.path, c.prefix, c.unique, c.out), 0u) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The longest folder that still fits: 259 characters with "abc", eight digits and ".tmp".
    const std::string fits =
        folder.path() + "/" + std::string(259 - 16 - folder.path().size() - 1, 'f');
    // The folder part has 243 characters and the name adds 16, so the 259 characters plus a
    // terminator exactly fill MAX_PATH. The folder need not exist, because a given number creates
    // nothing. One more character, below, tips it over.
    EXPECT_EQ(GetTempFileNameA(fits.c_str(), "abc", 0x10000000, name), 0x10000000u);
    EXPECT_EQ(std::strlen(name), 259u);
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA((fits + "g").c_str(), "abc", 0x10000000, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
