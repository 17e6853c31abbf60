// AVISaveV on files whose headers lie about their buffer sizes (memory bounded by the real
// samples), and the permission bits of the files a save writes.
#include <gtest/gtest.h>
#include <host/avisave.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

#include "SaveMovies.h"
#include "VfwTestSupport.h"

using namespace vfwtest;
using namespace savetest;

namespace {

// The largest resident size this process has reached so far, in bytes.
int64_t maxResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// Puts `value` into the suggested buffer size of the main header and of every stream header.
void setSuggestedBufferSizes(const std::string& path, uint32_t value) {
    std::vector<uint8_t> bytes = readBytes(path);
    size_t avih = findFourcc(bytes, "avih");
    ASSERT_NE(avih, std::string::npos);
    wr32(&bytes[avih + 8 + 28], value);
    int streams = 0;
    for (size_t at = findFourcc(bytes, "strh"); at != std::string::npos;
         at = findFourcc(bytes, "strh", at + 4)) {
        wr32(&bytes[at + 8 + 36], value);
        ++streams;
    }
    ASSERT_EQ(streams, 2);
    writeBytes(path, bytes);
}

uint32_t suggestedInStreamHeader(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    size_t at = findFourcc(bytes, "strh");
    return at == std::string::npos ? 0 : rd32(&bytes[at + 8 + 36]);
}

class SaveBoundsTest : public ::testing::Test {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

TEST_F(SaveBoundsTest, HugeSuggestedBufferSizeIsNotTrusted) {
    // A small file: 20 frames of 384 bytes and 4000 16-bit samples.
    MovieShape shape;
    shape.audioSamples = 4000;
    const std::string sane = folder / "sane.avi";
    ASSERT_TRUE(writeMovie(sane, shape));
    ASSERT_LT(fileSize(sane), 32u << 10);

    for (uint32_t lie : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(lie);
        const std::string lying = folder / "lying.avi";
        writeBytes(lying, readBytes(sane));
        setSuggestedBufferSizes(lying, lie);

        FileRef file, saneFile;
        std::vector<StreamRef> streams, saneStreams;
        ASSERT_EQ(openStreams(lying, OF_READ, file, streams), AVIERR_OK);
        ASSERT_EQ(openStreams(sane, OF_READ, saneFile, saneStreams), AVIERR_OK);
        // Readers are told the real largest sample, whatever the header said.
        EXPECT_EQ(infoOf(streams[0].p).dwSuggestedBufferSize, kFrameBytes);
        EXPECT_EQ(infoOf(streams[0].p).dwSuggestedBufferSize,
                  infoOf(saneStreams[0].p).dwSuggestedBufferSize);
        EXPECT_EQ(infoOf(streams[1].p).dwSuggestedBufferSize,
                  infoOf(saneStreams[1].p).dwSuggestedBufferSize);
        AVIFILEINFOA fi{};
        ASSERT_EQ(AVIFileInfoA(file.p, &fi, sizeof fi), AVIERR_OK);
        EXPECT_LT(fi.dwSuggestedBufferSize, 1u << 20);

        const int64_t before = maxResidentBytes();
        PAVISTREAM both[2] = {streams[0].p, streams[1].p};
        const std::string saved = folder / "saved.avi";
        ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, both, nullptr), AVIERR_OK);
        // A buffer of the header's size would have been touched in full.
        EXPECT_LT(maxResidentBytes() - before, 64 << 20);

        FileRef savedFile;
        std::vector<StreamRef> savedStreams;
        ASSERT_EQ(openStreams(saved, OF_READ, savedFile, savedStreams), AVIERR_OK);
        ASSERT_EQ(savedStreams.size(), 2u);
        for (int s = 0; s < 2; ++s)
            ASSERT_EQ(AVIStreamLength(savedStreams[s].p), AVIStreamLength(saneStreams[s].p));
        EXPECT_EQ(readAllSamples(savedStreams[1].p), readAllSamples(saneStreams[1].p));
        for (LONG i = 0; i < AVIStreamLength(saneStreams[0].p); ++i)
            ASSERT_EQ(readSample(savedStreams[0].p, i), readSample(saneStreams[0].p, i));
        // The lie is not passed on to the new file.
        EXPECT_EQ(suggestedInStreamHeader(saved), kFrameBytes);
    }
}

class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }

  private:
    mode_t old_;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST_F(SaveBoundsTest, SavedFileModeFollowsUmaskOrTheReplacedFile) {
    const std::string source = folder / "source.avi";
    ASSERT_TRUE(writeMovie(source, MovieShape{}));
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(source, OF_READ, file, streams), AVIERR_OK);
    PAVISTREAM both[2] = {streams[0].p, streams[1].p};

    struct Case {
        mode_t mask;
        mode_t newFile;
    };
    for (const Case& c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
        SCOPED_TRACE(c.mask);
        UmaskScope scope(c.mask);
        const std::string created = folder / "created.avi";
        const std::string saved = folder / "saved.avi";
        std::remove(created.c_str());
        std::remove(saved.c_str());

        // A new file through the writer and one through the save get the same mode.
        ASSERT_TRUE(writeMovie(created, MovieShape{}));
        EXPECT_EQ(modeOf(created), c.newFile);
        ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, both, nullptr), AVIERR_OK);
        EXPECT_EQ(modeOf(saved), c.newFile);

        // Saved again over a file with a mode of its own, the file keeps it.
        ASSERT_EQ(chmod(saved.c_str(), 0640), 0);
        ASSERT_EQ(AVISaveVA(saved.c_str(), nullptr, nullptr, 2, both, nullptr), AVIERR_OK);
        EXPECT_EQ(modeOf(saved), 0640u);
        FileRef again;
        std::vector<StreamRef> savedStreams;
        ASSERT_EQ(openStreams(saved, OF_READ, again, savedStreams), AVIERR_OK);
        EXPECT_EQ(AVIStreamLength(savedStreams[0].p), AVIStreamLength(streams[0].p));
    }
}

}  // namespace
