// The committed AVI seed files (tests/data/avi) open, and every sample and frame of them reads.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <filesystem>

#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

std::string seedFolder() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../data/avi").lexically_normal();
}

TEST(SeedCorpus, EverySeedOpensAndReadsThrough) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seedFolder())) {
        if (entry.path().extension() != ".avi") continue;
        ++seeds;
        SCOPED_TRACE(entry.path().filename().string());
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(entry.path().string(), OF_READ, file, streams), AVIERR_OK);
        ASSERT_FALSE(streams.empty());
        for (const StreamRef& s : streams) {
            AVISTREAMINFOA info = infoOf(s.p);
            EXPECT_GT(info.dwLength, 0u);
            if (info.dwSampleSize) {
                EXPECT_EQ(readAllSamples(s.p).size(), info.dwLength * info.dwSampleSize);
                continue;
            }
            for (LONG i = 0; i < static_cast<LONG>(info.dwLength); ++i)
                EXPECT_FALSE(readSample(s.p, AVIStreamStart(s.p) + i).empty());
            if (info.fccType != streamtypeVIDEO) continue;
            FrameReaderRef reader(AVIStreamGetFrameOpen(s.p, nullptr));
            ASSERT_NE(reader.p, nullptr);
            for (LONG i = 0; i < static_cast<LONG>(info.dwLength); ++i)
                EXPECT_NE(AVIStreamGetFrame(reader.p, AVIStreamStart(s.p) + i), nullptr);
        }
    }
    EXPECT_GT(seeds, 0u) << "no seed files in " << seedFolder();
}

}  // namespace
}  // namespace vfwtest
