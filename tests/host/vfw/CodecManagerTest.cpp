// The codec manager: the table of installed codecs, instances behind handles, the decompression
// messages and ICImageDecompress with the uncompressed DIB entry.
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <host/vcm.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DibPictures.h"

using namespace dibtest;

namespace {

constexpr DWORD kDib = mmioFOURCC('D', 'I', 'B', ' ');

// Turns a zero-terminated WCHAR string into a std::u16string, so that EXPECT_EQ compares
// characters and not addresses.
std::u16string text(const WCHAR* s) {
    return std::u16string(s);
}

// The packed DIB in a global memory block, locked for the scope.
class LockedDib {
  public:
    // Takes over the handle, which may be null when the decompression was refused. The tests
    // therefore check ok() before using the other accessors, which read through p_.
    explicit LockedDib(HANDLE h) : h_(h), p_(h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr) {}
    ~LockedDib() {
        if (h_) {
            GlobalUnlock(h_);
            GlobalFree(h_);
        }
    }
    bool ok() const { return p_ != nullptr; }
    const BITMAPINFOHEADER& header() const { return *reinterpret_cast<BITMAPINFOHEADER*>(p_); }
    // The bits follow the 40-byte header and as many 4-byte entries as biClrUsed states: 40 + 256
    // * 4 = 1064 for a full 8-bit table. The offset is right only if the header states the table
    // size, even for a full table.
    const uint8_t* bits() const { return p_ + 40 + header().biClrUsed * 4; }
    const uint8_t* table() const { return p_ + 40; }
    // GlobalSize may report more than was asked for, so callers compare it with a lower bound.
    size_t size() const { return GlobalSize(h_); }

  private:
    HANDLE h_;
    uint8_t* p_;
};

TEST(CodecManagerTest, InfoListsTheDibEntryByIndexAndByHandler) {
    ICINFO info{};
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 0, &info));
    EXPECT_EQ(info.dwSize, sizeof(ICINFO));
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(info.fccHandler, kDib);
    EXPECT_EQ(text(info.szDescription), u"Uncompressed DIB (full frames)");
    EXPECT_EQ(text(info.szName), u"DIB");

    // Indices run on until the table ends; every listed entry opens in query mode.
    int listed = 0;
    // The second argument is an index here and a handler code further down. `listed` ends up as
    // the number of entries, which is also the first index that must fail.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i, ++listed) {
        HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        EXPECT_NE(hic, nullptr) << "entry " << i;
        if (hic) {
            EXPECT_EQ(ICClose(hic), ICERR_OK);
        }
    }
    // A lower bound, so that more codecs may be in the table.
    EXPECT_GE(listed, 1);
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, static_cast<DWORD>(listed), &info));

    ICINFO byHandler{};
    // Handler codes match without regard to case, but the entry reports its own upper-case
    // spelling.
    EXPECT_TRUE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('d', 'i', 'b', ' '), &byHandler));
    EXPECT_EQ(byHandler.fccHandler, kDib);
    EXPECT_TRUE(ICInfo(0, 0, &byHandler)) << "type 0 lists codecs of every type";
    EXPECT_FALSE(ICInfo(ICTYPE_AUDIO, 0, &info));
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), &info));
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, 0, nullptr));
}

TEST(CodecManagerTest, OpenGetInfoClose) {
    HIC hic = ICOpen(ICTYPE_VIDEO, kDib, ICMODE_QUERY);
    ASSERT_NE(hic, nullptr);
    ICINFO info{};
    // The return value is the number of bytes copied, and 0 stands for failure.
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), static_cast<LRESULT>(sizeof info));
    EXPECT_EQ(info.fccHandler, kDib);
    EXPECT_EQ(text(info.szDescription), u"Uncompressed DIB (full frames)");

    // A short buffer gets what fits and nothing more.
    std::vector<uint8_t> shortBuffer(24 + 4, 0xCC);
    EXPECT_EQ(ICGetInfo(hic, reinterpret_cast<ICINFO*>(shortBuffer.data()), 24), 24);
    EXPECT_EQ(shortBuffer[24], 0xCC);
    EXPECT_EQ(ICGetInfo(hic, nullptr, sizeof info), 0);

    EXPECT_EQ(ICClose(hic), ICERR_OK);
    // The closed handle must be refused by lookup from now on, by a second close as much as by
    // ICGetInfo and ICSendMessage.
    EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 0);
    EXPECT_EQ(ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0), ICERR_BADHANDLE);
}

TEST(CodecManagerTest, OpenRefusesUnknownCodecsModesAndHandles) {
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_AUDIO, kDib, ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kDib, 99), nullptr);

    HIC lower = ICOpen(ICTYPE_VIDEO, mmioFOURCC('d', 'i', 'b', ' '), ICMODE_DECOMPRESS);
    EXPECT_NE(lower, nullptr);
    ICClose(lower);

    // None of these values was taken from ICOpen. Using one as a pointer could crash, so each must
    // be checked before anything is read through it.
    for (HIC bad :
         {static_cast<HIC>(nullptr), reinterpret_cast<HIC>(1), reinterpret_cast<HIC>(0x10008)}) {
        EXPECT_EQ(ICClose(bad), ICERR_BADHANDLE);
        EXPECT_EQ(ICSendMessage(bad, ICM_DECOMPRESS_END, 0, 0), ICERR_BADHANDLE);
        ICINFO info{};
        EXPECT_EQ(ICGetInfo(bad, &info, sizeof info), 0);
    }
}

TEST(CodecManagerTest, DecompressionMessages) {
    HIC hic = ICOpen(ICTYPE_VIDEO, kDib, ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
    PackedDib in = encode(pattern(5, 3), 8, false);

    // Without an output header the query asks just whether the input can be decoded.
    EXPECT_EQ(ICDecompressQuery(hic, in.header(), nullptr), ICERR_OK);
    EXPECT_EQ(ICDecompressGetFormatSize(hic, in.header()), 40 + 256 * 4);

    struct Case {
        const char* what;
        LONG width, height;
        WORD bits;
        DWORD compression;
        LRESULT expected;
    };
    // The output may flip the row order and widen to 24 or 32 bits but not scale, so heights
    // compare by magnitude: -3 matches 3. Going from 8 to 16 bits is refused although it widens. A
    // width of 0 is a bad format, not a wrong size, so a malformed header is judged before the
    // sizes are compared.
    const Case cases[] = {
        {"same format", 5, 3, 8, BI_RGB, ICERR_OK},
        {"turned over", 5, -3, 8, BI_RGB, ICERR_OK},
        {"widened to 24", 5, 3, 24, BI_RGB, ICERR_OK},
        {"widened to 32, top-down", 5, -3, 32, BI_RGB, ICERR_OK},
        {"other width", 6, 3, 8, BI_RGB, ICERR_BADIMAGESIZE},
        {"other height", 5, 4, 32, BI_RGB, ICERR_BADIMAGESIZE},
        {"narrowed to 4 bits", 5, 3, 4, BI_RGB, ICERR_BADBITDEPTH},
        {"16 bits", 5, 3, 16, BI_RGB, ICERR_BADBITDEPTH},
        {"compressed output", 5, 3, 24, mmioFOURCC('M', 'J', 'P', 'G'), ICERR_BADFORMAT},
        {"no width", 0, 3, 24, BI_RGB, ICERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER out{};
        out.biSize = sizeof out;
        out.biWidth = c.width;
        out.biHeight = c.height;
        out.biPlanes = 1;
        out.biBitCount = c.bits;
        out.biCompression = c.compression;
        EXPECT_EQ(ICDecompressQuery(hic, in.header(), &out), c.expected) << c.what;
    }

    BITMAPINFOHEADER compressed = *in.header();
    compressed.biCompression = mmioFOURCC('M', 'J', 'P', 'G');
    EXPECT_EQ(ICDecompressQuery(hic, &compressed, nullptr), ICERR_BADFORMAT);
    EXPECT_EQ(ICDecompressQuery(hic, nullptr, nullptr), ICERR_BADFORMAT);
    BITMAPINFOHEADER garbage{};
    EXPECT_EQ(ICDecompressGetFormat(hic, &garbage, nullptr), ICERR_BADFORMAT);
    // The first parameter should point to an ICDECOMPRESS; zero means there is none, which is a
    // bad parameter. The structure below exists but names no output header, which is a bad format
    // instead.
    EXPECT_EQ(ICSendMessage(hic, ICM_DECOMPRESS, 0, sizeof(ICDECOMPRESS)), ICERR_BADPARAM);
    ICDECOMPRESS noOutput{};
    noOutput.lpbiInput = in.header();
    noOutput.lpInput = in.bits();
    EXPECT_EQ(
        ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&noOutput), sizeof noOutput),
        ICERR_BADFORMAT);
    EXPECT_EQ(ICSendMessage(hic, ICM_USER + 200, 0, 0), ICERR_UNSUPPORTED);
    ICClose(hic);
}

TEST(CodecManagerTest, LocateFindsTheDibEntryForUncompressedPictures) {
    PackedDib in = encode(pattern(4, 4), 24, false);
    // Handler 0 names no codec, so the choice rests on the input format.
    HIC hic = ICLocate(ICTYPE_VIDEO, 0, in.header(), nullptr, ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
    ICINFO info{};
    ICGetInfo(hic, &info, sizeof info);
    EXPECT_EQ(info.fccHandler, kDib);
    ICClose(hic);

    BITMAPINFOHEADER compressed = *in.header();
    compressed.biCompression = mmioFOURCC('N', 'O', 'N', 'E');
    EXPECT_EQ(ICLocate(ICTYPE_VIDEO, 0, &compressed, nullptr, ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICLocate(ICTYPE_VIDEO, 0, nullptr, nullptr, ICMODE_DECOMPRESS), nullptr);
    // The same picture is refused for drawing: the mode counts as well as the format.
    EXPECT_EQ(ICLocate(ICTYPE_VIDEO, 0, in.header(), nullptr, ICMODE_DRAW), nullptr);
}

// With no codec and no output format, as frame grabs call it: the picture comes back in its own
// format as a packed DIB whose header states the table and image sizes.
TEST(CodecManagerTest, ImageDecompressWithoutOutputFormatKeepsThePicture) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << bits << " bits, " << (topDown ? "top-down" : "bottom-up"));
            // The width of 13 leaves padding at the end of rows below 32 bits, for example 39
            // bytes padded to 40 at 24 bits, so a stride computed without it would show.
            const Picture p = pattern(13, 5, bits == 1 ? 2 : 8);
            PackedDib in = encode(p, bits, topDown);
            LockedDib out(ICImageDecompress(nullptr, 0, in.info(), in.bits(), nullptr));
            ASSERT_TRUE(out.ok());
            const BITMAPINFOHEADER& h = out.header();
            EXPECT_EQ(h.biSize, 40u);
            EXPECT_EQ(h.biWidth, 13);
            // The sign is kept too, so a top-down picture stays top-down and the bits can be
            // compared without turning rows.
            EXPECT_EQ(h.biHeight, in.header()->biHeight);
            EXPECT_EQ(h.biBitCount, bits);
            EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
            const size_t image = stride(13, bits) * 5;
            EXPECT_EQ(h.biSizeImage, image);
            // Tables are always full: 2, 16 or 256 entries, and none above 8 bits.
            // LockedDib::bits() depends on this count.
            const DWORD entries = bits <= 8 ? 1u << bits : 0;
            EXPECT_EQ(h.biClrUsed, entries);
            EXPECT_GE(out.size(), 40 + entries * 4 + image);
            EXPECT_EQ(std::memcmp(out.table(), in.bytes.data() + 40, entries * 4), 0);
            EXPECT_EQ(std::memcmp(out.bits(), in.bits(), image), 0);
        }
    }
}

TEST(CodecManagerTest, ImageDecompressFindsTheBitsAfterTheTableWhenNoneAreGiven) {
    PackedDib in = encode(pattern(6, 4), 8, false);
    // The null third pointer leaves the function to find the bits from the header, here at 40 +
    // 1024. The comparison covers four rows of 6 bytes padded to 8.
    LockedDib out(ICImageDecompress(nullptr, 0, in.info(), nullptr, nullptr));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(std::memcmp(out.bits(), in.bits(), stride(6, 8) * 4), 0);
}

// Into 24 or 32 bits in either row order, from every depth: the pixels keep their colours.
TEST(CodecManagerTest, ImageDecompressWidensToTheOutputFormat) {
    HIC given = ICOpen(ICTYPE_VIDEO, kDib, ICMODE_DECOMPRESS);
    ASSERT_NE(given, nullptr);
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (int outBits : {24, 32}) {
            for (bool outTopDown : {false, true}) {
                // A null handle makes the function find a codec itself, while a given one is used
                // as it is; both must yield the same picture.
                for (HIC hic : {static_cast<HIC>(nullptr), given}) {
                    SCOPED_TRACE(testing::Message() << bits << " -> " << outBits << " bits"
                                                    << (outTopDown ? " top-down" : "")
                                                    << (hic ? ", given codec" : ""));
                    const Picture p = pattern(7, 3, bits == 1 ? 2 : 8);
                    PackedDib in = encode(p, bits, false);
                    BITMAPINFO want{};
                    want.bmiHeader.biSize = 40;
                    want.bmiHeader.biWidth = 7;
                    want.bmiHeader.biHeight = outTopDown ? -3 : 3;
                    want.bmiHeader.biPlanes = 1;
                    want.bmiHeader.biBitCount = static_cast<WORD>(outBits);
                    LockedDib out(ICImageDecompress(hic, 0, in.info(), in.bits(), &want));
                    ASSERT_TRUE(out.ok());
                    EXPECT_EQ(out.header().biHeight, want.bmiHeader.biHeight);
                    // Seven pixels take 21 bytes padded to 24 at 24 bits, so 72 for three rows; at
                    // 32 bits it is 28 * 3 = 84.
                    EXPECT_EQ(out.header().biSizeImage, stride(7, outBits) * 3);
                    // Counting the wrong pixels gives one failure for each combination instead of
                    // up to 21.
                    int wrong = 0;
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < 7; ++x)
                            if (pixelAt(out.header(), out.bits(), x, y) != p.at(x, y)) ++wrong;
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
    ICClose(given);
}

TEST(CodecManagerTest, ImageDecompressRefusesWhatNoCodecTakes) {
    PackedDib in = encode(pattern(4, 4), 24, false);
    BITMAPINFO compressed{};
    compressed.bmiHeader = *in.header();
    compressed.bmiHeader.biCompression = mmioFOURCC('X', 'V', 'I', 'D');
    EXPECT_EQ(ICImageDecompress(nullptr, 0, &compressed, in.bits(), nullptr), nullptr);
    EXPECT_EQ(ICImageDecompress(nullptr, 0, nullptr, in.bits(), nullptr), nullptr);

    BITMAPINFO wrongSize{};
    wrongSize.bmiHeader = *in.header();
    wrongSize.bmiHeader.biWidth = 5;
    EXPECT_EQ(ICImageDecompress(nullptr, 0, in.info(), in.bits(), &wrongSize), nullptr);
    BITMAPINFO narrower{};
    narrower.bmiHeader = *in.header();
    narrower.bmiHeader.biBitCount = 8;
    EXPECT_EQ(ICImageDecompress(nullptr, 0, in.info(), in.bits(), &narrower), nullptr);

    BITMAPINFO garbage{};
    garbage.bmiHeader.biSize = 40;
    // The claimed picture would take nearly 2^64 bytes, more than 32-bit or signed 64-bit
    // arithmetic can hold, while `in` has 48 bytes of bits. It must be refused before any are
    // read.
    garbage.bmiHeader.biWidth = 0x7FFFFFFF;
    garbage.bmiHeader.biHeight = 0x7FFFFFFF;
    garbage.bmiHeader.biBitCount = 32;
    EXPECT_EQ(ICImageDecompress(nullptr, 0, &garbage, in.bits(), nullptr), nullptr);
    // The dimensions become ordinary again, so size no longer gives a reason to refuse; the header
    // size of 0 remains.
    garbage.bmiHeader.biSize = 0;
    garbage.bmiHeader.biWidth = 4;
    garbage.bmiHeader.biHeight = 4;
    EXPECT_EQ(ICImageDecompress(nullptr, 0, &garbage, in.bits(), nullptr), nullptr);

    // An unknown handle makes the call fail; it does not fall back to the search that a null
    // handle starts.
    EXPECT_EQ(ICImageDecompress(reinterpret_cast<HIC>(0x10008), 0, in.info(), in.bits(), nullptr),
              nullptr);
}

// Closing a handle while other threads send to it: each call either works or sees a bad handle.
TEST(CodecManagerTest, CloseWhileOtherThreadsSend) {
    PackedDib in = encode(pattern(8, 8), 24, false);
    // The timing differs from run to run, so the race is repeated with a fresh handle each round.
    for (int round = 0; round < 20; ++round) {
        HIC hic = ICOpen(ICTYPE_VIDEO, kDib, ICMODE_DECOMPRESS);
        ASSERT_NE(hic, nullptr);
        std::atomic<int> unexpected{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t) {
            // The lambda captures `hic` and `unexpected` by reference. Both belong to the round,
            // so the threads must be joined before it ends.
            senders.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    LRESULT r = ICDecompressQuery(hic, in.header(), nullptr);
                    if (r != ICERR_OK && r != ICERR_BADHANDLE) ++unexpected;
                }
            });
        }
        // Nothing orders this close against the sends, so it may fall before, between or during
        // them, and it must succeed all the same.
        EXPECT_EQ(ICClose(hic), ICERR_OK);
        // Joining first makes the count final, and the query after it shows that the handle stays
        // refused.
        for (auto& s : senders) s.join();
        EXPECT_EQ(unexpected.load(), 0);
        EXPECT_EQ(ICDecompressQuery(hic, in.header(), nullptr), ICERR_BADHANDLE);
    }
}

}  // namespace
