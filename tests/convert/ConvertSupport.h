// Bitmap lists for the conversion tests: frame i of a list has a colour that encodes i and a
// block of a second colour in its top-left corner, so a picture flipped, shifted, swapped
// with another frame or with its channels swapped differs from the expected one.
#pragma once

#include <gtest/gtest.h>
#include <krkrn10n.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestMovie.h"

namespace converttest {

inline uint32_t backgroundOf(int frame) {
    return testmovie::colourOf(frame);
}
inline uint32_t blockOf(int frame) {
    return 0xFFFFFFu & ~backgroundOf(frame);
}
inline uint32_t colourAt(int frame, int x, int y, int width, int height) {
    return (x < width / 4 && y < height / 4) ? blockOf(frame) : backgroundOf(frame);
}

// A list that owns itself.
struct List {
    KrBitmapList* list = nullptr;
    List() { EXPECT_EQ(KrBitmapListCreate(&list), KR_OK); }
    ~List() {
        if (list) KrBitmapListDestroy(list);
    }
    List(const List&) = delete;
    List& operator=(const List&) = delete;
};

// Appends a picture of `background` with a `block` in its top-left corner, 24 bits per pixel.
inline void appendTwoColours(KrBitmapList* list, int width, int height, uint32_t block,
                             uint32_t background) {
    KrBitmap b;
    KrBitmapInit(&b, 0, 0, 0);
    ASSERT_EQ(KrBitmapInit(&b, width, height, 24), KR_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(
                KrBitmapSetPixel(&b, x, y, (x < width / 4 && y < height / 4) ? block : background),
                KR_OK);
    ASSERT_EQ(KrBitmapListAppend(list, &b), KR_OK);
    KrBitmapFree(&b);
}

// Appends frame `frame` of the pattern at `width` x `height`, 24 bits per pixel.
inline void appendFrame(KrBitmapList* list, int frame, int width, int height) {
    KrBitmap b;
    KrBitmapInit(&b, 0, 0, 0);
    ASSERT_EQ(KrBitmapInit(&b, width, height, 24), KR_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(KrBitmapSetPixel(&b, x, y, colourAt(frame, x, y, width, height)), KR_OK);
    ASSERT_EQ(KrBitmapListAppend(list, &b), KR_OK);
    KrBitmapFree(&b);
}

inline void fill(List& l, int frames, int width, int height) {
    for (int i = 0; i < frames; ++i) appendFrame(l.list, i, width, height);
}

// Frames 0 .. frames-1 of the pattern as ffmpeg's bgr24 gives them: top row first, no padding.
inline std::string expectedBgr(int frames, int width, int height) {
    std::string out;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t c = colourAt(f, x, y, width, height);
                out.push_back(static_cast<char>(c & 0xFF));
                out.push_back(static_cast<char>((c >> 8) & 0xFF));
                out.push_back(static_cast<char>((c >> 16) & 0xFF));
            }
    return out;
}

// The largest difference of one byte between two pictures of the same size; 256 when the sizes
// differ.
inline int largestDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}

// The process-wide progress callback, recording what it was told and answering from a script.
struct ProgressRecorder {
    static inline std::vector<int32_t> seen;
    static inline int stopAt = -1;  // the report (0-based) that is answered with `answer`
    static inline int32_t answer = 0;
    static int32_t callback(int32_t percent) {
        seen.push_back(percent);
        return static_cast<int>(seen.size()) - 1 == stopAt ? answer : 1;
    }
    static void install(int stop = -1, int32_t reply = 0) {
        seen.clear();
        stopAt = stop;
        answer = reply;
        KrSetProgressCallback(&callback);
    }
};

}  // namespace converttest
