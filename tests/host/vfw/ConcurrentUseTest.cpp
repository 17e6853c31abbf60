// One file, stream or editable stream used from several threads at once, as the player thread
// and a frame grab do: every reader sees whole, right samples.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <atomic>
#include <thread>

#include "AviFixture.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// Builds one file with two streams, fills the first with 40 distinct frames and lays an editable
// stream over it, then runs four threads at once. Two decode frames, one from the stream itself
// and one through the editable stream; the third writes to the second stream and the fourth copies
// pieces out of the editable one. The threads share only a failure count, checked once all have
// been joined.
TEST(ConcurrentUse, ReadersOfOneStreamAndAWriterOfAnother) {
    AVIFileInit();
    ScratchFolder folder;
    FileRef file;
    ASSERT_EQ(
        AVIFileOpenA(file.put(), (folder / "shared.avi").c_str(), OF_CREATE | OF_WRITE, nullptr),
        AVIERR_OK);
    AVISTREAMINFOA si = videoStreamInfo(25, 1, 8, 8);
    StreamRef video, other;
    ASSERT_EQ(AVIFileCreateStreamA(file.p, video.put(), &si), AVIERR_OK);
    ASSERT_EQ(AVIFileCreateStreamA(file.p, other.put(), &si), AVIERR_OK);
    BITMAPINFOHEADER h = bitmapHeader(8, 8, 24);
    ASSERT_EQ(AVIStreamSetFormat(video.p, 0, &h, sizeof h), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(other.p, 0, &h, sizeof h), AVIERR_OK);
    for (LONG i = 0; i < 40; ++i) {
        std::vector<uint8_t> frame = patternFrame(h.biSizeImage, static_cast<uint32_t>(i));
        ASSERT_EQ(AVIStreamWrite(video.p, i, 1, frame.data(), static_cast<LONG>(frame.size()),
                                 AVIIF_KEYFRAME, nullptr, nullptr),
                  AVIERR_OK);
    }
    StreamRef edit;
    ASSERT_EQ(CreateEditableStream(edit.put(), video.p), AVIERR_OK);

    std::atomic<int> wrong{0};
    auto reader = [&](PAVISTREAM s, int seed) {
        PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
        if (!frames) {
            ++wrong;
            return;
        }
        for (int n = 0; n < 400; ++n) {
            // Since 7 and 40 share no factor, each run of 40 steps visits every frame once, out of
            // order: seed 1 gives 1, 8, 15, 22, 29, 36, 3 and so on.
            LONG i = (n * 7 + seed) % 40;
            const void* dib = AVIStreamGetFrame(frames, i);
            // The pixels start after the 40-byte header, as 24-bit pictures carry no palette.
            if (!dib || std::memcmp(static_cast<const uint8_t*>(dib) + 40,
                                    patternFrame(h.biSizeImage, static_cast<uint32_t>(i)).data(),
                                    h.biSizeImage) != 0)
                ++wrong;
        }
        AVIStreamGetFrameClose(frames);
    };
    std::thread a(reader, video.p, 1);
    std::thread b(reader, edit.p, 5);
    std::thread c([&] {
        for (LONG i = 0; i < 200; ++i) {
            std::vector<uint8_t> frame(h.biSizeImage, static_cast<uint8_t>(i));
            if (AVIStreamWrite(other.p, i, 1, frame.data(), static_cast<LONG>(frame.size()),
                               AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK)
                ++wrong;
        }
    });
    // Copies out of the editable stream meanwhile, which leave it as it was.
    std::thread d([&] {
        for (int n = 0; n < 100; ++n) {
            StreamRef piece;
            // The start runs through 0 to 39, so at 38 and 39 fewer than three samples remain. The
            // length goes in by address, and the piece is checked against the value the call
            // leaves there.
            LONG start = n % 40, length = 3;
            if (EditStreamCopy(edit.p, &start, &length, piece.put()) != AVIERR_OK) ++wrong;
            if (AVIStreamLength(edit.p) != 40 || AVIStreamLength(piece.p) != length) ++wrong;
        }
    });
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(AVIStreamLength(other.p), 200);
    AVIFileExit();
}

}  // namespace
}  // namespace vfwtest
