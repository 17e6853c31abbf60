// The AVI layer's editable streams under many edits: a stream of thousands of segments (a frame
// from alternating sources each), cut, copied and pasted at random against a model of which
// source frame each position holds.
#include <gtest/gtest.h>
#include <host/vfw.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestMovie.h"

namespace {

// Frame n of source s holds the word s << 24 | n.
using Frame = std::pair<int, int>;

// Writes a movie of 1 x 1 frames at 32 bits, so a frame is exactly one four-byte word and
// `contents` can read it back bit for bit. Every step is chained through `ok`: after the first
// failure the rest are skipped, but control still reaches the releases at the end.
bool writeSource(const std::string& path, int id, int frames) {
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr))) return false;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.rcFrame = RECT{0, 0, 1, 1};
    PAVISTREAM s = nullptr;
    bool ok = SUCCEEDED(AVIFileCreateStream(file, &s, &info));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = 1;
    h.biHeight = 1;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biSizeImage = 4;
    ok = ok && SUCCEEDED(AVIStreamSetFormat(s, 0, &h, sizeof(h)));
    for (int i = 0; ok && i < frames; ++i) {
        // Frame 5 of source 2 becomes 0x02000005. The low 24 bits hold the frame number, far more
        // than the 3000 frames used here.
        uint32_t word = static_cast<uint32_t>(id) << 24 | static_cast<uint32_t>(i);
        // Each frame is a key frame and depends on no other, so an edit may place it after any
        // neighbour.
        ok = SUCCEEDED(AVIStreamWrite(s, i, 1, &word, 4, AVIIF_KEYFRAME, nullptr, nullptr));
    }
    // `s` stays null when the stream could not be created, so it is tested before its release; the
    // file is known to be open by now.
    if (s) AVIStreamRelease(s);
    AVIFileRelease(file);
    return ok;
}

std::vector<Frame> contents(PAVISTREAM stream) {
    std::vector<Frame> out;
    const LONG length = AVIStreamLength(stream);
    for (LONG i = 0; i < length; ++i) {
        // If a read stores nothing, the word stays all ones and decodes to frame 16777215 of
        // source 255, which no model holds, so the comparison fails.
        uint32_t word = 0xFFFFFFFF;
        LONG bytes = 0;
        AVIStreamRead(stream, i, 1, &word, 4, &bytes, nullptr);
        out.emplace_back(static_cast<int>(word >> 24), static_cast<int>(word & 0xFFFFFF));
    }
    return out;
}

TEST(EditableStreamTest, ThousandsOfSegmentsKeepTheirOrderThroughRandomEdits) {
    constexpr int kFrames = 3000;
    testmovie::ScratchFile a("source-a.avi"), b("source-b.avi");
    ASSERT_TRUE(writeSource(a.path, 1, kFrames));
    ASSERT_TRUE(writeSource(b.path, 2, kFrames));
    PAVIFILE fileA = nullptr, fileB = nullptr;
    PAVISTREAM sourceA = nullptr, sourceB = nullptr;
    ASSERT_EQ(AVIFileOpenA(&fileA, a.c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileOpenA(&fileB, b.c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(fileA, &sourceA, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(fileB, &sourceB, streamtypeVIDEO, 0), AVIERR_OK);

    // Frame i of A, then frame i of B, and so on: no two neighbours continue each other.
    PAVISTREAM edit = nullptr;
    ASSERT_EQ(CreateEditableStream(&edit, nullptr), AVIERR_OK);
    std::vector<Frame> model;
    for (int i = 0; i < kFrames; ++i) {
        for (auto [source, id] : {std::pair{sourceA, 1}, std::pair{sourceB, 2}}) {
            // Both variables are passed by address, so each paste gets fresh ones; `at` is the
            // current end, which makes the paste an append.
            LONG at = static_cast<LONG>(model.size()), length = 0;
            ASSERT_EQ(EditStreamPaste(edit, &at, &length, source, i, 1), AVIERR_OK);
            model.emplace_back(id, i);
        }
    }
    ASSERT_EQ(contents(edit), model);

    // The fixed seed gives the same sequence of edits on every run, so a failing step number can
    // be reproduced.
    std::mt19937 random(12345);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 400; ++step) {
        const int size = static_cast<int>(model.size());
        // The range is at least one frame and ends inside the stream: with size 6000 and start
        // 5990, the length is 1 to 10. `pick` needs an argument above zero, which holds because
        // every cut piece is pasted back and the model never shrinks between steps.
        LONG start = pick(size), length = 1 + pick(std::min(size - start, 700));
        PAVISTREAM piece = nullptr;
        // Two steps in three cut and the third copies, so the stream grows by the copied pieces as
        // the test goes on.
        const bool cut = step % 3 != 2;
        // The frames are saved before the model is erased, because they are needed again for the
        // paste below.
        std::vector<Frame> taken(model.begin() + start, model.begin() + start + length);
        ASSERT_EQ(cut ? EditStreamCut(edit, &start, &length, &piece)
                      : EditStreamCopy(edit, &start, &length, &piece),
                  AVIERR_OK);
        if (cut) model.erase(model.begin() + start, model.begin() + start + length);
        // The extra one allows a position equal to the length, which appends.
        LONG at = pick(static_cast<int>(model.size()) + 1), pasted = 0;
        ASSERT_EQ(EditStreamPaste(edit, &at, &pasted, piece, 0, -1), AVIERR_OK);
        ASSERT_EQ(pasted, static_cast<LONG>(taken.size()));
        model.insert(model.begin() + at, taken.begin(), taken.end());
        // The piece is released straight after its paste, so later reads of `edit` must not depend
        // on it.
        AVIStreamRelease(piece);
        ASSERT_EQ(AVIStreamLength(edit), static_cast<LONG>(model.size()));
        // The length is compared on every step, the full contents on every 50th. The last such
        // step is 350; the comparison after the loop covers the rest.
        if (step % 50 == 0) {
            ASSERT_EQ(contents(edit), model) << "step " << step;
        }
    }
    EXPECT_EQ(contents(edit), model);

    // Deleting everything but the ends, then everything.
    LONG start = 1, length = static_cast<LONG>(model.size()) - 2;
    // Passing null instead of a result stream discards the cut frames.
    ASSERT_EQ(EditStreamCut(edit, &start, &length, nullptr), AVIERR_OK);
    EXPECT_EQ(contents(edit), (std::vector<Frame>{model.front(), model.back()}));
    start = 0;
    length = 2;
    ASSERT_EQ(EditStreamCut(edit, &start, &length, nullptr), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(edit), 0);

    AVIStreamRelease(edit);
    AVIStreamRelease(sourceA);
    AVIStreamRelease(sourceB);
    AVIFileRelease(fileA);
    AVIFileRelease(fileB);
}

}  // namespace
