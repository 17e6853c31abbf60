// The handle record as a caller compiled against the public header sees it: every field name
// reaches the bytes its position in the record promises, and nothing else is in the record.

#include <gtest/gtest.h>
#include <krvid10n.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Writes an all-ones value through the field by its own type, as a caller would.
template <class T>
void fillField(T& field) {
    if constexpr (std::is_pointer_v<T>) {
        field = reinterpret_cast<T>(UINTPTR_MAX);
    } else {
        field = static_cast<T>(~T{});
    }
}

struct FieldCase {
    const char* name;
    size_t offset;
    size_t size;
    void (*write)(MovieHandle&);
};

// clang-format off
#define KMM_FIELD(f, off, sz) FieldCase{#f, off, sz, [](MovieHandle& h) { fillField(h.f); }}
// clang-format on

// The 29 fields in order, with the x86-64 offset and width each must have: 32-bit words stay
// 4 bytes, pointers and handles are 8.
const std::array<FieldCase, 29> kFields = {{
    KMM_FIELD(graphBuilder, 0, 8),
    KMM_FIELD(mediaControl, 8, 8),
    KMM_FIELD(videoWindow, 16, 8),
    KMM_FIELD(memorySource, 24, 8),
    KMM_FIELD(reserved, 32, 4),
    KMM_FIELD(width, 36, 4),
    KMM_FIELD(height, 40, 4),
    KMM_FIELD(mode, 44, 4),
    KMM_FIELD(length, 48, 4),
    KMM_FIELD(flags, 52, 4),
    KMM_FIELD(tempFileName, 56, 8),
    KMM_FIELD(firstVideoStream, 64, 4),
    KMM_FIELD(firstAudioStream, 68, 4),
    KMM_FIELD(activeVideoStream, 72, 4),
    KMM_FIELD(activeAudioStream, 76, 4),
    KMM_FIELD(firstTextStream, 80, 4),
    KMM_FIELD(framesPerSecond, 84, 4),
    KMM_FIELD(clipStart, 88, 4),
    KMM_FIELD(clipEnd, 92, 4),
    KMM_FIELD(currentFrame, 96, 4),
    KMM_FIELD(baseRate, 100, 4),
    KMM_FIELD(timeFormat, 104, 4),
    KMM_FIELD(streamCount, 108, 4),
    KMM_FIELD(playState, 112, 4),
    KMM_FIELD(videoWnd, 120, 8),
    KMM_FIELD(messageWnd, 128, 8),
    KMM_FIELD(threadDoneEvent, 136, 8),
    KMM_FIELD(playerThreadId, 144, 4),
    KMM_FIELD(streams, 152, 8),
}};

#undef KMM_FIELD

// Bytes of a record that were changed from zero.
std::vector<size_t> touchedBytes(const MovieHandle& h) {
    unsigned char bytes[sizeof(MovieHandle)];
    std::memcpy(bytes, &h, sizeof bytes);
    std::vector<size_t> touched;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (bytes[i] != 0) touched.push_back(i);
    }
    return touched;
}

TEST(PublicHeader, EachFieldNameWritesExactlyItsDocumentedBytes) {
    for (const FieldCase& field : kFields) {
        ASSERT_NE(field.write, nullptr) << "the table lists fewer than 29 fields";
        SCOPED_TRACE(field.name);
        MovieHandle h;
        std::memset(&h, 0, sizeof h);
        field.write(h);
        std::vector<size_t> expected;
        for (size_t i = 0; i < field.size; ++i) expected.push_back(field.offset + i);
        EXPECT_EQ(touchedBytes(h), expected);
    }
}

TEST(PublicHeader, RecordHoldsTheTwentyNineFieldsAndOnlyAlignmentHoles) {
    std::array<int, sizeof(MovieHandle)> owners{};
    for (const FieldCase& field : kFields) {
        for (size_t i = field.offset; i < field.offset + field.size; ++i) {
            ASSERT_LT(i, owners.size()) << field.name << " runs past the record";
            EXPECT_EQ(owners[i], 0) << field.name << " overlaps another field at byte " << i;
            ++owners[i];
        }
    }
    // What no field covers must be exactly the padding before the two pointer-sized fields
    // that follow an odd number of 32-bit words.
    std::vector<size_t> holes;
    for (size_t i = 0; i < owners.size(); ++i) {
        if (owners[i] == 0) holes.push_back(i);
    }
    EXPECT_EQ(holes, (std::vector<size_t>{116, 117, 118, 119, 148, 149, 150, 151}));
    EXPECT_EQ(sizeof(MovieHandle), 160u);
}

TEST(PublicHeader, AviFileAndMediaControlAreOneField) {
    MovieHandle h;
    std::memset(&h, 0, sizeof h);
    int marker = 0;
    h.aviFile = &marker;
    EXPECT_EQ(h.mediaControl, static_cast<void*>(&marker));
    h.mediaControl = nullptr;
    EXPECT_EQ(h.aviFile, nullptr);
}

}  // namespace
