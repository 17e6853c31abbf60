// Editing a movie while it plays: it stops first, as K_MMStop stops it, and does not restart.
#include <algorithm>
#include <atomic>
#include <thread>

#include "EditFixture.h"

namespace {

// Until `done`: moves the clock on, reads the position (as a caller's window would) and serves
// this thread's messages, while another thread edits.
void keepTheClockGoing(MovieHandle& handle, const std::atomic<bool>& done) {
    // Ends at the first look after `done` is set, or after 100000 steps at the latest. The caller
    // joins the editing thread afterwards.
    for (int step = 0; step < 100000 && !done; ++step) {
        HostAdvanceClock(20);
        HostAudioUpdate();
        int32_t position = 0;
        K_MMGetCurrentPos(&handle, &position);
        // A thread can fetch only the messages of its own windows, so those made by the test
        // thread are served here alone. Fetching also lets in messages sent from other threads,
        // whose senders wait until then.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        // Gives the editing thread a chance to run between two steps.
        std::this_thread::yield();
    }
}

// The events pile up over a whole test, so callers compare this number with the plays so far and
// not with one.
int count(const std::vector<int32_t>& events, int32_t code) {
    return static_cast<int>(std::count(events.begin(), events.end(), code));
}

TEST_F(EditTest, AnEditStopsAPlayingMovieWithItsNotificationAndDoesNotRestartIt) {
    open({.frames = 20});
    KrBitmap red = solid(32, 24, kRed);
    BITMAPINFOHEADER format = videoFormat(32, 24);
    // All edits work on the same movie in this order, and the expected frames at the end depend on
    // it. The last one removes stream 1, which the one before it added.
    const std::vector<std::pair<const char*, std::function<int()>>> edits = {
        {"replace", [&] { return K_MMReplaceFrame(&handle, 19, &red); }},
        {"insert", [&] { return K_MMInsertFrame(&handle, 0, &red); }},
        {"delete", [&] { return K_MMDeleteFrames(&handle, 1, 1, EDIT_VIDEO); }},
        {"paste",
         [&] {
             // Copy and paste count as one edit: the play state is checked after both.
             EXPECT_EQ(K_MMCopyFrames(&handle, 5, 1, EDIT_VIDEO), RC_OK);
             return K_MMPasteFrames(&handle, 0, 1, EDIT_VIDEO);
         }},
        {"add stream", [&] { return K_MMAddStream(&handle, ST_VIDEO, &format, nullptr, 10); }},
        {"delete stream", [&] { return K_MMDeleteStream(&handle, 1); }},
    };
    int plays = 0;
    for (auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        ASSERT_EQ(K_MMSetCurrentPos(&handle, 0), RC_OK);
        play();
        ++plays;
        // About 20 frames at 10 per second are far from over at this point, so the stop seen below
        // comes from the edit and not from the end of the movie.
        advance(300);
        ASSERT_EQ(handle.playState, PS_PLAYING);
        // One stop fewer than plays before the edit and as many after it: each edit sends exactly
        // one notification.
        ASSERT_EQ(count(events(), MMN_STOP), plays - 1);
        EXPECT_EQ(edit(), RC_OK);
        EXPECT_EQ(handle.playState, PS_STOPPED);
        EXPECT_EQ(count(events(), MMN_STOP), plays);
        // The clock runs on so that a delayed restart would show, either in the play state or as
        // an extra play event.
        advance(500);
        EXPECT_EQ(handle.playState, PS_STOPPED);
        EXPECT_EQ(count(events(), MMN_PLAY), plays);
    }
    // Replace 19, insert before 0, delete the old frame 0, paste (the old) frame 5 before all.
    std::vector<DWORD> want = {testmovie::colourOf(5), kRed};
    // After the delete, red stands at 0 in place of old frame 0, so positions 1 to 18 match the
    // old numbers and copying position 5 takes old frame 5. The result has 21 frames.
    for (DWORD c : coloursOf(range(1, 19))) want.push_back(c);
    want.push_back(kRed);
    EXPECT_EQ(frameColours(), want);
    KrBitmapFree(&red);
}

TEST_F(EditTest, EditsFromAnotherThreadWhileTheMoviePlays) {
    open({.frames = 10, .audioRate = 8000});
    std::atomic<bool> done{false};
    // The editing thread only counts its failures; the test thread checks the number once it has
    // joined.
    std::atomic<int> failures{0};
    std::thread editor([&] {
        KrBitmap red = solid(32, 24, kRed);
        for (int i = 0; i < 5; ++i) {
            if (K_MMPlay(&handle, nullptr) != RC_OK) ++failures;
            if (K_MMInsertFrame(&handle, 0, &red) != RC_OK) ++failures;
            // The movie must already have stopped when the edit returns, not some time later.
            if (K_MMIsPlaying(&handle)) ++failures;
            if (K_MMPlay(&handle, nullptr) != RC_OK) ++failures;
            if (K_MMDeleteFrames(&handle, 5, 800, EDIT_AUDIO) != RC_OK) ++failures;
        }
        KrBitmapFree(&red);
        done = true;
    });
    keepTheClockGoing(handle, done);
    editor.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(failures, 0);
    idle();
    // Five passes each put one red frame in front.
    std::vector<DWORD> want(5, kRed);
    for (DWORD c : coloursOf(range(0, 10))) want.push_back(c);
    EXPECT_EQ(frameColours(), want);
    // Each pass removes 800 samples from position 5 on, so five passes take 4000: samples 5 to
    // 4004 are gone and 4000 of the 8000 remain.
    std::vector<int16_t> sound = toneSamples(0, 5);
    for (int16_t s : toneSamples(4005, 8000)) sound.push_back(s);
    EXPECT_EQ(samplesOf(stream(handle, handle.activeAudioStream)), sound);
}

TEST_F(EditTest, CopyPasteReplaceAndStreamChangesFromAnotherThreadWhileTheMoviePlays) {
    open({.frames = 10});
    // Only the editing thread changes the model while it runs, and the test thread reads it after
    // the join, so it needs no lock.
    std::vector<DWORD> model = coloursOf(range(0, 10));  // what the movie should hold
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread editor([&] {
        KrBitmap blue = solid(32, 24, kBlue);
        BITMAPINFOHEADER format = videoFormat(16, 12);
        auto check = [&](bool ok) {
            if (!ok) ++failures;
        };
        for (int i = 0; i < 4; ++i) {
            check(K_MMPlay(&handle, nullptr) == RC_OK);
            check(K_MMCopyFrames(&handle, 9, 1, EDIT_VIDEO) == RC_OK);
            check(K_MMPasteFrames(&handle, 0, 1, EDIT_VIDEO) == RC_OK);
            // Position 9 holds another frame on each pass, as the new one in front moves the rest
            // along: the four passes copy old frames 9, 8, 7 and 6. Inserting an element of the
            // same vector is allowed.
            model.insert(model.begin(), model[9]);
            check(K_MMPlay(&handle, nullptr) == RC_OK);
            check(K_MMReplaceFrame(&handle, 1, &blue) == RC_OK);
            model[1] = kBlue;
            check(K_MMPlay(&handle, nullptr) == RC_OK);
            check(K_MMAddStream(&handle, ST_VIDEO, &format, nullptr, 10) == RC_OK);
            // The added 16 x 12 stream is made the active one, so deleting it must bring the first
            // stream back.
            check(K_MMSetActive(&handle, 1) == RC_OK);
            int32_t kind = 0;
            check(K_MMGetStreamType(&handle, 1, &kind) == RC_OK && kind == ST_VIDEO);
            check(K_MMPlay(&handle, nullptr) == RC_OK);
            check(K_MMDeleteStream(&handle, 1) == RC_OK);
            check(!K_MMIsPlaying(&handle));
        }
        KrBitmapFree(&blue);
        done = true;
    });
    keepTheClockGoing(handle, done);
    editor.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(failures, 0);
    idle();
    EXPECT_EQ(handle.streamCount, 1);
    // A width of 16 here would mean the movie had kept the size of the deleted stream.
    EXPECT_EQ(handle.width, 32);
    EXPECT_EQ(frameColours(), model);
}

}  // namespace
