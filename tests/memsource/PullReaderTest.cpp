// A whole movie file read through the memory source by a pulling input pin, as a parser reads
// it, with reads queued on the puller's thread while other threads read synchronously: the
// bytes that arrive are the file's. The files are an AVI written by the library's AVI writer
// and a WAV made by ffmpeg; the streams the copy in memory and the file mapping.
#include <gtest/gtest.h>
#include <host/vfw.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "../host/vfw/ExternalTools.h"
#include "PullFilter.h"
#include "TestMovie.h"
#include "memsource/MappedFileStream.h"
#include "memsource/MemorySourceFilter.h"
#include "memsource/MemoryStream.h"
#include "memsource/StreamSubtypes.h"

namespace {

using kmm::MemorySourceFilter;
using memtest::PullFilter;

std::vector<BYTE> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

enum class Under { Copy, Mapping };

class PullReaderTest : public ::testing::TestWithParam<Under> {
  protected:
    void TearDown() override {
        for (const std::string& path : made) unlink(path.c_str());
    }

    std::string aviFile() {
        AVIFileInit();
        testmovie::MovieShape shape;
        shape.frames = 30;
        shape.width = 64;
        shape.height = 48;
        shape.audioRate = 11025;
        const std::string path = testmovie::scratchPath("memsource.avi");
        made.push_back(path);
        EXPECT_TRUE(testmovie::write(path, shape));
        AVIFileExit();
        return path;
    }
    std::string wavFile() {
        const std::string path = testmovie::scratchPath("memsource.wav");
        made.push_back(path);
        auto result =
            vfwtest::run({vfwtest::ffmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=1.3", "-ar", "22050", "-ac", "2", path});
        EXPECT_EQ(result.status, 0) << result.err;
        return path;
    }

    std::shared_ptr<kmm::ByteStream> streamOf(const std::string& path) {
        if (GetParam() == Under::Mapping) {
            std::shared_ptr<kmm::MappedFileStream> mapped;
            EXPECT_EQ(kmm::MappedFileStream::open(path.c_str(), &mapped), S_OK);
            return mapped;
        }
        const auto bytes = fileBytes(path);
        std::shared_ptr<kmm::MemoryStream> copy;
        EXPECT_EQ(kmm::MemoryStream::create(bytes.data(), static_cast<LONGLONG>(bytes.size()),
                                            kmm::MemoryStream::kUnpaced, &copy),
                  S_OK);
        return copy;
    }

    // Connects a puller to a source over the file offered as `subtype` and reads it all while
    // two other threads read random ranges synchronously; every byte is compared with the file.
    void pullWhole(const std::string& path, const GUID& subtype, LONG blockSize) {
        const auto expected = fileBytes(path);
        ASSERT_GT(expected.size(), 10000u);
        MemorySourceFilter* source = nullptr;
        ASSERT_EQ(MemorySourceFilter::create(streamOf(path), &source), S_OK);
        source->filterInterface()->AddRef();
        MediaTypeRecord type;
        kmm::makeStreamType(subtype, &type);
        ASSERT_EQ(source->setOfferedType(&type), S_OK);
        PullFilter* sink = PullFilter::create();
        sink->pin.subtype = subtype;
        IPin* out = source->outputPin();
        ASSERT_EQ(out->Connect(&sink->pin, nullptr), S_OK);

        std::vector<BYTE> pulled;
        std::string problem = "did not run";
        std::thread puller([&] { problem = sink->pin.pullAll(blockSize, 4, &pulled); });
        std::vector<std::thread> syncReaders;
        std::atomic<int> mismatches{0};
        for (int t = 0; t < 2; ++t) {
            syncReaders.emplace_back([&, t] {
                std::vector<BYTE> buffer(5000);
                const auto size = static_cast<LONGLONG>(expected.size());
                for (int i = 0; i < 200; ++i) {
                    const LONGLONG start = (i * 7717 + t * 131) % (size - 5000);
                    if (sink->pin.reader->SyncRead(start, 5000, buffer.data()) != S_OK ||
                        !std::equal(buffer.begin(), buffer.end(), expected.begin() + start))
                        ++mismatches;
                }
            });
        }
        puller.join();
        for (std::thread& t : syncReaders) t.join();
        EXPECT_EQ(problem, "");
        EXPECT_EQ(mismatches, 0);
        EXPECT_TRUE(pulled == expected) << "the bytes pulled differ from the file's";

        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(sink->pin.Disconnect(), S_OK);
        EXPECT_EQ(sink->base()->Release(), 0u);
        EXPECT_EQ(source->filterInterface()->Release(), 0u);
    }

    std::vector<std::string> made;
};

TEST_P(PullReaderTest, AnAviFileWrittenByTheLibraryComesThroughWhole) {
    const std::string path = aviFile();
    // Blocks that do not divide the file, so that the last one is cut at its end.
    pullWhole(path, MEDIASUBTYPE_Avi, 65536);
    pullWhole(path, MEDIASUBTYPE_Avi, 4093);
}

TEST_P(PullReaderTest, AWavFileMadeByFfmpegComesThroughWhole) {
    SKIP_WITHOUT_FFMPEG();
    pullWhole(wavFile(), MEDIASUBTYPE_WAVE, 65536);
}

INSTANTIATE_TEST_SUITE_P(Streams, PullReaderTest, ::testing::Values(Under::Copy, Under::Mapping),
                         [](const auto& info) {
                             return info.param == Under::Copy ? "Copy" : "Mapping";
                         });

}  // namespace
