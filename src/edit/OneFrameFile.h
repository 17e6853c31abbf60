// A kernel bitmap turned into a one-frame movie through the clipboard, the form in which a
// picture is pasted into a video stream.
#pragma once

#include <host/vfw.h>
#include <krkrn10n.h>
#include <krvid10n.h>

namespace kmm {

// Owns what bitmapToOneFrameFile makes: the bitmap's copy and the clipboard movie with its
// first stream. Everything is released when it goes.
struct OneFrameFile {
    KrBitmap copy{};
    bool haveCopy = false;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;

    OneFrameFile() = default;
    OneFrameFile(const OneFrameFile&) = delete;
    OneFrameFile& operator=(const OneFrameFile&) = delete;
    ~OneFrameFile();
};

// Copies `bitmap` (resized to the movie's width x height when it differs), puts the copy on the
// clipboard as a picture and opens the clipboard as a movie. Returns the kernel's or the display
// library's result when copying, resizing or the clipboard fails; otherwise 1, with `out.stream`
// the one-frame stream, or null when the clipboard could not be read back as a movie.
int32_t bitmapToOneFrameFile(const MovieHandle* handle, const KrBitmap* bitmap, OneFrameFile& out);

}  // namespace kmm
