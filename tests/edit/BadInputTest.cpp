// Bad input to the editing functions: the codes they give, and the movie left as it was.
#include "EditFixture.h"

namespace {

// One row of a table: a label for the failure trace, the call with its arguments bound, and the
// code it should give. The handle stays a parameter so that one row can be run against several
// handles.
struct BadCall {
    const char* what;
    std::function<int(MovieHandle*)> call;
    int want;
};

// Every editing function, given the bitmap, format and kind pointers they take.
std::vector<BadCall> everyFunction(KrBitmap* bitmap, const BITMAPINFOHEADER* format,
                                   int32_t* kind) {
    // The lambdas capture the pointers by value because they outlive this function's parameters.
    // What the pointers refer to must outlive the returned rows. The want of 0 is a filler: the
    // test using these rows states the expected codes itself.
    return {
        {"replace", [=](MovieHandle* h) { return K_MMReplaceFrame(h, 0, bitmap); }, 0},
        {"insert", [=](MovieHandle* h) { return K_MMInsertFrame(h, 0, bitmap); }, 0},
        {"delete", [](MovieHandle* h) { return K_MMDeleteFrames(h, 0, 1, EDIT_VIDEO); }, 0},
        {"copy", [](MovieHandle* h) { return K_MMCopyFrames(h, 0, 1, EDIT_VIDEO); }, 0},
        {"paste", [](MovieHandle* h) { return K_MMPasteFrames(h, 0, 1, EDIT_VIDEO); }, 0},
        {"add", [=](MovieHandle* h) { return K_MMAddStream(h, ST_VIDEO, format, nullptr, 10); }, 0},
        {"delete stream", [](MovieHandle* h) { return K_MMDeleteStream(h, 0); }, 0},
        {"set active", [](MovieHandle* h) { return K_MMSetActive(h, 0); }, 0},
        {"stream type", [=](MovieHandle* h) { return K_MMGetStreamType(h, 0, kind); }, 0},
    };
}

TEST_F(EditTest, AHandleThatIsNotAnOpenEditModeMovieIsRefused) {
    KrBitmap red = solid(32, 24, kRed);
    BITMAPINFOHEADER format = videoFormat(32, 24);
    int32_t kind = 0;
    MovieHandle closed;
    // Initialised but never opened, which is refused with the same code as a null handle.
    K_MMInit(&closed);
    // Another mode: nothing behind the record is touched (it holds no streams at all).
    MovieHandle graph{};
    graph.flags = MH_OPEN;
    graph.mode = 0;
    MovieHandle unknown{};
    unknown.flags = MH_OPEN;
    // Unlike mode 0, where copy answers with a code of its own, mode 7 gets RC_WRONG_MODE from
    // every function.
    unknown.mode = 7;
    for (const BadCall& c : everyFunction(&red, &format, &kind)) {
        SCOPED_TRACE(c.what);
        // The other arguments are usable ones, so the code can be put down to the handle.
        EXPECT_EQ(c.call(nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(c.call(&closed), RC_INVALID_PARAM);
        // A graph-mode copy takes the picture on screen; this record has no graph to show one.
        EXPECT_EQ(c.call(&graph),
                  std::string(c.what) == "copy" ? int{RC_BAD_FORMAT} : int{RC_WRONG_MODE});
        EXPECT_EQ(c.call(&unknown), RC_WRONG_MODE);
    }
    // And a movie that was freed.
    open({.frames = 3});
    // Freeing ends the movie but not the record, which can still be passed in and has to answer
    // like one that was never opened.
    K_MMFree(&handle);
    for (const BadCall& c : everyFunction(&red, &format, &kind)) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(&handle), RC_INVALID_PARAM);
    }
    KrBitmapFree(&red);
}

TEST_F(EditTest, BadArgumentsGiveTheirCodesAndLeaveTheMovieAsItWas) {
    open({.frames = 6});
    // Without this the paste rows could fail with RC_FAIL for an empty clipboard instead of for
    // their own bad argument.
    ASSERT_EQ(K_MMCopyFrames(&handle, 4, 1, EDIT_VIDEO), RC_OK);  // something to paste
    KrBitmap red = solid(32, 24, kRed);
    KrBitmap empty;
    // A valid pointer to a bitmap without a picture. The rows expect the KR_ code for it, while a
    // null pointer gets the RC_ code.
    KrBitmapInit(&empty, 0, 0, 0);
    BITMAPINFOHEADER format = videoFormat(32, 24);
    // Each spoiled header differs from the good one in a single field, so a refusal points at that
    // field.
    BITMAPINFOHEADER noSize = format;
    noSize.biSize = 0;
    BITMAPINFOHEADER noWidth = format;
    noWidth.biWidth = 0;
    // For sound, the format parameter carries a small number in place of an address, and this cast
    // builds such a pointer. It must not be dereferenced.
    const auto code = [](uintptr_t c) { return reinterpret_cast<const void*>(c); };
    // The limits follow from six frames and one stream. Replace needs an existing frame, 0 to 5,
    // so 6 is refused; the first insert position refused is 7. Stream 0 is the only one, so 1 and
    // -1 both miss. The code depends on the function too: a bad range gives RC_DELETE_FAILED from
    // delete, RC_FAIL from copy and RC_INVALID_PARAM from paste. Paste is tried with -2 because -1
    // is not refused as a bad argument.
    const std::vector<BadCall> calls = {
        {"replace null bitmap", [](MovieHandle* h) { return K_MMReplaceFrame(h, 1, nullptr); },
         RC_INVALID_PARAM},
        {"insert null bitmap", [](MovieHandle* h) { return K_MMInsertFrame(h, 1, nullptr); },
         RC_INVALID_PARAM},
        {"replace empty bitmap", [&](MovieHandle* h) { return K_MMReplaceFrame(h, 1, &empty); },
         KR_INVALID_PARAM},
        {"insert empty bitmap", [&](MovieHandle* h) { return K_MMInsertFrame(h, 1, &empty); },
         KR_INVALID_PARAM},
        {"replace -1", [&](MovieHandle* h) { return K_MMReplaceFrame(h, -1, &red); },
         RC_INVALID_PARAM},
        {"replace at length", [&](MovieHandle* h) { return K_MMReplaceFrame(h, 6, &red); },
         RC_INVALID_PARAM},
        {"insert -1", [&](MovieHandle* h) { return K_MMInsertFrame(h, -1, &red); },
         RC_INVALID_PARAM},
        {"insert past length", [&](MovieHandle* h) { return K_MMInsertFrame(h, 7, &red); },
         RC_INVALID_PARAM},
        {"delete start -1", [](MovieHandle* h) { return K_MMDeleteFrames(h, -1, 2, EDIT_VIDEO); },
         RC_DELETE_FAILED},
        {"delete count -1", [](MovieHandle* h) { return K_MMDeleteFrames(h, 1, -1, EDIT_VIDEO); },
         RC_DELETE_FAILED},
        {"delete past end", [](MovieHandle* h) { return K_MMDeleteFrames(h, 7, 1, EDIT_VIDEO); },
         RC_DELETE_FAILED},
        {"copy count -1", [](MovieHandle* h) { return K_MMCopyFrames(h, 0, -1, EDIT_VIDEO); },
         RC_FAIL},
        {"copy start -1", [](MovieHandle* h) { return K_MMCopyFrames(h, -1, 1, EDIT_VIDEO); },
         RC_FAIL},
        {"paste count -2", [](MovieHandle* h) { return K_MMPasteFrames(h, 0, -2, EDIT_VIDEO); },
         RC_INVALID_PARAM},
        {"paste at -1", [](MovieHandle* h) { return K_MMPasteFrames(h, -1, 1, EDIT_VIDEO); },
         RC_INVALID_PARAM},
        {"paste past end", [](MovieHandle* h) { return K_MMPasteFrames(h, 7, 1, EDIT_VIDEO); },
         RC_INVALID_PARAM},
        {"add kind 0", [&](MovieHandle* h) { return K_MMAddStream(h, 0, &format, nullptr, 10); },
         RC_INVALID_PARAM},
        {"add kind 3", [&](MovieHandle* h) { return K_MMAddStream(h, 3, &format, nullptr, 10); },
         RC_INVALID_PARAM},
        {"add null format",
         [](MovieHandle* h) { return K_MMAddStream(h, ST_VIDEO, nullptr, nullptr, 10); },
         RC_INVALID_PARAM},
        {"add rate 0",
         [&](MovieHandle* h) { return K_MMAddStream(h, ST_VIDEO, &format, nullptr, 0); },
         RC_INVALID_PARAM},
        {"add header size 0",
         [&](MovieHandle* h) { return K_MMAddStream(h, ST_VIDEO, &noSize, nullptr, 10); },
         RC_INVALID_PARAM},
        {"add width 0",
         [&](MovieHandle* h) { return K_MMAddStream(h, ST_VIDEO, &noWidth, nullptr, 10); },
         RC_INVALID_PARAM},
        {"add sound code 3",
         [&](MovieHandle* h) { return K_MMAddStream(h, ST_AUDIO, code(3), nullptr, 0); },
         RC_INVALID_PARAM},
        {"add sound code 0",
         [&](MovieHandle* h) { return K_MMAddStream(h, ST_AUDIO, code(0), nullptr, 0); },
         RC_INVALID_PARAM},
        {"stream type null", [](MovieHandle* h) { return K_MMGetStreamType(h, 0, nullptr); },
         RC_INVALID_PARAM},
        {"delete stream 1", [](MovieHandle* h) { return K_MMDeleteStream(h, 1); },
         RC_INVALID_PARAM},
        {"delete stream -1", [](MovieHandle* h) { return K_MMDeleteStream(h, -1); },
         RC_INVALID_PARAM},
    };
    // The rows share one movie, so its state is checked after every call; otherwise damage done by
    // one row would be blamed on a later one.
    for (const BadCall& c : calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(&handle), c.want);
        EXPECT_EQ(handle.streamCount, 1);
        EXPECT_EQ(handle.length, 6);
        // Count and length alone would miss a frame that was replaced, so the colours of frames 0
        // to 5 are compared as well.
        EXPECT_EQ(frameColours(), coloursOf(range(0, 6)));
    }
    KrBitmapFree(&red);
}

TEST_F(EditTest, FlagsThatSelectNoStreamOfTheMovieAreRefused) {
    open({.frames = 4});  // video only
    // Puts frame 0 on the clipboard, so the refused pastes have something to paste and the last
    // paste can show that it survived.
    ASSERT_EQ(K_MMCopyFrames(&handle, 0, 1, EDIT_VIDEO), RC_OK);
    // EDIT_VIDEO | 8u shows that one unknown bit spoils the whole call: it is not trimmed down to
    // the video part. EDIT_AUDIO is a proper flag, refused here because the movie has no sound
    // stream.
    for (uint32_t flags : {0u, 4u, EDIT_VIDEO | 8u, 0x80000000u, EDIT_AUDIO}) {
        SCOPED_TRACE(flags);
        // Bad flags give RC_INVALID_PARAM from all three functions, unlike a bad range, for which
        // delete and copy have codes of their own.
        EXPECT_EQ(K_MMDeleteFrames(&handle, 0, 1, flags), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMCopyFrames(&handle, 0, 1, flags), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMPasteFrames(&handle, 0, 1, flags), RC_INVALID_PARAM);
        EXPECT_EQ(frameColours(), coloursOf(range(0, 4)));
    }
    // The clipboard still holds what was copied last.
    EXPECT_EQ(K_MMPasteFrames(&handle, 0, 1, EDIT_VIDEO), RC_OK);
    // Frame 0 is pasted in front of frame 0, so four frames become five and the rest move up by
    // one.
    EXPECT_EQ(frameColours(), coloursOf({0, 0, 1, 2, 3}));
}

TEST_F(EditTest, ReplaceAndInsertNeedAVideoStream) {
    ASSERT_EQ(K_MMCreate(&handle), RC_OK);
    // Sound code 1 is accepted with a rate of 0, which a video stream would be refused for. So the
    // rows above that pass sound codes 0 and 3 with the same rate fail because of the code.
    ASSERT_EQ(
        K_MMAddStream(&handle, ST_AUDIO, reinterpret_cast<const void*>(uintptr_t{1}), nullptr, 0),
        RC_OK);
    KrBitmap red = solid(32, 24, kRed);
    // The bitmap is good and the position is 0, so what is refused is the missing video stream.
    EXPECT_EQ(K_MMReplaceFrame(&handle, 0, &red), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMInsertFrame(&handle, 0, &red), RC_INVALID_PARAM);
    // The flag names a stream the movie lacks, which gives the flag code and not RC_DELETE_FAILED.
    EXPECT_EQ(K_MMDeleteFrames(&handle, 0, 1, EDIT_VIDEO), RC_INVALID_PARAM);
    EXPECT_EQ(handle.streamCount, 1);
    KrBitmapFree(&red);
}

TEST_F(EditTest, PasteFromAnEmptyClipboardFailsAndChangesNothing) {
    open({.frames = 3});
    // The system clipboard outlives a test and may hold frames from an earlier one. Windows
    // empties it only while it is open, and it must be closed again before other code can open it.
    // The assertions stop the test if any step fails, as the checks below would then mean nothing.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(K_MMIsClipboardReady(), 0);
    // The arguments are acceptable, so the failure is RC_FAIL for the empty clipboard and not the
    // RC_INVALID_PARAM that a count of -2 gets.
    EXPECT_EQ(K_MMPasteFrames(&handle, 0, -1, EDIT_VIDEO), RC_FAIL);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 3)));
}

}  // namespace
