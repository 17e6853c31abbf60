// AVI files larger than one RIFF part (OpenDML): the AVI splitter reads the frames of every
// part, by the streams' super-indexes and the parts' standard indexes, or by walking each part's
// 'movi' list when the file has no such index. The files are made by hand: small ones that
// writers only split when they pass a gigabyte.
#include <gtest/gtest.h>
#include <host/vfwmsgs.h>

#include <string>

#include "DemuxFilterSupport.h"

namespace demuxtest {
namespace {

// Builds RIFF files: chunks and lists whose sizes are filled in when they end.
class RiffBuilder {
  public:
    void u16(uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void code(const char* c) { bytes.insert(bytes.end(), c, c + 4); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // A chunk (or, with a type, a list) whose size is set by end().
    void begin(const char* id, const char* type = nullptr) {
        code(id);
        open_.push_back(bytes.size());
        u32(0);
        if (type) code(type);
    }
    void end() {
        const size_t at = open_.back();
        open_.pop_back();
        const auto size = static_cast<uint32_t>(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(size >> (8 * i));
        if (size & 1) bytes.push_back(0);
    }
    void patch64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
    }
    std::vector<BYTE> bytes;

  private:
    std::vector<size_t> open_;
};

constexpr int kFramesFirst = 3;
constexpr int kFramesSecond = 2;
constexpr uint32_t kFrameBytes = 4 * 2 * 3;  // 4 x 2 pixels of 24 bits

// Frames of one byte value each (their number), in two RIFF parts, each part's frames followed
// by its standard index; frame 0 of each part is a key frame. Without the super-index its place
// is taken by a JUNK chunk, and nothing indexes the file.
std::vector<BYTE> openDmlFile(bool superIndex) {
    RiffBuilder f;
    f.begin("RIFF", "AVI ");
    f.begin("LIST", "hdrl");
    f.begin("avih");
    f.u32(100000);
    f.zeros(12);
    f.u32(kFramesFirst);
    f.u32(0);
    f.u32(1);
    f.u32(kFrameBytes);
    f.u32(4);
    f.u32(2);
    f.zeros(16);
    f.end();
    f.begin("LIST", "strl");
    f.begin("strh");
    f.code("vids");
    f.code("DIB ");
    f.zeros(12);
    f.u32(1);   // scale
    f.u32(10);  // rate
    f.u32(0);
    f.u32(kFramesFirst + kFramesSecond);
    f.u32(kFrameBytes);
    f.u32(0xFFFFFFFF);
    f.u32(0);
    f.zeros(8);
    f.end();
    f.begin("strf");
    f.u32(40);
    f.u32(4);
    f.u32(2);
    f.u16(1);
    f.u16(24);
    f.u32(0);
    f.u32(kFrameBytes);
    f.zeros(16);
    f.end();
    f.begin(superIndex ? "indx" : "JUNK");
    f.u16(4);
    f.bytes.push_back(0);
    f.bytes.push_back(0);  // an index of indexes
    f.u32(2);
    f.code("00db");
    f.zeros(12);
    std::vector<size_t> entries;
    for (int part = 0; part < 2; ++part) {
        entries.push_back(f.bytes.size());
        f.u64(0);
        f.u32(24 + 8 * 3);
        f.u32(part == 0 ? kFramesFirst : kFramesSecond);
    }
    f.end();
    f.end();  // strl
    f.end();  // hdrl
    int frame = 0;
    auto part = [&](int frames, size_t entry) {
        f.begin("LIST", "movi");
        std::vector<uint32_t> offsets;
        for (int i = 0; i < frames; ++i, ++frame) {
            f.begin("00db");
            offsets.push_back(static_cast<uint32_t>(f.bytes.size()));
            f.bytes.insert(f.bytes.end(), kFrameBytes, static_cast<BYTE>(frame + 1));
            f.end();
        }
        f.patch64(entry, f.bytes.size());
        f.begin("ix00");
        f.u16(2);
        f.bytes.push_back(0);
        f.bytes.push_back(1);  // an index of chunks
        f.u32(static_cast<uint32_t>(frames));
        f.code("00db");
        f.u64(0);  // offsets from the file's start
        f.u32(0);
        for (int i = 0; i < frames; ++i) {
            f.u32(offsets[static_cast<size_t>(i)]);
            f.u32(kFrameBytes | (i == 0 ? 0 : 0x80000000u));
        }
        f.end();
        f.end();  // movi
    };
    part(kFramesFirst, entries[0]);
    f.end();  // RIFF AVI
    f.begin("RIFF", "AVIX");
    part(kFramesSecond, entries[1]);
    f.end();
    return f.bytes;
}

TEST(OpenDml, TheSplitterReadsTheFramesOfEveryRiffPart) {
    for (bool superIndex : {true, false}) {
        SCOPED_TRACE(superIndex ? "indexed" : "walked");
        BytesSource source(openDmlFile(superIndex), MEDIASUBTYPE_Avi);
        std::vector<std::unique_ptr<CollectSink>> sinks;
        std::vector<Ref<IPin>> outputs;
        {
            Ref<IBaseFilter> splitter = createFilter(CLSID_AviSplitter);
            ASSERT_TRUE(splitter);
            Ref<IPin> input = findPin(splitter.get(), u"input pin");
            ASSERT_EQ(source.pin()->Connect(input.get(), nullptr), S_OK);
            ASSERT_TRUE(connectSinks(splitter.get(), &outputs, &sinks));
            ASSERT_EQ(sinks.size(), 1u);
            Ref<IMediaSeeking> seeking = query<IMediaSeeking>(outputs[0].get(), IID_IMediaSeeking);
            LONGLONG duration = 0;
            EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
            EXPECT_EQ(duration, (kFramesFirst + kFramesSecond) * 1'000'000);
            sinks[0]->filter()->Run(0);
            splitter->Run(0);
            ASSERT_TRUE(sinks[0]->waitForEnd());
            const auto samples = sinks[0]->samples();
            ASSERT_EQ(samples.size(), static_cast<size_t>(kFramesFirst + kFramesSecond));
            for (size_t i = 0; i < samples.size(); ++i) {
                EXPECT_EQ(samples[i].size, static_cast<LONG>(kFrameBytes)) << i;
                EXPECT_EQ(samples[i].first, i + 1) << i;
                EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 1'000'000) << i;
                // Indexed, only each part's first frame is a key frame; walked, every chunk is.
                const bool key = !superIndex || i == 0 || i == kFramesFirst;
                EXPECT_EQ(samples[i].sync, key) << i;
            }
            splitter->Stop();
            sinks[0]->filter()->Stop();
            outputs[0]->Disconnect();
            sinks[0]->pin()->Disconnect();
            input->Disconnect();
        }
        source.pin()->Disconnect();
    }
}

}  // namespace
}  // namespace demuxtest
