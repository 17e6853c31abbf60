// Damaged, cut-short and hostile files: each gives its error code, or opens with the samples
// that are really there; none crashes, hangs or makes the layer allocate what the file claims.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <functional>

#include "AviFixture.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// Builds small two-stream files in memory, damages chosen bytes and checks what opening them
// gives. Each row of the case table supplies a function that makes the bytes, the expected result
// code and, for files that open, the expected stream lengths. The parameterised test writes the
// bytes to a scratch folder, opens them, and compares lengths, sample contents and decoded frames
// with the undamaged streams. Damage to headers is expected to fail the open, while much of the
// damage to indexes must still leave readable samples. A separate test covers paths that cannot be
// opened at all.
constexpr LONG kVideoFrames = 6;
// Six chunks of 40 samples, so losing whole chunks changes the length in steps of 40.
constexpr LONG kAudioSamples = 6 * 40;
// Expected length: the stream opens with fewer samples than it was made with.
constexpr LONG kFewer = -2;

// The order matters: the cases and the test take stream 0 as video and stream 1 as audio.
std::vector<FixtureStream> baseStreams() {
    return {videoFixture(kVideoFrames), audioFixture(6, 40)};
}

std::vector<uint8_t> plainFile() {
    return buildAvi(baseStreams(), {});
}
// The cases built on this file count on two standard indexes per stream, each covering three
// chunks.
std::vector<uint8_t> openDmlFile() {
    return buildAvi(baseStreams(), {FixtureOptions::relative, false, false, false, 2});
}
// With no index at all, the samples can be found only by walking the chunks of the movi list.
std::vector<uint8_t> noIndexFile() {
    return buildAvi(baseStreams(), {FixtureOptions::none});
}

// The offset counts from the first byte of the identifier: 4 is the chunk's size field and 8 its
// first payload byte. The function edits in place and returns nothing because ASSERT macros need a
// void function; a failed search ends only this helper, not the case that called it.
void patch32At(std::vector<uint8_t>& b, const char* fcc, size_t offset, uint32_t value,
               int occurrence = 0) {
    size_t at = 0;
    for (int i = 0; i <= occurrence; ++i) {
        at = findFourcc(b, fcc, i ? at + 4 : 0);
        ASSERT_NE(at, std::string::npos) << fcc;
    }
    wr32(b.data() + at + offset, value);
}

// Replaces only the four identifier bytes of the first match. Sizes and positions stay right, so
// the case tests a missing element and not a broken layout.
void rename(std::vector<uint8_t>& b, const char* from, const char* to) {
    size_t at = findFourcc(b, from);
    ASSERT_NE(at, std::string::npos) << from;
    std::memcpy(b.data() + at, to, 4);
}

// The offset of idx1 entry `n` (its fields follow).
size_t index1Entry(const std::vector<uint8_t>& b, size_t n) {
    // The search starts at movi so that nothing in the headers can match. Eight bytes of
    // identifier and size come first, then 16 per entry: entry 4 lies 8 + 64 = 72 bytes after the
    // start of idx1. Within an entry the offset is at +8 and the size at +12.
    return findFourcc(b, "idx1", findFourcc(b, "movi")) + 8 + 16 * n;
}

struct DamageCase {
    const char* name;
    // A function rather than finished bytes, so a file is built only when its test runs.
    std::function<std::vector<uint8_t>()> make;
    HRESULT expected;
    LONG videoLength = kVideoFrames;  // for files that open
    LONG audioLength = kAudioSamples;
};

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {
  protected:
    ScratchFolder folder;
};

TEST_P(DamagedFileTest, GivesItsResult) {
    const DamageCase& c = GetParam();
    const std::string path = folder / "damaged.avi";
    writeBytes(path, c.make());
    FileRef file;
    std::vector<StreamRef> streams;
    HRESULT hr = openStreams(path, OF_READ, file, streams);
    // Fatal, because the checks below index both streams and make sense only for the expected
    // outcome.
    ASSERT_EQ(hr, c.expected);
    if (hr != AVIERR_OK) {
        EXPECT_EQ(file.p, nullptr);
        return;
    }
    ASSERT_EQ(streams.size(), 2u);
    const LONG lengths[2] = {c.videoLength, c.audioLength};
    const LONG full[2] = {kVideoFrames, kAudioSamples};
    for (int s = 0; s < 2; ++s) {
        LONG length = AVIStreamLength(streams[s].p);
        // Used where the cut falls at a place that depends on the file's layout, so only a loss
        // can be asserted, not an exact count.
        if (lengths[s] == kFewer) {
            EXPECT_LT(length, full[s]) << s;
        } else {
            EXPECT_EQ(length, lengths[s]) << s;
        }
    }
    // What is there reads as it was written.
    for (LONG i = 0; i < AVIStreamLength(streams[0].p); ++i)
        EXPECT_EQ(readSample(streams[0].p, i), baseStreams()[0].chunks[i]) << i;
    // The sound is 16-bit little-endian and counts up from 0, so bytes 6 and 7 must hold 3. A
    // skipped, repeated or shifted chunk breaks the count at once, and the fatal check stops at
    // the first wrong sample.
    std::vector<uint8_t> sound = readAllSamples(streams[1].p);
    for (size_t i = 0; i + 1 < sound.size(); i += 2)
        ASSERT_EQ(sound[i] | (sound[i + 1] << 8), static_cast<int>(i / 2));
    // Raw samples may read well while the format is unusable, so the surviving frames must also
    // come through the frame reader.
    FrameReaderRef reader(AVIStreamGetFrameOpen(streams[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    for (LONG i = 0; i < AVIStreamLength(streams[0].p); ++i)
        EXPECT_NE(AVIStreamGetFrame(reader.p, i), nullptr);
}

std::vector<FixtureStream> withVideoFormat(std::vector<uint8_t> format) {
    auto s = baseStreams();
    s[0].format = std::move(format);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamageCase{"empty", [] { return std::vector<uint8_t>{}; }, AVIERR_BADFORMAT},
        DamageCase{"elevenBytes",
                   [] {
                       auto b = plainFile();
                       // One byte short of the 12 that hold the RIFF identifier, size and form
                       // type.
                       b.resize(11);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"notRiff",
                   [] {
                       auto b = plainFile();
                       std::memcpy(b.data(), "RIFX", 4);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"waveForm",
                   [] {
                       auto b = plainFile();
                       std::memcpy(b.data() + 8, "WAVE", 4);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"cutInsideHeaders",
                   [] {
                       auto b = plainFile();
                       // The sizes still agree with one another, but the file ends before the data
                       // they promise. That is a read error, not a bad format.
                       b.resize(60);
                       return b;
                   },
                   AVIERR_FILEREAD},
        DamageCase{"cutInsideStreamFormat",
                   [] {
                       auto b = plainFile();
                       // Keeps the identifier, the size and only the first four bytes of the video
                       // format.
                       b.resize(findFourcc(b, "strf") + 12);
                       return b;
                   },
                   AVIERR_FILEREAD},
        DamageCase{"noHeaderList",
                   [] {
                       auto b = plainFile();
                       rename(b, "hdrl", "hdrX");
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"mainHeaderTooSmall",
                   [] {
                       auto b = plainFile();
                       // The main header takes 56 bytes, so 20 cannot hold its fields.
                       patch32At(b, "avih", 4, 20);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"streamHeaderPastItsList",
                   [] {
                       auto b = plainFile();
                       // The claimed size runs far beyond the enclosing stream list, a
                       // contradiction inside the file, hence bad format and not a read error.
                       patch32At(b, "strh", 4, 0x7FFFFFF0);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"streamListWithoutHeader",
                   [] {
                       auto b = plainFile();
                       rename(b, "strh", "strX");
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"videoFormatTooSmall",
                   [] { return buildAvi(withVideoFormat(std::vector<uint8_t>(20, 1)), {}); },
                   AVIERR_BADFORMAT},
        DamageCase{"videoFormatSizeLies",
                   [] {
                       auto f = bitmapFormatBytes(4, 2, 24);
                       // The chunk size stays true; the lie is in the format's own first field,
                       // which claims 4000 bytes where far fewer are stored.
                       wr32(f.data(), 4000);
                       return buildAvi(withVideoFormat(f), {});
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"zeroRate",
                   [] {
                       auto s = baseStreams();
                       // Rate divided by scale gives samples per second, so a zero in either
                       // leaves a stream without usable timing. This case spoils the audio stream,
                       // the next one the video stream.
                       s[1].rate = 0;
                       return buildAvi(s, {});
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"zeroScale",
                   [] {
                       auto s = baseStreams();
                       s[0].scale = 0;
                       return buildAvi(s, {});
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"moreStreamsThanChunkIdsNumber",
                   [] { return buildAvi(std::vector<FixtureStream>(101, audioFixture(1, 2)), {}); },
                   AVIERR_BADFORMAT},
        DamageCase{"headerListPastRiff",
                   [] {
                       auto b = plainFile();
                       // A list's size field lies just before its type, hence -4. Only the list
                       // grows here, so it no longer fits in its RIFF parent: bad format.
                       patch32At(b, "hdrl", -4, 0x7FFFFFF0);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"riffAndHeaderListPastFile",
                   [] {
                       auto b = plainFile();
                       // Both sizes grow, and the list's stays below the RIFF's, so the nesting
                       // still looks possible. What fails is reading beyond the real end of the
                       // file, which gives the other error code.
                       wr32(b.data() + 4, 0xFFFFFFF0);
                       patch32At(b, "hdrl", -4, 0xFFFFFF00);
                       return b;
                   },
                   AVIERR_FILEREAD},
        DamageCase{"noMoviList",
                   [] {
                       auto b = plainFile();
                       rename(b, "movi", "movX");
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"riffSizeZero",
                   [] {
                       auto b = plainFile();
                       // A zero size must not be taken for an empty form: both streams are
                       // expected at full length.
                       wr32(b.data() + 4, 0);
                       return b;
                   },
                   AVIERR_OK},
        DamageCase{"cutInsideMovi",
                   [] {
                       auto b = noIndexFile();
                       size_t movi = findFourcc(b, "movi");
                       // Keeps half of what follows the movi identifier, while the list's size
                       // still states the whole. Both streams must come out shorter.
                       b.resize(movi + (b.size() - movi) / 2);
                       return b;
                   },
                   AVIERR_OK, kFewer, kFewer},
        DamageCase{"cutInsideIdx1",
                   [] {
                       auto b = plainFile();
                       // Entries 0 to 2 stay whole and entry 3 is cut after five bytes. The movi
                       // list is untouched, so the full lengths are expected although the index no
                       // longer covers them.
                       b.resize(index1Entry(b, 3) + 5);
                       return b;
                   },
                   AVIERR_OK},
        DamageCase{"idx1EntryPastFile",
                   [] {
                       // The video stream must end before its first unreachable frame, giving
                       // length 2, even though the entries of later frames are intact. The audio
                       // keeps all its samples.
                       auto b = plainFile();
                       // Entries alternate video, audio: entry 4 is the third video frame.
                       wr32(b.data() + index1Entry(b, 4) + 8, 0x7FFFFF00);
                       return b;
                   },
                   AVIERR_OK, 2, kAudioSamples},
        DamageCase{"idx1EntrySizePastFile",
                   [] {
                       auto b = plainFile();
                       // Entry 5 is the third audio chunk and this is its size field. The two
                       // chunks before it remain, 2 * 40 = 80 samples, and the video is
                       // unaffected.
                       wr32(b.data() + index1Entry(b, 5) + 12, 0x7FFFFF00);
                       return b;
                   },
                   AVIERR_OK, kVideoFrames, 80},
        DamageCase{"idx1OffsetsFitNothing",
                   [] {
                       auto b = plainFile();
                       // Twelve entries cover six chunks of each stream. The offsets become 3, 19,
                       // 35 and so on, all odd, while RIFF chunks start at even positions, so no
                       // entry can point at a chunk. Full lengths are still expected.
                       for (size_t n = 0; n < 12; ++n)
                           wr32(b.data() + index1Entry(b, n) + 8, 3 + 16 * n);
                       return b;
                   },
                   AVIERR_OK},
        DamageCase{"idx1SizePastRiff",
                   [] {
                       auto b = plainFile();
                       // The size claims almost 4 GB, but the entries really present are enough
                       // for full lengths.
                       patch32At(b, "idx1", 4, 0xFFFFFF00);
                       return b;
                   },
                   AVIERR_OK},
        DamageCase{"chunkPastMoviWithoutIndex",
                   [] {
                       auto b = noIndexFile();
                       // The fourth chunk of the movi list claims more than the list holds.
                       size_t at =
                           findFourcc(b, "01wb", findFourcc(b, "01wb", findFourcc(b, "movi")) + 4);
                       // The chunks alternate video, audio, so the walk gets through two frames
                       // and one sound chunk before this one: lengths 2 and 40.
                       wr32(b.data() + at + 4, 0x00FFFFFF);
                       return b;
                   },
                   AVIERR_OK, 2, 40},
        DamageCase{"standardIndexesOverlap",
                   [] {
                       // Two streams laying claim to one index contradict each other, so the open
                       // is refused instead of giving shortened streams. In each indx chunk, 8
                       // bytes of chunk header and 24 of fixed fields precede the first entry,
                       // which begins with an 8-byte file offset.
                       auto b = openDmlFile();
                       size_t first = findFourcc(b, "indx");
                       size_t second = findFourcc(b, "indx", first + 4);
                       // The audio stream's first standard index is the video stream's.
                       std::memcpy(b.data() + second + 8 + 24, b.data() + first + 8 + 24, 8);
                       return b;
                   },
                   AVIERR_BADFORMAT},
        DamageCase{"standardIndexPastFile",
                   [] {
                       auto b = openDmlFile();
                       size_t indx = findFourcc(b, "indx");
                       // Entries are 16 bytes, so this is the low half of the second entry's
                       // offset in the video stream. The first index still gives its three frames.
                       wr32(b.data() + indx + 8 + 24 + 16, 0xFFFFFF00);
                       return b;
                   },
                   AVIERR_OK, 3, kAudioSamples},
        DamageCase{"standardIndexClaimsHugeCount",
                   [] {
                       auto b = openDmlFile();
                       // Twelve bytes from the identifier is the entry count. It must be bounded
                       // by what the chunk can hold, as the full lengths are still expected.
                       patch32At(b, "ix00", 12, 0xFFFFFFFF);
                       return b;
                   },
                   AVIERR_OK},
        DamageCase{"standardIndexEntriesOfZeros",
                   [] {
                       auto b = openDmlFile();
                       size_t ix = findFourcc(b, "ix01");
                       // Clears the three 8-byte entries of the first audio index, after its
                       // 8-byte chunk header and 24 bytes of fixed fields. All 240 samples are
                       // expected all the same, in the right order.
                       std::fill(b.begin() + ix + 8 + 24, b.begin() + ix + 8 + 24 + 8 * 3, 0);
                       return b;
                   },
                   AVIERR_OK},
        DamageCase{"superIndexClaimsHugeCount",
                   [] {
                       auto b = openDmlFile();
                       // The count field sits at the same place as in a standard index; here it is
                       // the video stream's super index that overstates it.
                       patch32At(b, "indx", 12, 0x7FFFFFFF);
                       return b;
                   },
                   AVIERR_OK}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Reading fails for a missing file and for a folder; creating fails when the parent folder is
// missing and when the path is itself a folder. Each gives the same code, and no file object may
// be left behind.
TEST(DamagedFile, MissingFileAndFolderDoNotOpen) {
    ScratchFolder folder;
    FileRef file;
    EXPECT_EQ(AVIFileOpenA(file.put(), (folder / "none.avi").c_str(), OF_READ, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenA(file.put(), folder.path().c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenA(file.put(), (folder / "no/such/folder.avi").c_str(),
                           OF_CREATE | OF_WRITE, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenA(file.put(), folder.path().c_str(), OF_CREATE | OF_WRITE, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(file.p, nullptr);
}

}  // namespace
}  // namespace vfwtest
