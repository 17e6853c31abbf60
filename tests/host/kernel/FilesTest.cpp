// Files: CreateFileA's dispositions, sharing and errors; reads, writes, the file pointer past
// 4 GB, sizes, truncation, deletion, renaming and attributes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ScratchFolder.h"

namespace {

constexpr DWORD kFileAttributeDirectory = 0x10;
// Lets other handles read, write, delete and rename. Tests use it where sharing must not be the
// cause of a refusal.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes through the standard library, so that a fault in the calls under test cannot hide itself
// in the setup. The temporary stream is closed at the end of the statement, which puts the
// contents in the file before the next line runs. An existing file is replaced.
void putFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// Reads the file without the calls under test and keeps zero bytes. A missing file gives an empty
// string just as an empty file does, so tests that care about the difference ask exists().
std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat does not follow a symbolic link, so the name itself is what counts. Any failure is taken
// as absent.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Counts the entries of /proc/self/fd. The number includes ".", ".." and the descriptor opendir
// uses, so only the difference between two calls means anything.
int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// Fills in the arguments the tests seldom vary: no security attributes, normal file attributes, no
// template. The caller owns the returned handle, and most tests pass it straight to Handle.
HANDLE openFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Closes the handle when the test leaves the scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        // A failed open leaves nothing to close. Skipping the call also keeps the last error as
        // the failed open left it.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // Two copies would close the same handle twice. Tests therefore build a Handle in place from
    // the raw value.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
    // Allows a Handle to be passed directly to the file calls; ownership stays with the object.
    operator HANDLE() const { return h; }
};

// GoogleTest makes a new fixture object for each test, so each test starts with its own scratch
// folder. A fatal failure in SetUp keeps the test body from running.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    ScratchFolder folder;
};

// ---- CreateFileA --------------------------------------------------------------------------------

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsDocumented) {
    // Five dispositions, each with and without an existing file, make ten rows. The last error
    // counts even on success: CREATE_ALWAYS and OPEN_ALWAYS use it to tell whether the file was
    // there, ERROR_ALREADY_EXISTS if so and ERROR_SUCCESS if not.
    struct Case {
        DWORD disposition;
        bool existsBefore;
        bool succeeds;
        DWORD error;                // the last error after the call; ~0u: not looked at
        const char* contentsAfter;  // null: no file afterwards
    } cases[] = {
        {CREATE_NEW, false, true, ~0u, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ~0u, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ~0u, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "disposition " << c.disposition << " existing " << c.existsBefore);
        // A new name per row, so no row finds a file left by an earlier one.
        const std::string path = folder / ("f" + std::to_string(n++));
        if (c.existsBefore) putFile(path, "old");
        // A stale value that no row expects: the rows with ERROR_SUCCESS pass only if the call
        // really clears the last error.
        SetLastError(0xDEAD);
        // Share mode 0 shuts out other handles from CreateFileA, yet fileContents below reads the
        // file while h is open, since a plain stream takes no part in the sharing rules.
        Handle h(openFile(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
        EXPECT_EQ(h.valid(), c.succeeds);
        if (c.error != ~0u) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        if (c.contentsAfter) {
            EXPECT_EQ(fileContents(path), c.contentsAfter);
        } else {
            // A refused open must not leave an empty file behind.
            EXPECT_FALSE(exists(path));
        }
    }
}

TEST_F(FilesTest, OpenErrors) {
    putFile(folder / "file", "x");
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
    putFile(folder / "readonly", "keep");
    ASSERT_EQ(chmod((folder / "readonly").c_str(), 0444), 0);
    // The rows separate a missing last part (ERROR_FILE_NOT_FOUND) from a missing or unusable
    // parent (ERROR_PATH_NOT_FOUND); a plain file used as a folder, as in "file/x", counts as the
    // second. TRUNCATE_EXISTING is refused without write access, and the dispositions 0 and 6 lie
    // just outside the valid 1 to 5.
    struct Case {
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {folder / "missing/x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {folder / "missing/x", GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {folder / "missing/x", GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {folder / "file/x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {folder / "nothing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {folder / "sub", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {folder / "sub", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {folder / "readonly", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {folder / "readonly", GENERIC_READ, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {folder / "file", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        {folder / "file", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {folder / "file", GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
        {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " disposition " + std::to_string(c.disposition));
        // Cleared so that the code checked afterwards must come from this open.
        SetLastError(0);
        Handle h(openFile(c.path, c.access, FILE_SHARE_READ, c.disposition));
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // CREATE_ALWAYS on "readonly" and TRUNCATE_EXISTING on "file" would have emptied them; the
    // contents show that the refusal came before any data was touched.
    EXPECT_EQ(fileContents(folder / "readonly"), "keep");
    EXPECT_EQ(fileContents(folder / "file"), "x");
    // Opening the same file for reading works, so the refusals above were about write access.
    Handle reader(openFile(folder / "readonly", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_TRUE(reader.valid());

    SetLastError(0);
    // A null name is an argument error, not a path that cannot be found.
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // 0x80 is outside the three share flags, which together make 7. The temporary Handle is gone
    // before GetLastError runs, but being invalid it closes nothing and leaves the code alone.
    EXPECT_FALSE(Handle(openFile(folder / "file", GENERIC_READ, 0x80, OPEN_EXISTING)).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesTest, NewFilesGetTheUsualPermissions) {
    // The mask belongs to the whole process. With 027, a normal file's 0666 becomes 0640 and a
    // read-only file's 0444 becomes 0440.
    const mode_t saved = umask(027);
    Handle h(openFile(folder / "made", GENERIC_WRITE, 0, CREATE_NEW));
    Handle ro(CreateFileA((folder / "ro").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_READONLY, nullptr));
    // Restored before the first ASSERT, because a failed one returns from the test and would leave
    // the changed mask to later tests.
    umask(saved);
    ASSERT_TRUE(h.valid());
    ASSERT_TRUE(ro.valid());
    struct stat st;
    ASSERT_EQ(stat((folder / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A file created read-only still takes writes through the handle that made it.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(ro, "abc", 3, &written, nullptr));
    ASSERT_EQ(stat((folder / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0440u);
    // READONLY stands alone here: FILE_ATTRIBUTE_NORMAL is reported only when no other attribute
    // applies.
    EXPECT_EQ(GetFileAttributesA((folder / "ro").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

TEST_F(FilesTest, BackslashIsAnOrdinaryCharacter) {
    // The name has three characters: a, a backslash and b. Taken as a separator, the backslash
    // would point into a folder "a" that does not exist, and the open would fail.
    Handle h(openFile(folder / "a\\b", GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(h.valid());
    EXPECT_TRUE(exists(folder / "a\\b"));
    EXPECT_FALSE(exists(folder / "a"));
}

// ---- sharing ------------------------------------------------------------------------------------

TEST_F(FilesTest, SharingBetweenHandles) {
    // Sharing is checked in both directions: each handle's access must be allowed by the other's
    // share mode. In the row {R, 0, R, kShareAll} both only read, yet the second open fails
    // because the first shares nothing.
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false},  // the first does not share writing
        {R, SR | SW, W, SR | SW, true},
        {W, SR, R, SR, false},  // the second does not share the first's writing
        {W, SR | SW, R, SR | SW, true},
        {R, 0, R, kShareAll, false},
        {R | W, kShareAll, R | W, kShareAll, true},
        {0, 0, R | W, 0, true},  // a handle with no access takes no part
        {R | W, 0, 0, 0, true},
    };
    // One file serves all rows. Both handles are closed at the end of each round, so no sharing
    // state reaches the next row.
    putFile(folder / "shared", "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare
                                          << " then " << c.secondAccess << "/" << c.secondShare);
        Handle first(openFile(folder / "shared", c.firstAccess, c.firstShare, OPEN_EXISTING));
        ASSERT_TRUE(first.valid());
        // Cleared after the first open, so the violation can only have been set by the second.
        SetLastError(0);
        Handle second(openFile(folder / "shared", c.secondAccess, c.secondShare, OPEN_EXISTING));
        EXPECT_EQ(second.valid(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
}

// Both dispositions empty a file when they succeed. The sharing check therefore has to come before
// the truncation; opening with truncation first and checking afterwards would already have lost
// the data.
TEST_F(FilesTest, RefusedTruncationKeepsTheData) {
    putFile(folder / "precious", "precious data");
    Handle reader(openFile(folder / "precious", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid());
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        SetLastError(0);
        Handle h(openFile(folder / "precious", GENERIC_WRITE, kShareAll, disposition));
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(fileContents(folder / "precious"), "precious data");
}

TEST_F(FilesTest, DeleteAndRenameNeedShareDelete) {
    putFile(folder / "a", "a");
    putFile(folder / "b", "b");
    {
        // Both handles share reading but not FILE_SHARE_DELETE, and that flag governs renaming as
        // well as deleting.
        Handle h(openFile(folder / "a", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        Handle target(openFile(folder / "b", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA((folder / "a").c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        SetLastError(0);
        EXPECT_FALSE(MoveFileExA((folder / "a").c_str(), (folder / "c").c_str(), 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // A third file that nobody has open, so the refusal of the next move can only come from
        // its target.
        putFile(folder / "c", "c");
        SetLastError(0);
        // Replacing a file removes the old one, so the open target "b" needs FILE_SHARE_DELETE
        // just as a deleted file would.
        EXPECT_FALSE(
            MoveFileExA((folder / "c").c_str(), (folder / "b").c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(exists(folder / "a"));
        EXPECT_EQ(fileContents(folder / "b"), "b");
    }
    {
        Handle h(openFile(folder / "a", GENERIC_READ, kShareAll, OPEN_EXISTING));
        // The handle was opened under the name "a" and stays open through both calls, so its
        // sharing has to follow the file to the new name for the delete to be allowed.
        EXPECT_TRUE(MoveFileExA((folder / "a").c_str(), (folder / "moved").c_str(), 0));
        EXPECT_TRUE(DeleteFileA((folder / "moved").c_str()));
    }
    // Looked at after the block, since a deleted file's name may last until its final handle is
    // closed.
    EXPECT_FALSE(exists(folder / "moved"));
}

TEST_F(FilesTest, CloseHandleReleasesDescriptorAndSharing) {
    putFile(folder / "f", "x");
    const int before = openDescriptorCount();
    // A raw handle instead of a Handle, because the test closes it itself and then uses the stale
    // value; a destructor would close it a second time.
    HANDLE h = openFile(folder / "f", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // One open file costs exactly one descriptor, and closing it has to give that one back.
    EXPECT_EQ(openDescriptorCount(), before + 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(openDescriptorCount(), before);
    // The first handle shared nothing, so this open succeeds only if closing also removed its
    // sharing record.
    Handle again(openFile(folder / "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    EXPECT_TRUE(again.valid());

    DWORD read = 0;
    char buffer[4];
    SetLastError(0);
    // The closed value must be refused even while the same file is open again, so the new handle
    // must not have been given the old value.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- reading and writing ------------------------------------------------------------------------

TEST_F(FilesTest, WriteSeekReadRoundTrip) {
    Handle h(openFile(folder / "rt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(h.valid());
    std::string data(200000, '\0');
    // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so data read
    // from a slightly wrong offset does not match. Byte 1000, for example, is 7003 mod 256 = 91
    // and byte 1001 is 98.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(GetFileSize(h, nullptr), data.size());

    EXPECT_EQ(SetFilePointer(h, 1000, nullptr, FILE_BEGIN), 1000u);
    std::string back(500, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, back.data(), 500, &read, nullptr));
    EXPECT_EQ(read, 500u);
    EXPECT_EQ(back, data.substr(1000, 500));
    // A move of 0 from the current position only asks where the pointer is: 1000 plus the 500
    // bytes read gives 1500.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 1500u);

    // Asking for more than is left reads the rest; at the end, success with nothing.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_END), data.size() - 100);
    // The pointer stands at 199900, so 100 bytes are left for a request of 1000.
    back.assign(1000, '\0');
    ASSERT_TRUE(ReadFile(h, back.data(), 1000, &read, nullptr));
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(back.substr(0, 100), data.substr(data.size() - 100));
    // Starts at 99, so the call has to write the 0 itself. The end of the file is told by success
    // with a count of 0, not by an error.
    read = 99;
    EXPECT_TRUE(ReadFile(h, back.data(), 1000, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));
}

TEST_F(FilesTest, ReadWriteArgumentErrors) {
    putFile(folder / "f", "hello");
    // Two handles on one file, one that can only read and one that can only write, both sharing
    // everything, so that access errors can be caused without a sharing violation.
    Handle reader(openFile(folder / "f", GENERIC_READ, kShareAll, OPEN_EXISTING));
    Handle writer(openFile(folder / "f", GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid());
    ASSERT_TRUE(writer.valid());
    char buffer[8];
    DWORD count = 0;
    // A value that belongs to no open handle; it has to be refused with ERROR_INVALID_HANDLE.
    HANDLE bad = reinterpret_cast<HANDLE>(uintptr_t{0x7770});
    struct Case {
        const char* name;
        // Holds the call back until the loop has cleared the last error. Made while the table was
        // being built, the calls would overwrite each other's codes.
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"read without count", [&] { return ReadFile(reader, buffer, 1, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"write without count", [&] { return WriteFile(writer, "x", 1, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"read from a write handle", [&] { return ReadFile(writer, buffer, 1, &count, nullptr); },
         ERROR_ACCESS_DENIED},
        {"write to a read handle", [&] { return WriteFile(reader, "x", 1, &count, nullptr); },
         ERROR_ACCESS_DENIED},
        {"read into null", [&] { return ReadFile(reader, nullptr, 4, &count, nullptr); },
         ERROR_NOACCESS},
        {"write from null", [&] { return WriteFile(writer, nullptr, 4, &count, nullptr); },
         ERROR_NOACCESS},
        {"read a bad handle", [&] { return ReadFile(bad, buffer, 1, &count, nullptr); },
         ERROR_INVALID_HANDLE},
        {"write INVALID_HANDLE_VALUE",
         [&] { return WriteFile(INVALID_HANDLE_VALUE, "x", 1, &count, nullptr); },
         ERROR_INVALID_HANDLE},
        {"end of a read handle", [&] { return SetEndOfFile(reader); }, ERROR_ACCESS_DENIED},
        {"flush a read handle", [&] { return FlushFileBuffers(reader); }, ERROR_ACCESS_DENIED},
        {"flush a bad handle", [&] { return FlushFileBuffers(bad); }, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // None of the refused calls may change the file. SetEndOfFile through the reader, which stands
    // at position 0, would have emptied it.
    EXPECT_EQ(fileContents(folder / "f"), "hello");

    // Zero-byte transfers succeed and move nothing.
    EXPECT_TRUE(ReadFile(reader, nullptr, 0, &count, nullptr));
    // A null buffer is accepted for a length of 0, while the same pointer with 4 bytes gave
    // ERROR_NOACCESS in the table.
    EXPECT_TRUE(WriteFile(writer, nullptr, 0, &count, nullptr));
    EXPECT_EQ(count, 0u);
}

TEST_F(FilesTest, FullDiskGivesDiskFull) {
    // Only a machine without the device skips; the library failing to open it is a failure.
    if (std::FILE* probe = std::fopen("/dev/full", "wb"))
        std::fclose(probe);
    else
        GTEST_SKIP() << "no writable /dev/full";
    // On Linux this device opens normally and fails writes with "no space left", which gives the
    // error without filling a real disk.
    Handle h(openFile("/dev/full", GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    ASSERT_TRUE(h.valid()) << "error " << GetLastError();
    char block[4096] = {};
    // Starts at 99, so a failed write has to reset the count to 0 itself.
    DWORD written = 99;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, block, sizeof block, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
}

// ---- the file pointer ---------------------------------------------------------------------------

TEST_F(FilesTest, SetFilePointerMovesAndRefuses) {
    putFile(folder / "f", std::string(100, 'x'));
    Handle h(openFile(folder / "f", GENERIC_READ, 0, OPEN_EXISTING));
    ASSERT_TRUE(h.valid());
    // The rows share one handle and build on each other: 10, then 10 - 5 = 5, then the end at 100,
    // then 100 + 50 = 150. From there -151 would lead to -1 and is refused, and the pointer stays
    // at 150 for the remaining rows. Their order therefore matters.
    struct Case {
        LONG distance;
        DWORD method;
        DWORD result;
        DWORD error;  // when the move is refused
        DWORD positionAfter;
    } cases[] = {
        {10, FILE_BEGIN, 10, 0, 10},
        {-5, FILE_CURRENT, 5, 0, 5},
        {0, FILE_END, 100, 0, 100},
        {50, FILE_END, 150, 0, 150},  // past the end is allowed
        {-151, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 150},
        {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 150},
        {0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.distance << " from " << c.method);
        SetLastError(0);
        EXPECT_EQ(SetFilePointer(h, c.distance, nullptr, c.method), c.result);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // Reads the position back with a move of 0, which shows that a refused move left the
        // pointer alone. It has to follow the check of the last error, which this call may change.
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), c.positionAfter);
    }
    // Without a high part the new position must fit in 32 bits.
    LONG high = 0;
    ASSERT_EQ(SetFilePointer(h, 0x7FFFFFFF, &high, FILE_BEGIN), 0x7FFFFFFFu);
    SetLastError(0);
    // Twice 0x7FFFFFFF is 0xFFFFFFFE, which still fits. Another step would give 0x17FFFFFFD, more
    // than 32 bits, so the next call is refused and the pointer stays.
    EXPECT_EQ(SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), 0xFFFFFFFEu);
    EXPECT_EQ(SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0xFFFFFFFEu);
    // A low part that equals the failure value is told apart by NO_ERROR.
    SetLastError(12345);
    // 0xFFFFFFFE + 1 is 0xFFFFFFFF, a valid position with the same value as
    // INVALID_SET_FILE_POINTER. The call has to replace the stale 12345 with NO_ERROR, or a caller
    // would take the move for a failure.
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));

    SetLastError(0);
    EXPECT_EQ(SetFilePointer(INVALID_HANDLE_VALUE, 0, nullptr, FILE_BEGIN),
              INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    LARGE_INTEGER to, now;
    to.QuadPart = -1;
    SetLastError(0);
    // The Ex form reports success separately from the position, so it has no such double meaning.
    // A position before the start is refused here too.
    EXPECT_FALSE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
}

TEST_F(FilesTest, SparseFilePast4GB) {
    // Whether this file system holds such a file is asked of the standard library, so that the
    // library's own write failing there fails the test instead of skipping it.
    {
        const std::string probePath = folder / "probe";
        std::ofstream probe(probePath, std::ios::binary);
        probe.seekp(std::streamoff{0x100000010ll});
        probe.write("tail", 4);
        // Closing writes out what the stream still buffers, so good() below also covers a failure
        // that shows only at that point.
        probe.close();
        const bool held = probe.good();
        std::remove(probePath.c_str());
        if (!held) GTEST_SKIP() << "the file system refuses a 4 GB sparse file";
    }
    Handle h(openFile(folder / "big", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(h.valid());
    // 4 GB + 0x10 through the high part.
    LONG high = 1;
    SetLastError(0);
    // The high part counts units of 4 GB: 1 * 0x100000000 + 0x10. It is read as input and then
    // overwritten with the high half of the new position.
    ASSERT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "tail", 4, &written, nullptr)) << "error " << GetLastError();
    EXPECT_EQ(written, 4u);

    DWORD sizeHigh = 0;
    // The four bytes written at 0x100000010 end at 0x100000014, returned as 0x14 with a high half
    // of 1.
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x14u);
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0x100000014ll);

    // Back 4 bytes from the end with a negative 64-bit distance given as two halves.
    high = -1;
    // The halves -1 and -4 together are the 64-bit value -4, and 0x100000014 - 4 = 0x100000010.
    // With a high half of 0, the low half would be read as a large positive distance.
    EXPECT_EQ(SetFilePointer(h, -4, &high, FILE_END), 0x10u);
    EXPECT_EQ(high, 1);
    char back[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, back, 8, &read, nullptr));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(back, 4), "tail");

    // The hole reads as zeros.
    LARGE_INTEGER to, now;
    to.QuadPart = 0xFFFFFFF0ll;
    ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 0xFFFFFFF0ll);
    char hole[16];
    // Filled with ones first, so the zeros found afterwards must have been delivered by the read.
    std::memset(hole, 1, sizeof hole);
    ASSERT_TRUE(ReadFile(h, hole, 16, &read, nullptr));
    EXPECT_EQ(read, 16u);
    EXPECT_EQ(std::string(hole, 16), std::string(16, '\0'));
    to.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_CURRENT));
    // The 16 bytes from 0xFFFFFFF0 end exactly at 4 GB, the first position that no longer fits in
    // 32 bits.
    EXPECT_EQ(now.QuadPart, 0x100000000ll);

    // Truncating at a position past 4 GB.
    to.QuadPart = 0x100000002ll;
    // The new position is optional, so null is passed. The cut at 0x100000002 lies before the data
    // at 0x100000010 and removes it.
    ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0x100000002ll);
}

// SetEndOfFile works at the file pointer, so each size change takes two steps: move, then set. The
// same call shortens a file when the pointer is inside it and lengthens it when the pointer is
// beyond the end.
TEST_F(FilesTest, SetEndOfFileCutsAndExtends) {
    putFile(folder / "f", "0123456789");
    Handle h(openFile(folder / "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    ASSERT_TRUE(h.valid());
    ASSERT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    EXPECT_EQ(fileContents(folder / "f"), "0123");
    // Moving past the end is allowed and does not change the size; the file grows from 4 to 8
    // bytes only with the next call.
    ASSERT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
    ASSERT_TRUE(SetEndOfFile(h));
    // The explicit length 8 is needed because a string built from the literal alone would stop at
    // the first zero byte.
    EXPECT_EQ(fileContents(folder / "f"), std::string("0123\0\0\0\0", 8));
    SetLastError(0);
    EXPECT_FALSE(GetFileSizeEx(h, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // INVALID_FILE_SIZE is also a possible low half of a real size, so the last error is checked
    // with it.
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- names --------------------------------------------------------------------------------------

TEST_F(FilesTest, DeleteFile) {
    putFile(folder / "f", "x");
    EXPECT_TRUE(DeleteFileA((folder / "f").c_str()));
    EXPECT_FALSE(exists(folder / "f"));
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
    putFile(folder / "readonly", "x");
    ASSERT_EQ(chmod((folder / "readonly").c_str(), 0444), 0);
    // The first row deletes the file already removed above. A folder is refused because
    // DeleteFileA removes files only. The read-only row needs a check by the library itself, since
    // POSIX unlink looks at the folder's permissions and not at the file's.
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {folder / "f", ERROR_FILE_NOT_FOUND},
        {folder / "missing/f", ERROR_PATH_NOT_FOUND},
        {folder / "sub", ERROR_ACCESS_DENIED},
        {folder / "readonly", ERROR_ACCESS_DENIED},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(c.path.c_str())) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The refused delete must have left the read-only file in place.
    EXPECT_TRUE(exists(folder / "readonly"));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesTest, MoveFile) {
    putFile(folder / "a", "A");
    putFile(folder / "b", "B");
    SetLastError(0);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is an error, whereas POSIX rename would
    // silently replace it. Both files must come through unchanged.
    EXPECT_FALSE(MoveFileExA((folder / "a").c_str(), (folder / "b").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(fileContents(folder / "a"), "A");
    EXPECT_EQ(fileContents(folder / "b"), "B");

    EXPECT_TRUE(
        MoveFileExA((folder / "a").c_str(), (folder / "b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(exists(folder / "a"));
    // The target now holds the source's contents, so it was replaced and not merely left in place.
    EXPECT_EQ(fileContents(folder / "b"), "A");
    EXPECT_TRUE(MoveFileExA((folder / "b").c_str(), (folder / "c").c_str(), 0));
    EXPECT_EQ(fileContents(folder / "c"), "A");

    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
    // All the moves here must fail, three of them with "c" as a source that does exist, so that
    // the error comes from the target or the flags. Even with the replace flag a folder is not
    // replaced by a file.
    struct Case {
        std::string from, to;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {folder / "missing", folder / "x", 0, ERROR_FILE_NOT_FOUND},
        {folder / "c", folder / "nowhere/x", 0, ERROR_PATH_NOT_FOUND},
        {folder / "c", folder / "sub", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {folder / "c", folder / "x", 0x100, ERROR_INVALID_PARAMETER},
        {folder / "c", "", 0, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        SetLastError(0);
        EXPECT_FALSE(MoveFileExA(c.from.c_str(), c.to.c_str(), c.flags));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The source still has its contents after all the refused moves.
    EXPECT_EQ(fileContents(folder / "c"), "A");
}

TEST_F(FilesTest, FileAttributes) {
    putFile(folder / "f", "x");
    EXPECT_EQ(GetFileAttributesA((folder / "f").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    // Compared for equality, so a folder must report the directory attribute and no other.
    EXPECT_EQ(GetFileAttributesA(folder.path().c_str()), kFileAttributeDirectory);
    // Taking away the write permission bits is what makes the file read-only in the Windows sense;
    // there is no separate attribute to set.
    ASSERT_EQ(chmod((folder / "f").c_str(), 0444), 0);
    EXPECT_EQ(GetFileAttributesA((folder / "f").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // Again a missing name is kept apart from a missing parent, and "f/deeper" uses a plain file
    // as the parent.
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {folder / "none", ERROR_FILE_NOT_FOUND},
        {folder / "none/deeper", ERROR_PATH_NOT_FOUND},
        {folder / "f/deeper", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // Failure is told by a special return value in place of the attribute bits, with the
        // reason in the last error.
        EXPECT_EQ(GetFileAttributesA(c.path.c_str()), INVALID_FILE_ATTRIBUTES) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

}  // namespace
