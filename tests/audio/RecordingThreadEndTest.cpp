// A thread that ends while it records gives the device back.
#include <gtest/gtest.h>
#include <krvid10n.h>

#include "AudioTestSupport.h"

namespace {

using namespace audiotest;

TEST_F(VirtualAudioTest, AThreadEndingWhileItRecordsClosesTheDevice) {
    ScratchFile wav("ended.wav");
    static const char* path;
    path = wav.c_str();
    const DWORD started = runOnHostThread([](LPVOID) -> DWORD {
        return static_cast<DWORD>(K_MMStartRecord(path, nullptr, 0, WAVE_FORMAT_1M16));
    });
    ASSERT_EQ(started, static_cast<DWORD>(RC_OK));
    EXPECT_FALSE(HostIsMicrophoneOpen());
    EXPECT_FALSE(fileExists(wav.path));  // nothing was recorded, so no file
    // The device is free again for this thread.
    EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M16), RC_OK);
    EXPECT_EQ(K_MMStopRecord(), RC_FAIL);  // stopped before its first buffer filled
}

}  // namespace
