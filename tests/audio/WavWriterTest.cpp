// The streaming WAV writer and the WAV save of an audio stream, byte by byte.
#include <gtest/gtest.h>
#include <krvid10n.h>

#include <cstring>

#include "AudioTestSupport.h"
#include "audio/WavSave.h"
#include "audio/WavWriter.h"

namespace {

using namespace audiotest;

// Appends the value low byte first, as RIFF stores its numbers: i = 0 pushes bits 0 to 7, i = 3
// pushes bits 24 to 31. 22050 is 0x5622 and becomes 22 56 00 00.
void put32(std::vector<BYTE>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// Takes exactly four characters, so "fmt " needs its trailing space, and the terminating null of
// the literal is not copied.
void putId(std::vector<BYTE>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}
// With n = 0 the range is empty and nothing is added, so the data pointer of an empty vector is
// fine here.
void putBytes(std::vector<BYTE>& out, const void* bytes, size_t n) {
    auto* p = static_cast<const BYTE*>(bytes);
    out.insert(out.end(), p, p + n);
}

// What the streaming writer must produce, built from the layout by hand.
std::vector<BYTE> expectedStreamed(const BYTE* format, size_t formatBytes, uint32_t factSamples,
                                   const std::vector<BYTE>& sound) {
    std::vector<BYTE> out;
    putId(out, "RIFF");
    put32(out, 0);  // patched below
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, static_cast<uint32_t>(formatBytes));
    putBytes(out, format, formatBytes);
    // Chunks start at even offsets, so an odd format is followed by one zero. The size written
    // above stays unpadded: a 19-byte format says 19 but takes 20 bytes.
    if (formatBytes & 1) out.push_back(0);
    putId(out, "fact");
    put32(out, 4);
    put32(out, factSamples);
    putId(out, "data");
    put32(out, static_cast<uint32_t>(sound.size()));
    putBytes(out, sound.data(), sound.size());
    if (sound.size() & 1) out.push_back(0);
    // The RIFF size counts all that follows its own field, pad bytes included, so it can be filled
    // in only once everything else is there.
    uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

TEST(WavWriter, KnownLengthRecording) {
    // 22050 bytes of 11025 Hz 16-bit mono: fact 11025, data 22050, RIFF 58 + 22050 - 8.
    ScratchFile file("known.wav");
    const WAVEFORMATEX format = pcm(1, 11025, 16);
    const std::vector<BYTE> sound = pattern(22050);
    HGLOBAL writer = nullptr;
    // The last argument announces the sound size in bytes, so the writer has the fact and data
    // counts from the start.
    ASSERT_EQ(kmm::wavWriterOpen(&writer, file.c_str(), &format, 22050), RC_OK);
    ASSERT_NE(writer, nullptr);
    // In pieces, as the recording copies its raw file.
    ASSERT_EQ(kmm::wavWriterWrite(writer, sound.data(), 10000), RC_OK);
    // A write of zero bytes must succeed and move nothing: the next piece still starts at offset
    // 10000, and 10000 + 0 + 12050 gives the announced 22050.
    ASSERT_EQ(kmm::wavWriterWrite(writer, sound.data() + 10000, 0), RC_OK);
    ASSERT_EQ(kmm::wavWriterWrite(writer, sound.data() + 10000, 12050), RC_OK);
    ASSERT_EQ(kmm::wavWriterClose(writer), RC_OK);
    const std::vector<BYTE> bytes = readFile(file.path);
    // With an 18-byte format the fact chunk starts at 12 + 8 + 18 = 38, so its count is at 46, and
    // the data chunk starts at 50, so its size is at 54. These three are checked on their own
    // first because a mismatch of whole vectors is hard to read.
    EXPECT_EQ(le32(bytes, 4), 22100u);
    EXPECT_EQ(le32(bytes, 46), 11025u);
    EXPECT_EQ(le32(bytes, 54), 22050u);
    EXPECT_EQ(bytes, expectedStreamed(reinterpret_cast<const BYTE*>(&format), 18, 11025, sound));
}

// Each row makes a format block, opens a writer with the announced length, writes the sound in one
// call, closes, and compares the whole file with expectedStreamed.
TEST(WavWriter, LayoutCases) {
    struct Case {
        const char* what;
        WORD extraBytes;       // cbSize
        int32_t announced;     // dataBytes at open; -1 unknown
        size_t soundBytes;     // written
        DWORD rate, avgBytes;  // bytesPerSample = avgBytes / rate
        // The sound bytes divided by avgBytes / rate, cut to a whole number only at the end. For
        // 10 bytes at 3 / 2 bytes a sample that is 6.67, so 6; cutting 3 / 2 to 1 first would give
        // 10.
        uint32_t fact;
    } cases[] = {
        {"odd sound gets a pad byte", 0, 1001, 1001, 8000, 8000, 1001},
        {"unknown length: the count is written at close", 0, -1, 1001, 8000, 8000, 1001},
        {"unknown length, two bytes a sample", 0, -1, 3000, 8000, 16000, 1500},
        {"extra format bytes", 2, 600, 600, 8000, 16000, 300},
        {"odd format gets a pad byte too", 1, -1, 600, 8000, 16000, 300},
        {"a fractional sample size truncates", 0, 10, 10, 2, 3, 6},
        {"no sound", 0, 0, 0, 8000, 8000, 0},
        {"no sound, unknown length", 0, -1, 0, 8000, 8000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile file("layout.wav");
        // The extra bytes must lie directly behind the 18-byte header in one block, since a writer
        // given a WAVEFORMATEX pointer finds them through cbSize.
        std::vector<BYTE> format(18 + c.extraBytes);
        WAVEFORMATEX header = pcm(1, 8000, 8);
        // Only the rate and the average bytes are replaced. Block align and bits stay those of
        // 8-bit mono, while the expected count follows rate and avgBytes.
        header.nSamplesPerSec = c.rate;
        header.nAvgBytesPerSec = c.avgBytes;
        header.cbSize = c.extraBytes;
        std::memcpy(format.data(), &header, 18);
        // Values other than zero, so that an extra byte that is dropped, cleared or mistaken for
        // the pad byte shows in the comparison.
        for (WORD i = 0; i < c.extraBytes; ++i) format[18 + i] = static_cast<BYTE>(0xA0 + i);
        const std::vector<BYTE> sound = pattern(c.soundBytes, 3);

        HGLOBAL writer = nullptr;
        ASSERT_EQ(
            kmm::wavWriterOpen(&writer, file.c_str(),
                               reinterpret_cast<const WAVEFORMATEX*>(format.data()), c.announced),
            RC_OK);
        // In the two rows without sound this is a write of zero bytes, possibly from a null
        // pointer, and it must be accepted.
        ASSERT_EQ(kmm::wavWriterWrite(writer, sound.data(), static_cast<int32_t>(sound.size())),
                  RC_OK);
        ASSERT_EQ(kmm::wavWriterClose(writer), RC_OK);
        // The file can be compared only after the close, because with an unknown length the counts
        // are written there.
        EXPECT_EQ(readFile(file.path),
                  expectedStreamed(format.data(), format.size(), c.fact, sound));
    }
}

TEST(WavWriter, BadArgumentsAndClosedWriters) {
    ScratchFile file("bad.wav");
    WAVEFORMATEX format = pcm(2, 22050, 16);
    // Starts as a value that is not null, so that the null check after the refused open proves
    // that the open cleared it.
    HGLOBAL writer = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(kmm::wavWriterOpen(nullptr, file.c_str(), &format, 0), RC_INVALID_PARAM);
    EXPECT_EQ(kmm::wavWriterOpen(&writer, nullptr, &format, 0), RC_INVALID_PARAM);
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(kmm::wavWriterOpen(&writer, file.c_str(), nullptr, 0), RC_INVALID_PARAM);
    // The rate and the average bytes are both divisors in the sample count, so a zero in either
    // must be refused at open.
    WAVEFORMATEX noRate = format;
    noRate.nSamplesPerSec = 0;
    EXPECT_EQ(kmm::wavWriterOpen(&writer, file.c_str(), &noRate, 0), RC_INVALID_PARAM);
    WAVEFORMATEX noBytes = format;
    noBytes.nAvgBytesPerSec = 0;
    EXPECT_EQ(kmm::wavWriterOpen(&writer, file.c_str(), &noBytes, 0), RC_INVALID_PARAM);
    // After five refused opens there is still no file: the arguments are checked before anything
    // is created.
    EXPECT_FALSE(fileExists(file.path));
    EXPECT_EQ(kmm::wavWriterOpen(&writer, "/nonexistent-folder-krvid10n/x.wav", &format, 0),
              RC_FILE_OPEN);
    EXPECT_EQ(writer, nullptr);

    EXPECT_EQ(kmm::wavWriterWrite(nullptr, "ab", 2), RC_INVALID_PARAM);
    EXPECT_EQ(kmm::wavWriterClose(nullptr), RC_INVALID_PARAM);
    // Not a writer: a global block that holds something else.
    HGLOBAL stranger = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 128);
    // The block is valid memory filled with zeros, so the refusal must come from looking at what
    // it holds. The block still belongs to the test, which frees it next.
    EXPECT_EQ(kmm::wavWriterWrite(stranger, "ab", 2), RC_INVALID_PARAM);
    GlobalFree(stranger);

    ASSERT_EQ(kmm::wavWriterOpen(&writer, file.c_str(), &format, -1), RC_OK);
    // The writer is open and good here, so these two refusals concern only the buffer and the
    // length. A null buffer is refused because the length is 4.
    EXPECT_EQ(kmm::wavWriterWrite(writer, nullptr, 4), RC_INVALID_PARAM);
    EXPECT_EQ(kmm::wavWriterWrite(writer, "abcd", -4), RC_INVALID_PARAM);
    ASSERT_EQ(kmm::wavWriterClose(writer), RC_OK);
    // Closed: the state is gone.
    EXPECT_EQ(kmm::wavWriterWrite(writer, "abcd", 4), RC_INVALID_PARAM);
    EXPECT_EQ(kmm::wavWriterClose(writer), RC_INVALID_PARAM);
    // Header only: 12 for RIFF and WAVE, 26 for the format chunk, 12 for fact and 8 for the data
    // header. None of the refused writes left a byte.
    EXPECT_EQ(readFile(file.path).size(), 58u);
}

// An edit-mode handle over in-memory streams, as the editing functions leave it.
class SavedHandle {
  public:
    // Fills the handle by hand instead of opening a movie. The object holds the stream pointers
    // but takes no references, so the streams must outlive it.
    SavedHandle(std::vector<IAVIStream*> streams, int32_t activeAudio) : streams_(streams) {
        K_MMInit(&handle);
        handle.flags = MH_OPEN;
        handle.mode = 1;
        // Points into the member, not the parameter, which is gone when the constructor returns. A
        // copy of this object would still point into the original's array.
        handle.streams = reinterpret_cast<void**>(streams_.data());
        handle.streamCount = static_cast<int32_t>(streams_.size());
        handle.activeAudioStream = activeAudio;
    }
    MovieHandle handle;

  private:
    std::vector<IAVIStream*> streams_;
};

// The saved layout differs from the streamed one: no fact chunk, no pad byte after odd sound, and
// no data chunk at all when there is no sound.
std::vector<BYTE> expectedSaved(const WAVEFORMATEX& format, const std::vector<BYTE>& sound) {
    std::vector<BYTE> out;
    putId(out, "RIFF");
    // 30 is 4 for WAVE plus 8 + 18 for the format chunk. With 1001 bytes of sound it is 30 + 8 +
    // 1001 = 1039, eight less than the file's 1047.
    put32(out, static_cast<uint32_t>(30 + (sound.empty() ? 0 : 8 + sound.size())));
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 18);
    putBytes(out, &format, 18);
    if (!sound.empty()) {
        putId(out, "data");
        put32(out, static_cast<uint32_t>(sound.size()));
        putBytes(out, sound.data(), sound.size());
    }
    return out;
}

TEST(WavSave, TheActiveAudioStreamIsSaved) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        // How much of the format the stream hands out: 16 bytes end before cbSize, 18 include it.
        LONG formatBytes;
        // Counted in blocks, not bytes: 2500 blocks of 16-bit stereo are 10000 bytes.
        LONG length;
    } cases[] = {
        {"odd sound has no pad byte", pcm(1, 11025, 8), 16, 1001},
        {"stereo 16-bit", pcm(2, 22050, 16), 18, 2500},
        {"an empty stream is the header only", pcm(1, 8000, 16), 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamShape shape;
        shape.format = c.format;
        shape.formatBytes = c.formatBytes;
        shape.sampleSize = c.format.nBlockAlign;
        shape.length = c.length;
        FakeAudioStream audio(shape);
        StreamShape videoShape;
        videoShape.fccType = streamtypeVIDEO;
        FakeAudioStream video(videoShape);
        // The video stream sits at index 0 and the audio at 1, so a save that took the first
        // stream instead of the active one would fail.
        SavedHandle saved({&video, &audio}, 1);
        ScratchFile file("saved.wav");
        ASSERT_EQ(kmm::saveWav(file.c_str(), &saved.handle), RC_OK);
        WAVEFORMATEX written = c.format;
        written.cbSize = 0;  // a 16-byte format is completed with zeros
        const std::vector<BYTE> bytes = readFile(file.path);
        EXPECT_EQ(bytes, expectedSaved(written, audio.bytesOf(0, c.length)));
        if (c.length == 0) {
            EXPECT_EQ(bytes.size(), 38u);
        }
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        if (c.length > 0 && haveTool("/usr/bin/ffprobe")) {
            bool ok = false;
            std::string probe = commandOutput(
                "/usr/bin/ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts "
                "-of default=nw=1 " +
                    file.path,
                &ok);
            ASSERT_TRUE(ok);
            // The duration is counted in sample frames, so it equals the stream length whatever
            // the number of channels.
            EXPECT_NE(probe.find("duration_ts=" + std::to_string(c.length)), std::string::npos)
                << probe;
            EXPECT_NE(probe.find("channels=" + std::to_string(c.format.nChannels)),
                      std::string::npos)
                << probe;
        }
    }
}

TEST(WavSave, Refusals) {
    StreamShape audioShape;
    FakeAudioStream audio(audioShape);
    StreamShape videoShape;
    videoShape.fccType = streamtypeVIDEO;
    FakeAudioStream video(videoShape);
    ScratchFile file("refused.wav");

    SavedHandle onVideo({&video, &audio}, 0);
    EXPECT_EQ(kmm::saveWav(file.c_str(), &onVideo.handle), RC_NOT_AUDIO);
    EXPECT_FALSE(fileExists(file.path)) << "nothing is made for a video stream";

    SavedHandle noAudio({&video}, -1);
    EXPECT_EQ(kmm::saveWav(file.c_str(), &noAudio.handle), RC_INVALID_PARAM);
    // Index 2 equals the stream count, the first value past the end.
    SavedHandle pastTheEnd({&video, &audio}, 2);
    EXPECT_EQ(kmm::saveWav(file.c_str(), &pastTheEnd.handle), RC_INVALID_PARAM);
    SavedHandle good({&video, &audio}, 1);
    EXPECT_EQ(kmm::saveWav(nullptr, &good.handle), RC_INVALID_PARAM);
    EXPECT_EQ(kmm::saveWav(file.c_str(), nullptr), RC_INVALID_PARAM);
    MovieHandle cleared;
    K_MMInit(&cleared);
    EXPECT_EQ(kmm::saveWav(file.c_str(), &cleared), RC_INVALID_PARAM);
    // The same streams and index as the good handle. Only the mode differs, so the mode alone
    // causes the refusal.
    SavedHandle graph({&video, &audio}, 1);
    graph.handle.mode = 0;
    EXPECT_EQ(kmm::saveWav(file.c_str(), &graph.handle), RC_INVALID_PARAM);
    EXPECT_FALSE(fileExists(file.path));

    // A file that cannot be created is reported here as a write error, while wavWriterOpen gives
    // RC_FILE_OPEN for the same path.
    EXPECT_EQ(kmm::saveWav("/nonexistent-folder-krvid10n/x.wav", &good.handle), RC_FILE_WRITE);

    StreamShape brokenShape;
    FakeAudioStream broken(brokenShape);
    // Reads fail from position 10 on, so the save has to give up on a stream whose type and index
    // are both valid.
    broken.failReadsFrom(10);
    SavedHandle unreadable({&broken}, 0);
    EXPECT_EQ(kmm::saveWav(file.c_str(), &unreadable.handle), RC_FILE_READ);
    // Only the test's own reference is left, so the failed save gave back whatever it took.
    EXPECT_EQ(broken.references(), 1u);
}

}  // namespace
