// Damaged storage files: cut short anywhere, a bit flipped anywhere, and files whose checksums
// are right but whose sizes, offsets and tree are not. Each must be refused with an STG_E_ code,
// never read past its end or accepted.
#include <host/storage.h>

#include <cstring>

#include "StorageFiles.h"

namespace {

using namespace storage_test;

// The codes accepted as a refusal of damaged bytes. STG_E_FILEALREADYEXISTS belongs here because
// StgOpenStorage gives it for a file that does not start as a storage file, an empty one included.
// S_OK or some other failure, such as STG_E_FILENOTFOUND, makes the calling test fail.
bool isStorageError(HRESULT hr) {
    return hr == STG_E_FILEALREADYEXISTS || hr == STG_E_INVALIDHEADER || hr == STG_E_OLDDLL ||
           hr == STG_E_DOCFILECORRUPT;
}

// CRC-32 in its reflected form, worked bit by bit without a table. The caller must keep from +
// count within the string. A count of 0 gives 0, since the start value and the final XOR cancel
// out.
uint32_t crc32(const std::string& bytes, size_t from, size_t count) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < from + count; ++i) {
        // Without the cast a char of 0x80 or more could be sign-extended and disturb the upper 24
        // bits.
        c ^= static_cast<uint8_t>(bytes[i]);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

template <typename T>
T getLe(const std::string& b, size_t at) {
    uint64_t v = 0;
    // The inner cast to uint8_t stops sign extension, which would set the higher bytes to ones.
    // The bytes 02 01 read as uint16_t give 0x0102.
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(uint8_t(b[at + i])) << (8 * i);
    return static_cast<T>(v);
}
template <typename T>
void putLe(std::string& b, size_t at, T value) {
    // sizeof(T) decides how many bytes are overwritten, so callers name T explicitly: a plain 2
    // passed for a uint64_t field must still clear the upper bytes. The string is never grown.
    for (size_t i = 0; i < sizeof(T); ++i) b[at + i] = char(uint64_t(value) >> (8 * i));
}

// Header fields, as the format lays them out.
constexpr size_t kDirOffset = 16, kDirSize = 24, kCount = 32, kDirCrc = 36, kHeaderCrc = 60;
// Entry fields.
constexpr size_t kParent = 0, kType = 4, kOffset = 44, kLength = 52, kNameLength = 64;
// The name follows directly after its 16-bit length (64 + 2 = 66), with two bytes for a character.
constexpr size_t kEntryFixed = 66;

// Makes the checksums right again after a change, so that the structure checks are what refuse it.
void reseal(std::string& b) {
    // Read from the possibly damaged header, so the directory checksum is taken from wherever the
    // header now points.
    const size_t dir = getLe<uint64_t>(b, kDirOffset);
    // An offset past the end has no bytes to sum, and b.size() - dir would wrap around, so the old
    // checksum stays.
    if (dir <= b.size()) putLe<uint32_t>(b, kDirCrc, crc32(b, dir, b.size() - dir));
    // Must come last: the header checksum covers bytes 0 to 59, and the directory checksum written
    // just above lies at 36.
    putLe<uint32_t>(b, kHeaderCrc, crc32(b, 0, 60));
}

class StorageDamageTest : public ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        IStorage* root = nullptr;
        // A direct file, without STGM_TRANSACTED, so releasing the objects writes it and no Commit
        // is needed.
        ASSERT_EQ(StgCreateDocfile(widePath("good.stg").c_str(),
                                   STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
                  S_OK);
        ASSERT_EQ(writeStream(root, u"A", "abc"), S_OK);
        IStorage* sub = nullptr;
        ASSERT_EQ(root->CreateStorage(u"S", STGM_CREATE | STGM_READWRITE, 0, 0, &sub), S_OK);
        ASSERT_EQ(writeStream(sub, u"B", "defgh"), S_OK);
        sub->Release();
        // The bytes can only be read after this: a direct document is written when its last object
        // goes.
        root->Release();
        good_ = fileBytes(path("good.stg"));
        ASSERT_GT(good_.size(), 64u);
        // Entries: root, "A", "S", "B" (parents first).
        dir_ = getLe<uint64_t>(good_, kDirOffset);
        // The root's name is empty, so its entry is the fixed part alone. The entries after it
        // have names of one character and take 66 + 2 = 68 bytes.
        entryA_ = dir_ + kEntryFixed;
        entryS_ = entryA_ + kEntryFixed + 2;
        entryB_ = entryS_ + kEntryFixed + 2;
        // Pins the assumed layout: the directory is the last thing in the file and takes 66 + 3 *
        // 68 = 270 bytes. If the format changes, this fails before the damage cases write to wrong
        // places.
        ASSERT_EQ(good_.size(), entryB_ + kEntryFixed + 2);
        // The undamaged bytes must open, or the refusals in the tests would prove nothing.
        ASSERT_EQ(open(good_), S_OK);
    }

    // Opens the bytes as a storage file and reads every stream; the open's result.
    HRESULT open(const std::string& bytes) {
        putFile(path("bad.stg"), bytes);
        IStorage* root = nullptr;
        HRESULT hr = StgOpenStorage(widePath("bad.stg").c_str(), nullptr,
                                    STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root);
        if (FAILED(hr)) {
            // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that has
            // a result.
            EXPECT_EQ(root, nullptr);
            return hr;
        }
        EXPECT_EQ(readStream(root, u"A"), "abc");
        root->Release();
        return hr;
    }

    std::string good_;
    size_t dir_ = 0, entryA_ = 0, entryS_ = 0, entryB_ = 0;
};

TEST_F(StorageDamageTest, CutShortAtEveryLength) {
    // Starts at the empty file and stops one byte short of the whole, which would be a good file
    // again.
    for (size_t length = 0; length < good_.size(); ++length) {
        const HRESULT hr = open(good_.substr(0, length));
        EXPECT_TRUE(isStorageError(hr)) << "length " << length << ": " << std::hex << hr;
    }
}

TEST_F(StorageDamageTest, EveryBitFlipIsNoticed) {
    for (size_t at = 0; at < good_.size(); ++at) {
        // Two separate files for each byte. Bit 5 is the case bit of ASCII letters: it turns the
        // name "A" (0x41) into "a" (0x61), still a valid name, so structure checks alone would
        // miss it.
        for (int bit : {0, 5}) {
            std::string bytes = good_;
            bytes[at] = char(bytes[at] ^ (1 << bit));
            const HRESULT hr = open(bytes);
            EXPECT_TRUE(isStorageError(hr))
                << "byte " << at << " bit " << bit << ": " << std::hex << hr;
        }
    }
}

TEST_F(StorageDamageTest, SealedFilesWithBadStructure) {
    struct Case {
        const char* what;
        // Receives the offsets of the root entry, "A", "S" and "B" in that order; the root comes
        // first, so its entry is at the directory's start. The lambdas capture nothing and so
        // convert to this plain pointer.
        void (*damage)(std::string& b, size_t dir, size_t a, size_t s, size_t bEntry);
        HRESULT expected;
    };
    const Case cases[] = {
        {"newer version",
         [](std::string& b, size_t, size_t, size_t, size_t) { putLe<uint32_t>(b, 8, 2); },
         STG_E_OLDDLL},
        {"older version",
         [](std::string& b, size_t, size_t, size_t, size_t) { putLe<uint32_t>(b, 8, 0); },
         STG_E_INVALIDHEADER},
        {"directory past the end",
         [](std::string& b, size_t, size_t, size_t, size_t) {
             // One past the end, the case in which reseal leaves the directory checksum alone.
             putLe<uint64_t>(b, kDirOffset, b.size() + 1);
         },
         STG_E_DOCFILECORRUPT},
        {"directory inside the header",
         [](std::string& b, size_t, size_t, size_t, size_t) { putLe<uint64_t>(b, kDirOffset, 8); },
         STG_E_DOCFILECORRUPT},
        {"huge directory size",
         [](std::string& b, size_t, size_t, size_t, size_t) {
             // Added to the directory offset in 64 bits this wraps to dir - 1, so a check that
             // compares only the sum with the file size would let it through.
             putLe<uint64_t>(b, kDirSize, ~0ull);
         },
         STG_E_DOCFILECORRUPT},
        {"entry count beyond the directory",
         [](std::string& b, size_t, size_t, size_t, size_t) {
             // At 66 bytes or more for an entry, this count would need over 283 GB of directory.
             putLe<uint32_t>(b, kCount, 0xFFFFFFFFu);
         },
         STG_E_DOCFILECORRUPT},
        {"one entry fewer than written",
         [](std::string& b, size_t, size_t, size_t, size_t) { putLe<uint32_t>(b, kCount, 3); },
         STG_E_DOCFILECORRUPT},
        {"no entries",
         [](std::string& b, size_t, size_t, size_t, size_t) { putLe<uint32_t>(b, kCount, 0); },
         STG_E_DOCFILECORRUPT},
        {"content offset past the data",
         [](std::string& b, size_t, size_t a, size_t, size_t) {
             putLe<uint64_t>(b, a + kOffset, 0xFFFFFFFFFFFFFF00ull);
         },
         STG_E_DOCFILECORRUPT},
        {"content running into the directory",
         [](std::string& b, size_t, size_t a, size_t, size_t) {
             // The offset stays good; only offset plus length leaves the data area.
             putLe<uint64_t>(b, a + kLength, 0x7FFFFFFFull);
         },
         STG_E_DOCFILECORRUPT},
        {"content inside the header",
         [](std::string& b, size_t, size_t a, size_t, size_t) {
             // With its length of 3, "A" would cover bytes 4 to 6 of the header.
             putLe<uint64_t>(b, a + kOffset, 4);
         },
         STG_E_DOCFILECORRUPT},
        {"parent is itself",
         [](std::string& b, size_t, size_t, size_t s, size_t) {
             // Parents are given by entry index: root 0, "A" 1, "S" 2, "B" 3.
             putLe<uint32_t>(b, s + kParent, 2);
         },
         STG_E_DOCFILECORRUPT},
        {"parent after the child",
         [](std::string& b, size_t, size_t a, size_t, size_t) {
             // Entry 1 points forward to entry 3, breaking the order of parents first.
             putLe<uint32_t>(b, a + kParent, 3);
         },
         STG_E_DOCFILECORRUPT},
        {"parent is a stream",
         [](std::string& b, size_t, size_t, size_t, size_t e) {
             // Index 1 comes before "B", so the order is fine and only the type of "A" is wrong.
             putLe<uint32_t>(b, e + kParent, 1);
         },
         STG_E_DOCFILECORRUPT},
        {"root with a parent",
         [](std::string& b, size_t dir, size_t, size_t, size_t) {
             putLe<uint32_t>(b, dir + kParent, 0);
         },
         STG_E_DOCFILECORRUPT},
        {"unknown element type",
         [](std::string& b, size_t, size_t a, size_t, size_t) { putLe<uint32_t>(b, a + kType, 9); },
         STG_E_DOCFILECORRUPT},
        {"storage with content",
         [](std::string& b, size_t, size_t, size_t s, size_t) {
             putLe<uint64_t>(b, s + kLength, 1);
         },
         STG_E_DOCFILECORRUPT},
        {"name longer than the directory",
         [](std::string& b, size_t, size_t, size_t, size_t e) {
             // 65535 characters need 131070 bytes, while "B" is the last entry and the file ends
             // after its single character.
             putLe<uint16_t>(b, e + kNameLength, 0xFFFF);
         },
         STG_E_DOCFILECORRUPT},
        {"name with a slash",
         [](std::string& b, size_t, size_t a, size_t, size_t) {
             putLe<uint16_t>(b, a + kEntryFixed, u'/');
         },
         STG_E_DOCFILECORRUPT},
        {"two siblings of one name",
         [](std::string& b, size_t, size_t a, size_t s, size_t) {
             // Adding 32 to 'A' gives 'a', so the root holds "A" and "a". Names compare without
             // case, which makes them duplicates.
             putLe<uint16_t>(b, s + kEntryFixed, getLe<uint16_t>(b, a + kEntryFixed) + 32);
         },
         STG_E_DOCFILECORRUPT},
        {"content checksum wrong",
         [](std::string& b, size_t, size_t a, size_t, size_t) {
             // Changes the stored checksum and leaves the content "abc" as it was.
             putLe<uint32_t>(b, a + 60, getLe<uint32_t>(b, a + 60) ^ 1);
         },
         STG_E_DOCFILECORRUPT},
    };
    for (const Case& c : cases) {
        std::string bytes = good_;
        c.damage(bytes, dir_, entryA_, entryS_, entryB_);
        // After the damage, not before it: the sums must cover the changed bytes, or a checksum
        // would refuse the file ahead of the check under test.
        reseal(bytes);
        EXPECT_EQ(open(bytes), c.expected) << c.what;
    }
    // The reseal itself keeps a good file good.
    std::string bytes = good_;
    reseal(bytes);
    EXPECT_EQ(open(bytes), S_OK);
}

TEST_F(StorageDamageTest, HeaderTestOnlyLooksAtTheHeader) {
    EXPECT_EQ(StgIsStorageFile(widePath("good.stg").c_str()), S_OK);
    std::string bytes = good_;
    // Only the stored checksum changes; the 60 bytes it covers stay intact.
    bytes[kHeaderCrc] = char(bytes[kHeaderCrc] ^ 1);
    putFile(path("flipped.stg"), bytes);
    EXPECT_EQ(StgIsStorageFile(widePath("flipped.stg").c_str()), S_FALSE);
    // One byte less than the 64-byte header. StgIsStorageFile answers S_FALSE here, not an error
    // code.
    putFile(path("short.stg"), good_.substr(0, 63));
    EXPECT_EQ(StgIsStorageFile(widePath("short.stg").c_str()), S_FALSE);
}

}  // namespace
