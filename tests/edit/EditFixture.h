// Edit-mode movies whose frames are solid colours that encode their number, with the checks the
// editing tests share: the colour of every frame, the samples of a sound stream.
#pragma once

#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <string>
#include <vector>

#include "../player/MovieFixture.h"
#include "TestMovie.h"

// A colour no movie frame of the tests has, for pictures given to the editing functions.
constexpr DWORD kRed = 0xE01010;
constexpr DWORD kBlue = 0x1020E0;
// What frameColours says of a frame that is not one solid colour.
constexpr DWORD kNotSolid = 0xFF000000;

// A 24-bit picture of `width` x `height`, the left half `left`, the right half `right`.
inline KrBitmap picture(int width, int height, DWORD left, DWORD right) {
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            KrBitmapSetPixel(&bitmap, x, y, x < width / 2 ? left : right);
    return bitmap;
}
inline KrBitmap solid(int width, int height, DWORD colour) {
    return picture(width, height, colour, colour);
}

// An uncompressed video format of `width` x `height` at `bits` per pixel, no colour table.
inline BITMAPINFOHEADER videoFormat(int width, int height, int bits = 24) {
    BITMAPINFOHEADER format{};
    format.biSize = sizeof(format);
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = static_cast<WORD>(bits);
    format.biSizeImage = static_cast<DWORD>(((width * bits + 31) / 32) * 4 * height);
    return format;
}

// Puts samples [start, start + count) of a new movie of `shape` on the clipboard.
inline void copySoundOf(const testmovie::MovieShape& shape, int32_t start, int32_t count) {
    testmovie::ScratchFile source("sound.avi");
    ASSERT_TRUE(testmovie::write(source.path, shape));
    MovieHandle other;
    K_MMInit(&other);
    ASSERT_EQ(K_MMLoad(source.c_str(), &other, 1), RC_OK);
    ASSERT_EQ(K_MMCopyFrames(&other, start, count, EDIT_AUDIO), RC_OK);
    K_MMFree(&other);
}

// The colours of the frames that colourOf gives.
inline std::vector<DWORD> coloursOf(const std::vector<int>& frames) {
    std::vector<DWORD> out;
    for (int f : frames) out.push_back(testmovie::colourOf(f));
    return out;
}
inline std::vector<int> range(int first, int end) {
    std::vector<int> out;
    for (int i = first; i < end; ++i) out.push_back(i);
    return out;
}
inline std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The samples testmovie writes, from `first` to `end`.
inline std::vector<int16_t> toneSamples(int first, int end) {
    std::vector<int16_t> out;
    for (int i = first; i < end; ++i) out.push_back(testmovie::sampleOf(i));
    return out;
}

class EditTest : public MovieTest {
  protected:
    // Every frame of the active video stream, grabbed: its colour when all its pixels have it
    // and it has the movie's size, else kNotSolid.
    std::vector<DWORD> frameColours() { return frameColoursOf(handle); }

    static std::vector<DWORD> frameColoursOf(MovieHandle& movie) {
        std::vector<DWORD> out;
        for (int32_t f = 0; f < movie.length; ++f) {
            KrBitmap bitmap;
            KrBitmapInit(&bitmap, 0, 0, 0);
            DWORD colour = kNotSolid;
            if (K_MMGetBitmap(&movie, &bitmap, f) == RC_OK && bitmap.width == movie.width &&
                bitmap.height == movie.height) {
                uint32_t first = 0;
                KrBitmapGetColour(&bitmap, 0, 0, &first);
                colour = first;
                for (int y = 0; y < bitmap.height && colour != kNotSolid; ++y)
                    for (int x = 0; x < bitmap.width; ++x) {
                        uint32_t c = 0;
                        KrBitmapGetColour(&bitmap, x, y, &c);
                        if (c != first) {
                            colour = kNotSolid;
                            break;
                        }
                    }
            }
            KrBitmapFree(&bitmap);
            out.push_back(colour);
        }
        return out;
    }

    static PAVISTREAM stream(MovieHandle& movie, int index) {
        return static_cast<PAVISTREAM>(movie.streams[index]);
    }

    // Every sample of a 16-bit mono stream.
    static std::vector<int16_t> samplesOf(PAVISTREAM audio) {
        std::vector<int16_t> out(static_cast<size_t>(AVIStreamLength(audio)));
        LONG got = 0;
        if (!out.empty() &&
            FAILED(AVIStreamRead(audio, AVIStreamStart(audio), static_cast<LONG>(out.size()),
                                 out.data(), static_cast<LONG>(out.size() * 2), nullptr, &got)))
            got = -1;
        if (got != static_cast<LONG>(out.size())) out.assign(1, 0x7FFF);  // a read that fell short
        return out;
    }
};
