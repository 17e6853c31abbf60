// Streams over movable global memory: the block under them, growth, clones, and who frees the
// block.
#include <host/kernel.h>
#include <host/storage.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "StorageFiles.h"

namespace {

// Exercises CreateStreamOnHGlobal by writing through IStream and then looking past it at the raw
// global block, so the stream's answers and the block's bytes are checked separately. The helper
// here locks a block and copies out a given number of bytes; the count must not exceed the block's
// size, and something must still own the block. Tests either ask GetHGlobalFromStream for the
// block after the last write or keep the handle they allocated. The last test takes a storage's
// stream as the contrast, since it has no such block.
std::string blockBytes(HGLOBAL block, size_t count) {
    auto* p = static_cast<const char*>(GlobalLock(block));
    std::string out(p, p + count);
    GlobalUnlock(block);
    return out;
}

TEST(HGlobalStream, NewBlockGrowsWithWritesAndHoldsWhatWasWritten) {
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    std::string written;
    for (int i = 0; i < 100; ++i) {
        const std::string piece = "piece " + std::to_string(i) + ";";
        ULONG n = 0;
        ASSERT_EQ(s->Write(piece.data(), static_cast<ULONG>(piece.size()), &n), S_OK);
        ASSERT_EQ(n, piece.size());
        written += piece;
    }
    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, written.size());
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &block), S_OK);
    // The block may be larger than the stream, so only a lower bound holds. The check is fatal
    // because blockBytes then reads that many bytes.
    ASSERT_GE(GlobalSize(block), written.size());
    EXPECT_EQ(blockBytes(block, written.size()), written);

    LARGE_INTEGER at;
    // The text begins with "piece 0;", so offset 6 is the digit and two bytes from there are "0;".
    at.QuadPart = 6;
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    char two[2];
    ULONG got = 0;
    ASSERT_EQ(s->Read(two, 2, &got), S_OK);
    EXPECT_EQ(std::string(two, got), "0;");
    // The block has to be examined before this call: the stream was created with TRUE and takes
    // the block with it.
    s->Release();
}

TEST(HGlobalStream, GivenBlockIsReadFromItsStartAndSizedByIt) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5);
    ASSERT_NE(block, nullptr);
    std::memcpy(GlobalLock(block), "12345", 5);
    GlobalUnlock(block);
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &s), S_OK);
    // Eight bytes are asked for where five exist, so got comes back as 5 and bounds the string
    // built from the array.
    char bytes[8];
    ULONG got = 0;
    ASSERT_EQ(s->Read(bytes, sizeof bytes, &got), S_OK);  // short at the end, still S_OK
    EXPECT_EQ(std::string(bytes, got), "12345");
    HGLOBAL under = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &under), S_OK);
    EXPECT_EQ(under, block);
    s->Release();
    // Not the stream's to free.
    EXPECT_NE(GlobalFlags(block), UINT(GMEM_INVALID_HANDLE));
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(HGlobalStream, BlockIsFreedWithTheLastCloneWhenAskedTo) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(block, nullptr);
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &s), S_OK);
    ASSERT_EQ(s->Write("wxyz", 4, nullptr), S_OK);
    IStream* clone = nullptr;
    ASSERT_EQ(s->Clone(&clone), S_OK);
    // Shared content, own positions: the clone starts where the original was (the end).
    char byte = 0;
    // Starts at 1 so that the zero expected below must have been stored by Read.
    ULONG got = 1;
    ASSERT_EQ(clone->Read(&byte, 1, &got), S_OK);
    EXPECT_EQ(got, 0u);
    // Value-initialised to offset 0, which serves both seeks below.
    LARGE_INTEGER start{};
    ASSERT_EQ(clone->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(clone->Write("W", 1, nullptr), S_OK);
    // The original is still at offset 4, since the clone's seek and write moved only the clone.
    // Without this seek it would read nothing.
    ASSERT_EQ(s->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(&byte, 1, &got), S_OK);
    EXPECT_EQ(byte, 'W');

    HGLOBAL under = nullptr;
    // The handle is fetched while a stream still exists, because it is needed after both are gone.
    // GlobalFlags answers GMEM_INVALID_HANDLE once the block behind it is freed.
    ASSERT_EQ(GetHGlobalFromStream(clone, &under), S_OK);
    s->Release();
    EXPECT_NE(GlobalFlags(under), UINT(GMEM_INVALID_HANDLE));  // the clone still uses it
    clone->Release();
    EXPECT_EQ(GlobalFlags(under), UINT(GMEM_INVALID_HANDLE));
}

TEST(HGlobalStream, SetSizeSeekAndCopyToAnotherStream) {
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULARGE_INTEGER size;
    size.QuadPart = 10;
    ASSERT_EQ(s->SetSize(size), S_OK);
    LARGE_INTEGER at;
    at.QuadPart = -1;
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    // Three bytes from offset 8 end at 11, one past the size of 10, so the write replaces two
    // bytes and grows the stream by one.
    at.QuadPart = 8;
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("end", 3, nullptr), S_OK);

    IStream* copy = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &copy), S_OK);
    at.QuadPart = 0;
    // CopyTo starts at the source's current position, which is 11 after the write. Without going
    // back there would be nothing to copy.
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER want, read, written;
    want.QuadPart = 100;  // more than there is
    ASSERT_EQ(s->CopyTo(copy, want, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 11u);
    EXPECT_EQ(written.QuadPart, 11u);
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(copy, &block), S_OK);
    // Offsets 0 to 7 were never written, only brought in by SetSize, so they arrive as zeros.
    EXPECT_EQ(blockBytes(block, 11), std::string(8, '\0') + "end");
    EXPECT_EQ(s->CopyTo(nullptr, want, &read, &written), STG_E_INVALIDPOINTER);
    copy->Release();
    s->Release();
}

TEST(HGlobalStream, BadArguments) {
    IStream* s = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    int notABlock = 0;
    // An address that GlobalAlloc did not give out is refused, and no stream comes back.
    EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, TRUE, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    EXPECT_EQ(GetHGlobalFromStream(s, nullptr), E_INVALIDARG);
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    void* none = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IStorage, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    ISequentialStream* sequential = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&sequential)),
              S_OK);
    // QueryInterface added a reference of its own, which is given back separately from the one s
    // holds.
    sequential->Release();
    s->Release();
}

// Bytes the stream grows over read as zeros, even where the block held something before.
TEST(HGlobalStream, GrowingAfterShrinkingGivesZerosNotOldBytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
    ASSERT_NE(block, nullptr);
    std::memcpy(GlobalLock(block), "abcdef", 6);
    GlobalUnlock(block);
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &s), S_OK);
    ULARGE_INTEGER size;
    size.QuadPart = 2;
    // Shrinking to 2 keeps "ab"; growing to 4 then brings in two zeros where "cd" was.
    ASSERT_EQ(s->SetSize(size), S_OK);
    size.QuadPart = 4;
    ASSERT_EQ(s->SetSize(size), S_OK);
    LARGE_INTEGER at;
    // The stream ends at 4, so a write at 5 leaves a gap at offset 4, where 'e' was. That byte
    // must become zero too.
    at.QuadPart = 5;
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("Z", 1, nullptr), S_OK);
    // The explicit length keeps the zeros inside the literal. Reading through the first handle
    // relies on the block keeping that handle through the resizes.
    EXPECT_EQ(blockBytes(block, 6), std::string("ab\0\0\0Z", 6));
    s->Release();
}

// Clones of one stream used from several threads share the block as it grows.
TEST(HGlobalStream, ClonesWrittenFromSeveralThreads) {
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    constexpr int kThreads = 4, kBytes = 3000;
    std::vector<IStream*> clones(kThreads);
    for (IStream*& clone : clones) ASSERT_EQ(s->Clone(&clone), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Both values are captured by copy, because t changes while the threads run.
        threads.emplace_back([clone = clones[t], t] {
            LARGE_INTEGER at;
            at.QuadPart = int64_t(t) * kBytes;  // each its own region
            clone->Seek(at, STREAM_SEEK_SET, nullptr);
            const char byte = char('a' + t);
            // Single-byte writes let the threads interleave while the block grows. A later region
            // may be written first, leaving a gap that its own thread fills afterwards.
            for (int i = 0; i < kBytes; ++i) clone->Write(&byte, 1, nullptr);
            clone->Release();
        });
    }
    // All writes must be finished here, since blockBytes reads the memory without going through a
    // stream.
    for (auto& thread : threads) thread.join();
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &block), S_OK);
    std::string expected;
    for (int t = 0; t < kThreads; ++t) expected += std::string(kBytes, char('a' + t));
    EXPECT_EQ(blockBytes(block, expected.size()), expected);
    s->Release();
}

class ElementStreamBlock : public storage_test::ScratchFolder {};

TEST_F(ElementStreamBlock, StreamOfAStorageHasNoBlock) {
    IStorage* root = nullptr;
    ASSERT_EQ(StgCreateDocfile(widePath("s.stg").c_str(),
                               STGM_CREATE | STGM_READWRITE | STGM_TRANSACTED, 0, &root),
              S_OK);
    IStream* s = nullptr;
    ASSERT_EQ(root->CreateStream(u"S", STGM_CREATE | STGM_READWRITE, 0, 0, &s), S_OK);
    // A non-null start value shows that the failing call clears its output.
    HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(GetHGlobalFromStream(s, &block), E_INVALIDARG);
    EXPECT_EQ(block, nullptr);
    s->Release();
    root->Release();
}

}  // namespace
