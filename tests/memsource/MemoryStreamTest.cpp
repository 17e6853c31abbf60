// The byte streams under the memory source: positions, reads clipped at the end, the private
// copy, the simulated arrival rate on the manual clock, and the stream over a mapped file.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ManualClock.h"
#include "TestStreams.h"
#include "memsource/MappedFileStream.h"
#include "memsource/MemoryStream.h"

namespace {

using kmm::MappedFileStream;
using kmm::MemoryStream;
using memtest::holdsPattern;
using memtest::patternBytes;

// Returning a value rules out ASSERT_ here, so a failed create is only recorded and the result may
// be null; that is why the callers check it before use.
std::shared_ptr<MemoryStream> streamOver(const std::vector<BYTE>& bytes,
                                         DWORD rate = MemoryStream::kUnpaced) {
    std::shared_ptr<MemoryStream> stream;
    EXPECT_EQ(
        MemoryStream::create(bytes.data(), static_cast<LONGLONG>(bytes.size()), rate, &stream),
        S_OK);
    return stream;
}

TEST(MemoryStreamTest, CreateRefusesBadInput) {
    const BYTE bytes[4] = {1, 2, 3, 4};
    std::shared_ptr<MemoryStream> stream;
    struct Case {
        const void* bytes;
        LONGLONG size;
        HRESULT expected;
    } cases[] = {
        {bytes, 0, E_INVALIDARG},
        {bytes, -1, E_INVALIDARG},
        {bytes, -4294967296LL, E_INVALIDARG},
        {nullptr, 4, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(MemoryStream::create(c.bytes, c.size, MemoryStream::kUnpaced, &stream),
                  c.expected);
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(MemoryStream::create(bytes, 4, MemoryStream::kUnpaced, nullptr), E_POINTER);
}

TEST(MemoryStreamTest, PositionsInsideTheDataAreTakenAndOthersLeaveThePosition) {
    auto stream = streamOver(patternBytes(1000));
    ASSERT_NE(stream, nullptr);
    // The end itself, 1000, is a valid position although no byte lies there; 1001 is the first one
    // refused. 0x100000000 has all its low 32 bits clear, so a position cut to 32 bits would pass
    // for 0 and be taken.
    struct Case {
        LONGLONG position;
        int expected;
    } cases[] = {{0, 0},
                 {999, 0},
                 {1000, 0},
                 {1001, 1},
                 {-1, 1},
                 {0x100000000LL, 1},
                 {0x7FFFFFFFFFFFFFFFLL, 1},
                 {-0x7FFFFFFFFFFFFFFFLL - 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // Starting each case from 500 makes a refused move visible: had the position changed, the
        // read below would not return the byte at 500.
        ASSERT_EQ(stream->setPosition(500), 0);
        EXPECT_EQ(stream->setPosition(c.position), c.expected);
        // A refused position leaves the stream where it was: the next read starts at 500.
        BYTE byte = 0;
        DWORD got = 0;
        ASSERT_EQ(stream->read(&byte, 1, FALSE, &got), S_OK);
        // For 1001 the move is refused and the byte at 500 is expected; for 1000 it is taken, and
        // the read succeeds with no bytes.
        const LONGLONG from = c.expected == 0 ? c.position : 500;
        if (from < 1000) {
            EXPECT_EQ(got, 1u);
            EXPECT_EQ(byte, memtest::byteAt(from));
        } else {
            EXPECT_EQ(got, 0u);
        }
    }
}

TEST(MemoryStreamTest, ReadsAreClippedAtTheEndAndMoveThePosition) {
    auto stream = streamOver(patternBytes(1000));
    ASSERT_NE(stream, nullptr);
    // The 0xEE filling shows how far a read wrote. The second read asks for far more than these
    // 2000 bytes, so only the clipping keeps it inside the buffer.
    std::vector<BYTE> buffer(2000, 0xEE);
    DWORD got = 0;
    ASSERT_EQ(stream->setPosition(100), 0);
    ASSERT_EQ(stream->read(buffer.data(), 300, TRUE, &got), S_OK);
    EXPECT_EQ(got, 300u);
    EXPECT_TRUE(holdsPattern(buffer.data(), 100, 300));
    // The next read goes on where this one ended, and stops at the end of the data.
    ASSERT_EQ(stream->read(buffer.data(), 0xFFFFFFFF, FALSE, &got), S_OK);
    EXPECT_EQ(got, 600u);
    EXPECT_TRUE(holdsPattern(buffer.data(), 400, 600));
    // The first read filled indexes 0 to 299 and the second 0 to 599, so index 600 must still hold
    // the filling.
    EXPECT_EQ(buffer[600], 0xEE);
    // Reading at the end is a success with a count of 0, not an error.
    ASSERT_EQ(stream->read(buffer.data(), 10, FALSE, &got), S_OK);
    EXPECT_EQ(got, 0u);

    LONGLONG available = -1;
    EXPECT_EQ(stream->size(&available), 1000);
    EXPECT_EQ(available, 1000);
    EXPECT_EQ(stream->alignment(), 1u);
}

TEST(MemoryStreamTest, TheStreamKeepsItsOwnCopyOfTheBytes) {
    auto bytes = patternBytes(64);
    auto stream = streamOver(bytes);
    ASSERT_NE(stream, nullptr);
    // Zeroing comes before the release because shrink_to_fit is only a request: if the memory
    // stays, a stream still pointing into it would read zeros instead of the pattern.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    BYTE buffer[64] = {};
    DWORD got = 0;
    ASSERT_EQ(stream->read(buffer, 64, FALSE, &got), S_OK);
    EXPECT_EQ(got, 64u);
    EXPECT_TRUE(holdsPattern(buffer, 0, 64));
}

// With 1000 bytes a millisecond, a read that ends at byte 500000 returns when 500 ms have
// passed since the stream was made, not earlier.
TEST(MemoryStreamTest, APacedReadWaitsUntilItsLastByteHasArrived) {
    // The manual clock has to be in place before the stream is made, since arrival is counted from
    // the moment of creation.
    ManualClockScope manual;
    auto stream = streamOver(patternBytes(600000), 1000);
    ASSERT_NE(stream, nullptr);
    const DWORD made = timeGetTime();
    std::vector<BYTE> buffer(500000);
    std::atomic<bool> done{false};
    std::atomic<DWORD> returnedAt{0};
    std::atomic<DWORD> reader{0};
    std::thread thread([&] {
        reader = GetCurrentThreadId();
        DWORD got = 0;
        stream->read(buffer.data(), 500000, FALSE, &got);
        returnedAt = timeGetTime();
        done = true;
    });
    // The reader stores its id before it starts reading, so once it is seen waiting the id is
    // there for the idle check below.
    ASSERT_TRUE(waitForTimedWaiters(1));
    // After 499 ms 499000 bytes have arrived, 1000 short of what the read needs.
    HostAdvanceClock(499);
    // Without waiting for the reader to settle, done could be false merely because the thread had
    // not run yet.
    ASSERT_TRUE(HostWaitForThreadIdle(reader, 5000));
    EXPECT_FALSE(done);
    HostAdvanceClock(1);
    thread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(returnedAt - made, 500u);
    EXPECT_TRUE(holdsPattern(buffer.data(), 0, 500000));
}

TEST(MemoryStreamTest, TheAvailableCountGrowsWithTheArrivalRate) {
    ManualClockScope manual;
    auto stream = streamOver(patternBytes(600000), 1000);
    ASSERT_NE(stream, nullptr);
    // The advances add up: the clock stands at 0, 1, 100, 599, 600 and 5600 ms. At 599 ms 599000
    // bytes are there; from 600 ms on the count stays at the full size. The total that size()
    // returns is 600000 throughout.
    struct Step {
        DWORD advance;
        LONGLONG available;
    } steps[] = {{0, 0}, {1, 1000}, {99, 100000}, {499, 599000}, {1, 600000}, {5000, 600000}};
    for (const Step& s : steps) {
        HostAdvanceClock(s.advance);
        LONGLONG available = -1;
        EXPECT_EQ(stream->size(&available), 600000);
        EXPECT_EQ(available, s.available) << "after " << s.advance;
    }
}

// A rate of 0 would never deliver a byte; such a stream is unpaced and reads at once.
TEST(MemoryStreamTest, ARateOfZeroIsUnpaced) {
    // Nothing advances this clock, so a read that waited for arrival would never return.
    ManualClockScope manual;
    auto stream = streamOver(patternBytes(1000), 0);
    ASSERT_NE(stream, nullptr);
    LONGLONG available = -1;
    stream->size(&available);
    EXPECT_EQ(available, 1000);
    BYTE buffer[1000];
    DWORD got = 0;
    ASSERT_EQ(stream->read(buffer, 1000, FALSE, &got), S_OK);
    EXPECT_EQ(got, 1000u);
}

TEST(MemoryStreamTest, ANullBufferIsRefusedWhenThereIsSomethingToCopy) {
    auto stream = streamOver(patternBytes(10));
    ASSERT_NE(stream, nullptr);
    DWORD got = 7;
    EXPECT_EQ(stream->read(nullptr, 5, FALSE, &got), E_POINTER);
    // At the end the clipped length is 0, so the same null buffer is accepted: the check depends
    // on the bytes left to copy, not on the bytes asked for.
    ASSERT_EQ(stream->setPosition(10), 0);
    EXPECT_EQ(stream->read(nullptr, 5, FALSE, &got), S_OK);
    EXPECT_EQ(got, 0u);
}

class MappedFileStreamTest : public ::testing::Test {
  protected:
    // The file may be gone already or never have been made; unlink then fails and the result is
    // ignored.
    void TearDown() override { unlink(path.c_str()); }
    // The stream's destructor flushes and closes the file, so it is complete when the function
    // returns.
    void writeFile(const std::vector<BYTE>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // The process id keeps test processes running side by side from sharing a file.
    std::string path = "/tmp/krvid10n-mapped-" + std::to_string(getpid());
};

TEST_F(MappedFileStreamTest, ReadsTheFilesBytes) {
    // 70000 is not a multiple of a 4096-byte page (17 pages are 69632), so the last mapped page
    // reaches past the file and the size must come from the file, not from the pages.
    writeFile(patternBytes(70000));
    std::shared_ptr<MappedFileStream> stream;
    ASSERT_EQ(MappedFileStream::open(path.c_str(), &stream), S_OK);
    // The file may go away; the mapping keeps its bytes.
    unlink(path.c_str());
    LONGLONG available = 0;
    EXPECT_EQ(stream->size(&available), 70000);
    EXPECT_EQ(available, 70000);
    std::vector<BYTE> buffer(70000);
    DWORD got = 0;
    ASSERT_EQ(stream->setPosition(65000), 0);
    ASSERT_EQ(stream->read(buffer.data(), 10000, FALSE, &got), S_OK);
    EXPECT_EQ(got, 5000u);
    EXPECT_TRUE(holdsPattern(buffer.data(), 65000, 5000));
}

// mmap refuses a length of 0, so an empty file cannot simply be mapped. Unlike
// MemoryStream::create, which rejects size 0, open succeeds here.
TEST_F(MappedFileStreamTest, AnEmptyFileIsAnEmptyStream) {
    writeFile({});
    std::shared_ptr<MappedFileStream> stream;
    ASSERT_EQ(MappedFileStream::open(path.c_str(), &stream), S_OK);
    EXPECT_EQ(stream->size(), 0);
    BYTE byte = 0;
    DWORD got = 9;
    EXPECT_EQ(stream->read(&byte, 1, FALSE, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->setPosition(1), 1);
}

TEST_F(MappedFileStreamTest, OpenFailuresSayWhy) {
    std::shared_ptr<MappedFileStream> stream;
    // The expected code is the HRESULT form of Win32 error 2, file not found.
    EXPECT_EQ(MappedFileStream::open("/tmp/krvid10n-no-such-file-here", &stream),
              static_cast<HRESULT>(0x80070002));
    // A directory exists and can be opened for reading on POSIX systems, yet it is refused as an
    // argument.
    EXPECT_EQ(MappedFileStream::open("/tmp", &stream), E_INVALIDARG);
    EXPECT_EQ(MappedFileStream::open(nullptr, &stream), E_POINTER);
    EXPECT_EQ(stream, nullptr);
    // The same directory now gives E_POINTER, so the null output takes precedence over what is
    // wrong with the path.
    EXPECT_EQ(MappedFileStream::open("/tmp", nullptr), E_POINTER);
}

}  // namespace
