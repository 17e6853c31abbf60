// Editable streams: cut, copy and paste on video and audio, across segment boundaries and at
// both ends, checked sample by sample against a model of which source sample each position
// holds.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <random>

#include "AviFixture.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// Video frames carry their number in their first two bytes; audio samples are their number.
FixtureStream numberedVideo(int first, int count) {
    FixtureStream s = videoFixture(0, 2, 2);
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> frame(16, 0);
        // Low byte first: frame 1000 is 0x3E8 and is stored as E8 03, which videoNumbers() puts
        // together again.
        frame[0] = static_cast<uint8_t>(first + i);
        frame[1] = static_cast<uint8_t>((first + i) >> 8);
        s.chunks.push_back(frame);
        // Keys count from the stream's own start, not from `first`: frames 0, 5, 10 and 15 in
        // one.avi, 1000 and 1005 in two.avi. The key frame searches further down depend on these
        // places.
        s.keys.push_back(i % 5 == 0);
    }
    return s;
}

FixtureStream numberedAudio(int first, const std::vector<int>& chunkSizes) {
    FixtureStream s = audioFixture(0, 0);
    // The count runs on from chunk to chunk: sizes {100, 37} give samples 0 to 99 and 100 to 136,
    // so a slip at a chunk boundary shows as a gap or a repeat.
    int n = first;
    for (int size : chunkSizes) {
        std::vector<uint8_t> data;
        for (int i = 0; i < size; ++i, ++n) {
            data.push_back(static_cast<uint8_t>(n));
            data.push_back(static_cast<uint8_t>(n >> 8));
        }
        s.chunks.push_back(data);
    }
    return s;
}

// Reads one sample at a time from the stream's own start. A frame too short to hold a number
// becomes -1, which no model contains, so it shows as a mismatch rather than being skipped.
std::vector<int> videoNumbers(PAVISTREAM s) {
    std::vector<int> out;
    for (LONG i = AVIStreamStart(s); i < AVIStreamStart(s) + AVIStreamLength(s); ++i) {
        std::vector<uint8_t> f = readSample(s, i);
        out.push_back(f.size() >= 2 ? f[0] | (f[1] << 8) : -1);
    }
    return out;
}

std::vector<int> audioNumbers(PAVISTREAM s) {
    std::vector<uint8_t> bytes = readAllSamples(s);
    std::vector<int> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i] | (bytes[i + 1] << 8));
    return out;
}

std::vector<int> range(int first, int count) {
    std::vector<int> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[i] = first + i;
    return v;
}

class EditStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AVIFileInit();
        // Stream 0 is video and stream 1 audio in both files. one.avi has 20 frames and 500
        // samples; two.avi has 10 frames from 1000 and 192 samples from 20000. Within a kind the
        // ranges do not overlap, so a number tells both the file and the position it came from.
        writeBytes(folder / "one.avi",
                   buildAvi({numberedVideo(0, 20), numberedAudio(0, {100, 37, 250, 13, 100})}, {}));
        writeBytes(folder / "two.avi",
                   buildAvi({numberedVideo(1000, 10), numberedAudio(20000, {64, 64, 64})}, {}));
        ASSERT_EQ(openStreams(folder / "one.avi", OF_READ, fileOne, one), AVIERR_OK);
        ASSERT_EQ(openStreams(folder / "two.avi", OF_READ, fileTwo, two), AVIERR_OK);
    }
    void TearDown() override { AVIFileExit(); }

    StreamRef editable(PAVISTREAM source) {
        StreamRef e;
        EXPECT_EQ(CreateEditableStream(e.put(), source), AVIERR_OK);
        return e;
    }

    // Members are destroyed in reverse order, so the streams go before their files and the folder
    // goes last.
    ScratchFolder folder;
    FileRef fileOne, fileTwo;
    std::vector<StreamRef> one, two;
};

TEST_F(EditStreamTest, CutFromMiddleAndBothEnds) {
    StreamRef v = editable(one[0].p);
    LONG start = 5, length = 3;
    StreamRef cut;
    ASSERT_EQ(EditStreamCut(v.p, &start, &length, cut.put()), AVIERR_OK);
    EXPECT_EQ(length, 3);
    std::vector<int> model = range(0, 20);
    model.erase(model.begin() + 5, model.begin() + 8);
    EXPECT_EQ(videoNumbers(v.p), model);
    EXPECT_EQ(videoNumbers(cut.p), range(5, 3));
    EXPECT_EQ(AVIStreamStart(cut.p), 0);

    start = 0, length = 2;
    ASSERT_EQ(EditStreamCut(v.p, &start, &length, cut.put()), AVIERR_OK);
    model.erase(model.begin(), model.begin() + 2);
    // Past the end is cut to the end.
    start = 13, length = 100;
    // 20 - 3 - 2 = 15 frames are left, so from 13 only two remain and length comes back as 2. The
    // null output means the removed frames are not wanted as a clip.
    ASSERT_EQ(EditStreamCut(v.p, &start, &length, nullptr), AVIERR_OK);
    EXPECT_EQ(length, 2);
    model.resize(13);
    EXPECT_EQ(videoNumbers(v.p), model);
    AVISTREAMINFOA info = infoOf(v.p);
    EXPECT_EQ(info.dwLength, 13u);
    EXPECT_EQ(info.dwEditCount, 3u);
    // The file stream itself is untouched.
    EXPECT_EQ(videoNumbers(one[0].p), range(0, 20));
}

TEST_F(EditStreamTest, CopyAndPasteAtStartMiddleAndEnd) {
    StreamRef v = editable(one[0].p);
    LONG start = 2, length = 4;
    StreamRef clip;
    ASSERT_EQ(EditStreamCopy(v.p, &start, &length, clip.put()), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(v.p), 20);
    std::vector<int> model = range(0, 20);
    const std::vector<int> copied = range(2, 4);
    for (LONG at : {0L, 11L, 28L}) {  // start, middle, end (the length after two pastes)
        LONG pos = at, pasted = 0;
        // A length of -1 takes the source from the given start to its end, here the whole clip.
        // The same clip serves all three pastes, so pasting must not use it up.
        ASSERT_EQ(EditStreamPaste(v.p, &pos, &pasted, clip.p, 0, -1), AVIERR_OK);
        EXPECT_EQ(pos, at);
        EXPECT_EQ(pasted, 4);
        model.insert(model.begin() + at, copied.begin(), copied.end());
        ASSERT_EQ(videoNumbers(v.p), model) << "after pasting at " << at;
    }
    // A part of the clip, from another file.
    LONG pos = 1, pasted = 0;
    ASSERT_EQ(EditStreamPaste(v.p, &pos, &pasted, two[0].p, 3, 2), AVIERR_OK);
    EXPECT_EQ(pasted, 2);
    model.insert(model.begin() + 1, {1003, 1004});
    EXPECT_EQ(videoNumbers(v.p), model);
    // Beyond the end is refused, at the end appends.
    pos = static_cast<LONG>(model.size()) + 1;
    // The model holds 20 + 3 * 4 + 2 = 34 frames, so position 34 would append and 35 is refused;
    // the length check after it shows that nothing was inserted.
    EXPECT_EQ(EditStreamPaste(v.p, &pos, &pasted, clip.p, 0, -1), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamLength(v.p), static_cast<LONG>(model.size()));
}

TEST_F(EditStreamTest, CutAcrossSegmentBoundaries) {
    StreamRef v = editable(one[0].p);
    std::vector<int> model = range(0, 20);
    LONG pos = 10, pasted = 0;
    ASSERT_EQ(EditStreamPaste(v.p, &pos, &pasted, two[0].p, 0, -1), AVIERR_OK);
    model.insert(model.begin() + 10, 1000);
    for (int i = 1; i < 10; ++i) model.insert(model.begin() + 10 + i, 1000 + i);
    // From inside the first piece to inside the last: three segments touched.
    LONG start = 7, length = 16;
    // Positions 7 to 22 hold frames 7 to 9, all ten of the other file and 10 to 12: 3 + 10 + 3 =
    // 16. The outer segments lose a part each, and the middle one goes whole.
    StreamRef cut;
    ASSERT_EQ(EditStreamCut(v.p, &start, &length, cut.put()), AVIERR_OK);
    std::vector<int> removed(model.begin() + 7, model.begin() + 23);
    model.erase(model.begin() + 7, model.begin() + 23);
    EXPECT_EQ(videoNumbers(v.p), model);
    EXPECT_EQ(videoNumbers(cut.p), removed);
    // Pasting the cut back where it came from gives the stream before the cut.
    pos = 7;
    ASSERT_EQ(EditStreamPaste(v.p, &pos, &pasted, cut.p, 0, -1), AVIERR_OK);
    model.insert(model.begin() + 7, removed.begin(), removed.end());
    EXPECT_EQ(videoNumbers(v.p), model);
    // Key frames are those of the sources, found across the segments.
    EXPECT_EQ(AVIStreamFindSample(v.p, 12, FIND_KEY | FIND_PREV), 10);  // frame 1000
    // Positions 20 to 29 hold frames 10 to 19, so 21 is frame 11. Looking back finds frame 10 at
    // 20; looking forward finds frame 15 at 25, past the seam at 23 where the cut ended.
    EXPECT_EQ(AVIStreamFindSample(v.p, 21, FIND_KEY | FIND_PREV), 20);  // 1005 .. 1009
    EXPECT_EQ(AVIStreamFindSample(v.p, 21, FIND_KEY | FIND_NEXT), 25);  // frame 15
}

TEST_F(EditStreamTest, AudioEditsAreSampleExact) {
    StreamRef a = editable(one[1].p);
    std::vector<int> model = range(0, 500);
    ASSERT_EQ(audioNumbers(a.p), model);
    // Starts and ends inside chunks, a boundary between.
    LONG start = 120, length = 150;
    StreamRef cut;
    // Chunks end at 100, 137, 387 and 400. Samples 120 to 269 therefore take the tail of the
    // second chunk and the head of the third, leaving 350.
    ASSERT_EQ(EditStreamCut(a.p, &start, &length, cut.put()), AVIERR_OK);
    model.erase(model.begin() + 120, model.begin() + 270);
    EXPECT_EQ(audioNumbers(a.p), model);
    EXPECT_EQ(audioNumbers(cut.p), range(120, 150));
    LONG pos = 0, pasted = 0;
    // Samples 50 to 149 of the other stream span its chunk ends at 64 and 128. Pasting them at 0
    // makes 450 samples, and the cut appended afterwards makes 600.
    ASSERT_EQ(EditStreamPaste(a.p, &pos, &pasted, two[1].p, 50, 100), AVIERR_OK);
    EXPECT_EQ(pasted, 100);
    std::vector<int> other = range(20050, 100);
    model.insert(model.begin(), other.begin(), other.end());
    pos = static_cast<LONG>(model.size());
    ASSERT_EQ(EditStreamPaste(a.p, &pos, &pasted, cut.p, 0, -1), AVIERR_OK);
    std::vector<int> back = range(120, 150);
    model.insert(model.end(), back.begin(), back.end());
    EXPECT_EQ(audioNumbers(a.p), model);
    // One read across every segment, in pieces that do not meet the boundaries.
    std::vector<int> pieces;
    // The seams lie at 100, 220 and 450, none a multiple of 77, so full reads cross them midway.
    // The 154 passed below is this buffer's size in bytes, two for each sample.
    std::vector<uint16_t> buffer(77);
    for (LONG p = 0; p < AVIStreamLength(a.p);) {
        LONG bytes = 0, samples = 0;
        ASSERT_EQ(AVIStreamRead(a.p, p, 77, buffer.data(), 154, &bytes, &samples), AVIERR_OK);
        // A read that gives nothing would leave p where it is and loop forever.
        ASSERT_GT(samples, 0);
        pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + samples);
        p += samples;
    }
    EXPECT_EQ(pieces, model);
}

TEST_F(EditStreamTest, RefusesWhatCannotJoin) {
    StreamRef v = editable(one[0].p);
    StreamRef a = editable(one[1].p);
    // pasted starts at 5 so that the 0 checked after the first refusal must have been written by
    // the call.
    LONG pos = 0, pasted = 5;
    EXPECT_EQ(EditStreamPaste(v.p, &pos, &pasted, one[1].p, 0, -1), AVIERR_UNSUPPORTED);
    EXPECT_EQ(pasted, 0);
    // Sound of another format would read as noise.
    ScratchFolder f;
    FixtureStream stereo = numberedAudio(0, {10});
    stereo.format = pcmFormatBytes(2, 8000, 16);
    stereo.sampleSize = 4;
    writeBytes(f / "stereo.avi", buildAvi({stereo}, {}));
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(f / "stereo.avi", OF_READ, file, s), AVIERR_OK);
    EXPECT_EQ(EditStreamPaste(a.p, &pos, &pasted, s[0].p, 0, -1), AVIERR_UNSUPPORTED);
    // The stream has 20 frames, so 21 is the first start past its end. A start equal to the length
    // is not an error: the random test below expects it to be accepted.
    LONG start = 21, length = 1;
    EXPECT_EQ(EditStreamCut(v.p, &start, &length, nullptr), AVIERR_BADPARAM);
    // The -1 that means "the rest" in a paste is an error as the length of a copy.
    start = 0, length = -1;
    EXPECT_EQ(EditStreamCopy(v.p, &start, &length, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(EditStreamPaste(v.p, &pos, &pasted, two[0].p, 11, -1), AVIERR_BADPARAM);
    EXPECT_EQ(EditStreamPaste(v.p, nullptr, &pasted, two[0].p, 0, -1), AVIERR_BADPARAM);
    // A file stream is not editable.
    start = 0, length = 1;
    EXPECT_EQ(EditStreamCut(one[0].p, &start, &length, nullptr), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIStreamLength(v.p), 20);
    uint8_t buffer[16] = {};
    EXPECT_EQ(AVIStreamWrite(v.p, 20, 1, buffer, 16, 0, nullptr, nullptr), AVIERR_UNSUPPORTED);
}

TEST_F(EditStreamTest, EmptyStreamTakesTheKindOfThePaste) {
    StreamRef e;
    // With no source the stream has no kind yet. The first paste gives it type, rate and format,
    // and from then on a stream of another kind is refused.
    ASSERT_EQ(CreateEditableStream(e.put(), nullptr), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(e.p), 0);
    LONG pos = 0, pasted = 0;
    ASSERT_EQ(EditStreamPaste(e.p, &pos, &pasted, two[0].p, 2, 3), AVIERR_OK);
    AVISTREAMINFOA info = infoOf(e.p);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.dwRate, 25u);
    EXPECT_EQ(videoNumbers(e.p), range(1002, 3));
    EXPECT_EQ(formatOf(e.p), formatOf(two[0].p));
    EXPECT_EQ(EditStreamPaste(e.p, &pos, &pasted, one[1].p, 0, -1), AVIERR_UNSUPPORTED);
}

TEST_F(EditStreamTest, CloneAndEditableOfEditableAreCopies) {
    StreamRef v = editable(one[0].p);
    LONG start = 0, length = 5;
    ASSERT_EQ(EditStreamCut(v.p, &start, &length, nullptr), AVIERR_OK);
    StreamRef clone;
    ASSERT_EQ(EditStreamClone(v.p, clone.put()), AVIERR_OK);
    // Taken after the cut, so it starts from frames 5 to 19. The clone then loses ten more frames,
    // which must show neither in v nor in this copy.
    StreamRef second = editable(v.p);
    start = 0, length = 10;
    ASSERT_EQ(EditStreamCut(clone.p, &start, &length, nullptr), AVIERR_OK);
    EXPECT_EQ(videoNumbers(v.p), range(5, 15));
    EXPECT_EQ(videoNumbers(clone.p), range(15, 5));
    EXPECT_EQ(videoNumbers(second.p), range(5, 15));
    // Pasting a stream into itself.
    LONG pos = 15, pasted = 0;
    // Source and target are one stream, so the range to copy must be fixed before the target
    // grows; 15 frames become 30.
    ASSERT_EQ(EditStreamPaste(second.p, &pos, &pasted, second.p, 0, -1), AVIERR_OK);
    std::vector<int> twice = range(5, 15);
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_EQ(videoNumbers(second.p), twice);
}

TEST_F(EditStreamTest, SetInfoChangesRateAndName) {
    StreamRef v = editable(one[0].p);
    AVISTREAMINFOA info = infoOf(v.p);
    // 50 frames at 25 a second last 2000 ms; once the rate is 50 the same position falls at 1000
    // ms.
    EXPECT_EQ(AVIStreamSampleToTime(v.p, 50), 2000);
    info.dwRate = 50;
    std::strcpy(info.szName, "faster");
    info.dwLength = 999;  // not the caller's to set
    ASSERT_EQ(EditStreamSetInfoA(v.p, &info, sizeof info), AVIERR_OK);
    AVISTREAMINFOA now = infoOf(v.p);
    EXPECT_EQ(now.dwRate, 50u);
    EXPECT_STREQ(now.szName, "faster");
    EXPECT_EQ(now.dwLength, 20u);
    EXPECT_EQ(AVIStreamSampleToTime(v.p, 50), 1000);
    EXPECT_EQ(infoOf(one[0].p).dwRate, 25u);
    info.dwRate = 0;
    EXPECT_EQ(EditStreamSetInfoA(v.p, &info, sizeof info), AVIERR_BADPARAM);
    // info still has the zero rate from above, yet the answer is AVIERR_BADSIZE: the size is
    // judged before the fields are.
    EXPECT_EQ(EditStreamSetInfoA(v.p, &info, 20), AVIERR_BADSIZE);
    EXPECT_EQ(EditStreamSetInfoA(one[0].p, &now, sizeof now), AVIERR_UNSUPPORTED);
}

// Many edits in a row, each checked against the model.
TEST_F(EditStreamTest, RandomEditsMatchTheModel) {
    for (int kind = 0; kind < 2; ++kind) {
        StreamRef e = editable(one[kind].p);
        std::vector<int> model = kind == 0 ? range(0, 20) : range(0, 500);
        StreamRef clip;
        std::vector<int> clipModel;
        // Fixed seeds, and plain remainders in place of library distributions, give the same edits
        // on each run, so a reported step can be reproduced.
        std::mt19937 random(1234 + kind);
        for (int step = 0; step < 150; ++step) {
            const LONG size = static_cast<LONG>(model.size());
            const int op = static_cast<int>(random() % 4);
            // start may equal size, the append position. The length drawn next may be 0 or run
            // past the end.
            LONG start = size ? static_cast<LONG>(random() % (size + 1)) : 0;
            LONG length = static_cast<LONG>(random() % (kind == 0 ? 8 : 120));
            if (op == 0 && size > 0) {
                StreamRef piece;
                // The call trims length to what is there and the model uses the trimmed value:
                // with 20 frames, start 18 and length 7, it comes back as 2.
                ASSERT_EQ(EditStreamCut(e.p, &start, &length, piece.put()), AVIERR_OK);
                clipModel.assign(model.begin() + start, model.begin() + start + length);
                model.erase(model.begin() + start, model.begin() + start + length);
                clip = std::move(piece);
            } else if (op == 1) {
                StreamRef piece;
                ASSERT_EQ(EditStreamCopy(e.p, &start, &length, piece.put()), AVIERR_OK);
                clipModel.assign(model.begin() + start, model.begin() + start + length);
                clip = std::move(piece);
            } else if (op == 2 && clip.p) {
                LONG pasted = 0;
                // The clip must keep its samples even though the stream it came from may have been
                // edited since, so clipModel changes only when a new clip is taken.
                ASSERT_EQ(EditStreamPaste(e.p, &start, &pasted, clip.p, 0, -1), AVIERR_OK);
                model.insert(model.begin() + start, clipModel.begin(), clipModel.end());
            } else {
                // A piece of the other file.
                PAVISTREAM other = two[kind].p;
                // This branch also runs when op is 0 on an empty stream or 2 with no clip yet, so
                // a stream that was cut to nothing can fill up again.
                LONG from = static_cast<LONG>(random() % AVIStreamLength(other));
                LONG pasted = 0;
                ASSERT_EQ(EditStreamPaste(e.p, &start, &pasted, other, from, length), AVIERR_OK);
                // pasted is the real count: from 8 with length 7 in the ten-frame video gives 2,
                // so the model takes frames 1008 and 1009.
                std::vector<int> theirs = range((kind == 0 ? 1000 : 20000) + from, pasted);
                model.insert(model.begin() + start, theirs.begin(), theirs.end());
            }
            // Comparing after each step, not just at the end, stops at the first edit that went
            // wrong, before later ones can hide it.
            ASSERT_EQ(kind == 0 ? videoNumbers(e.p) : audioNumbers(e.p), model)
                << "kind " << kind << " step " << step;
        }
    }
}

}  // namespace
}  // namespace vfwtest
