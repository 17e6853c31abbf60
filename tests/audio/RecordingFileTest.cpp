// What a recording keeps: every byte heard up to the stop, in a valid WAV file whatever the disks
// do, and no capture or temporary file left behind on any path.
#include <gtest/gtest.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>

#include "AudioTestSupport.h"
#include "edit/CompressionOptions.h"

namespace {

using namespace audiotest;
namespace fs = std::filesystem;

WAVEFORMATEX formatOf(int32_t code) {
    WAVEFORMATEX* made = kmm::pcmFormatFromCode(code);
    WAVEFORMATEX copy = *made;
    KrMemFree(made);
    return copy;
}

// Bytes the microphone delivers in `ms` of recording (whole frames, as the clock counts them).
size_t bytesHeardIn(DWORD ms, const WAVEFORMATEX& format) {
    return size_t(ms) * format.nSamplesPerSec / 1000 * format.nBlockAlign;
}

void recordFor(DWORD ms) {
    for (DWORD t = 0; t < ms; t += 50) advance(std::min<DWORD>(50, ms - t));
}

// A WAV file from a PCM recording whose three sizes agree with its length; its sound bytes.
std::vector<BYTE> validRecording(const std::string& path, const WAVEFORMATEX& format) {
    const std::vector<BYTE> file = readFile(path);
    EXPECT_GE(file.size(), 58u);
    if (file.size() < 58) return {};
    const uint32_t data = le32(file, 54);
    EXPECT_EQ(fourcc(file, 0), "RIFF");
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(fourcc(file, 50), "data");
    EXPECT_EQ(size_t(data) + 58 + (data & 1), file.size());
    EXPECT_EQ(data % format.nBlockAlign, 0u) << "whole frames only";
    EXPECT_EQ(le32(file, 46), data / format.nBlockAlign) << "the fact chunk's sample count";
    return std::vector<BYTE>(file.begin() + 58, file.begin() + 58 + data);
}

// The calling test's own temporary folder, so that what is left in it is the test's alone.
class TempFolder {
  public:
    explicit TempFolder(const fs::path& folder) : folder_(folder) {
        const char* old = std::getenv("TMPDIR");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~TempFolder() {
        if (hadOld_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // Names left by the library (its temporary files all begin with "KR").
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("KR", 0) == 0) out.push_back(name);
        }
        return out;
    }

  private:
    fs::path folder_;
    std::string old_;
    bool hadOld_ = false;
};

// A small tmpfs of its own (or a read-only one), so a disk can run full while a test records.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, size_t bytes, bool readOnly = false) : at_(at) {
        fs::create_directories(at_);
        const std::string options = "size=" + std::to_string(bytes) + (readOnly ? ",ro" : "");
        mounted_ =
            mount("tmpfs", at_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(at_, ignored);
    }
    bool mounted() const { return mounted_; }
    std::string path(const char* name) const { return (at_ / name).string(); }

  private:
    fs::path at_;
    bool mounted_ = false;
};

class RecordingFileTest : public VirtualAudioTest {
  protected:
    void SetUp() override {
        VirtualAudioTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("krvid10n-recording-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "tmp");
        temp_ = std::make_unique<TempFolder>(root_ / "tmp");
    }
    void TearDown() override {
        K_MMStopRecord();
        EXPECT_TRUE(temp_->leftovers().empty())
            << "left in the temporary folder: " << testing::PrintToString(temp_->leftovers());
        temp_.reset();
        fs::remove_all(root_);
        VirtualAudioTest::TearDown();
    }

    std::string target(const char* name) const { return (root_ / name).string(); }
    fs::path root_;
    std::unique_ptr<TempFolder> temp_;
};

TEST_F(RecordingFileTest, AStopKeepsEveryByteHeardUpToIt) {
    struct Case {
        int32_t code;
        DWORD ms;
    } cases[] = {
        {WAVE_FORMAT_1M08, 2500},  // less than one 32000-byte buffer
        {WAVE_FORMAT_1M08, 5000},  // one buffer and most of the next
        {WAVE_FORMAT_4S16, 300},   // a buffer and a bit at 176400 bytes per second
        {WAVE_FORMAT_2M16, 1451},  // exactly one buffer: nothing partial at the stop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " for " << c.ms << " ms");
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        const WAVEFORMATEX format = formatOf(c.code);
        const size_t heard = bytesHeardIn(c.ms, format);
        const std::vector<BYTE> signal = pattern(heard + 4000, static_cast<unsigned>(c.ms));
        ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
        const std::string wav = target("kept.wav");
        ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, c.code), RC_OK);
        recordFor(c.ms);
        ASSERT_EQ(K_MMStopRecord(), RC_OK);
        const std::vector<BYTE> data = validRecording(wav, format);
        ASSERT_EQ(data.size(), heard);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), signal.begin()));
    }
}

// Buffers the device returned while the caller's loop was busy are written at the stop too.
TEST_F(RecordingFileTest, BuffersNotYetHandledAtTheStopAreKept) {
    const WAVEFORMATEX format = formatOf(WAVE_FORMAT_4M16);
    const std::vector<BYTE> signal = pattern(100000, 3);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    const std::string wav = target("unhandled.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_4M16), RC_OK);
    HostAdvanceClock(400);  // 35280 bytes: one buffer returned, its message not dispatched
    HostAudioUpdate();
    ASSERT_EQ(K_MMStopRecord(), RC_OK);
    const std::vector<BYTE> data = validRecording(wav, format);
    ASSERT_EQ(data.size(), bytesHeardIn(400, format));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), signal.begin()));
}

TEST_F(RecordingFileTest, AnUnwritableTargetIsRefusedAtTheStart) {
    SmallDisk readOnly(root_ / "ro", 65536, true);
    std::vector<std::string> targets = {target("no/such/folder/x.wav")};
    if (readOnly.mounted()) targets.push_back(readOnly.path("x.wav"));
    for (const std::string& wav : targets) {
        SCOPED_TRACE(wav);
        EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M08), RC_FILE_OPEN);
        EXPECT_FALSE(HostIsMicrophoneOpen());
        EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
        EXPECT_FALSE(fileExists(wav));
    }
    // A writable target is not left behind by the check when the start fails later.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    EXPECT_EQ(K_MMStartRecord(target("later.wav").c_str(), nullptr, 0, WAVE_FORMAT_1M08),
              RC_NO_WAVE_INPUT);
    EXPECT_FALSE(fileExists(target("later.wav")));
}

TEST_F(RecordingFileTest, AFullTargetDiskKeepsWhatFitInAValidFile) {
    SmallDisk disk(root_ / "small", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const WAVEFORMATEX format = formatOf(WAVE_FORMAT_4M16);
    const std::vector<BYTE> signal = pattern(bytesHeardIn(2000, format), 7);  // 176400 bytes
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    const std::string wav = disk.path("full.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_4M16), RC_OK);
    recordFor(2000);
    EXPECT_EQ(K_MMStopRecord(), RC_FILE_WRITE);
    const std::vector<BYTE> data = validRecording(wav, format);
    EXPECT_GT(data.size(), 32000u) << "the disk held some of it";
    EXPECT_LT(data.size(), signal.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), signal.begin()));
}

TEST_F(RecordingFileTest, AFullTemporaryFolderIsReportedAndWhatWasRecordedIsKept) {
    SmallDisk disk(root_ / "smalltmp", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    TempFolder fullTemp(root_ / "smalltmp");
    const WAVEFORMATEX format = formatOf(WAVE_FORMAT_4S16);
    const std::vector<BYTE> signal = pattern(192000, 9);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    const std::string wav = target("fromfulltemp.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_4S16), RC_OK);
    recordFor(1200);  // 211680 bytes heard, far more than the folder holds
    EXPECT_EQ(K_MMStopRecord(), RC_FILE_WRITE);
    const std::vector<BYTE> data = validRecording(wav, format);
    EXPECT_GT(data.size(), 0u);
    EXPECT_LE(data.size(), 64u * 1024) << "no more than the folder holds";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), signal.begin()));
    EXPECT_TRUE(fullTemp.leftovers().empty()) << testing::PrintToString(fullTemp.leftovers());
}

TEST_F(RecordingFileTest, ATemporaryRecordingGoesWithTheHandleItWasGiven) {
    const std::vector<BYTE> signal = pattern(40000, 11);
    MovieHandle handle;
    ASSERT_EQ(K_MMInit(&handle), RC_OK);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ASSERT_EQ(K_MMStartRecord(nullptr, &handle, 0, WAVE_FORMAT_4M16), RC_OK);
    recordFor(500);
    // The recording opens in graph mode in the handle, which owns the file: freeing the handle
    // deletes it.
    EXPECT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_EQ(handle.mode, 0);
    EXPECT_TRUE(handle.flags & MH_OPEN);
    ASSERT_NE(handle.tempFileName, nullptr);
    const std::string wav = handle.tempFileName;
    EXPECT_EQ(validRecording(wav, formatOf(WAVE_FORMAT_4M16)).size(),
              bytesHeardIn(500, formatOf(WAVE_FORMAT_4M16)));
    K_MMFree(&handle);
    EXPECT_FALSE(fileExists(wav));
    EXPECT_EQ(handle.tempFileName, nullptr);
}

TEST_F(RecordingFileTest, ATemporaryRecordingWithNowhereToGoIsRefused) {
    EXPECT_EQ(K_MMStartRecord(nullptr, nullptr, 0, WAVE_FORMAT_1M08), RC_INVALID_PARAM);
    EXPECT_FALSE(HostIsMicrophoneOpen());
}

}  // namespace

namespace {

// A thread that ends while it records a temporary recording for a closed handle leaves the
// file to that handle, whose free deletes it.
TEST_F(RecordingFileTest, AThreadEndingWhileItRecordsHandsTheFileToItsHandle) {
    static MovieHandle handle;
    ASSERT_EQ(K_MMInit(&handle), RC_OK);
    const std::vector<BYTE> signal = pattern(20000, 13);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    const DWORD started = runOnHostThread([](LPVOID) -> DWORD {
        const int started = K_MMStartRecord(nullptr, &handle, 0, WAVE_FORMAT_4M16);
        recordFor(200);  // this thread's window takes the device's messages
        return static_cast<DWORD>(started);
    });
    ASSERT_EQ(started, static_cast<DWORD>(RC_OK));
    EXPECT_FALSE(HostIsMicrophoneOpen());
    ASSERT_NE(handle.tempFileName, nullptr) << "the recording went to the handle";
    const std::string wav = handle.tempFileName;
    const std::vector<BYTE> data = validRecording(wav, formatOf(WAVE_FORMAT_4M16));
    ASSERT_EQ(data.size(), bytesHeardIn(200, formatOf(WAVE_FORMAT_4M16)));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), signal.begin()));
    K_MMFree(&handle);
    EXPECT_FALSE(fileExists(wav));
}

}  // namespace
