// Fuzz target for the AVI reader: the input is an AVI file, opened as a program opens one, with
// every stream read through, searched, edited and decoded. Any input must give a result code,
// never a crash, a hang or an allocation beyond what the file holds.
#include <host/avifile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads samples [start, start + length) in pieces, as players and saves do.
void readThrough(PAVISTREAM s, LONG start, LONG length) {
    // The buffer only grows, and only when the size query reports more than it holds, so one
    // allocation serves most reads.
    std::vector<uint8_t> buffer(4096);
    // Summed in 64 bits, since start and length can come from the file and their sum may not fit a
    // LONG.
    const int64_t end = static_cast<int64_t>(start) + length;
    for (LONG pos = start; pos < end;) {
        LONG bytes = 0, samples = 0;
        // A null buffer makes this a size query: it reports the bytes and samples that the real
        // read below should ask for.
        if (AVIStreamRead(s, pos, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples) !=
            AVIERR_OK)
            break;
        if (bytes > static_cast<LONG>(buffer.size())) buffer.resize(static_cast<size_t>(bytes));
        // A query that reports 0 samples still leads to a read of one. A read that succeeds with
        // no samples must end the loop, or pos would stay put and the loop would not end.
        if (AVIStreamRead(s, pos, samples ? samples : 1, buffer.data(),
                          static_cast<LONG>(buffer.size()), &bytes, &samples) != AVIERR_OK ||
            samples <= 0)
            break;
        pos += samples;
    }
}

void exercise(PAVISTREAM s) {
    AVISTREAMINFOA info{};
    if (AVIStreamInfoA(s, &info, sizeof info) != AVIERR_OK) return;
    LONG size = 0;
    if (AVIStreamReadFormat(s, 0, nullptr, &size) == AVIERR_OK && size > 0) {
        std::vector<uint8_t> format(static_cast<size_t>(size));
        AVIStreamReadFormat(s, 0, format.data(), &size);
    }
    const LONG start = AVIStreamStart(s);
    const LONG length = AVIStreamLength(s);
    readThrough(s, start, length);
    // The first, middle and last samples and the one just past the end. For an empty stream the
    // third falls before the start.
    for (LONG pos : {start, start + length / 2, start + length - 1, start + length}) {
        AVIStreamFindSample(s, pos, FIND_KEY | FIND_PREV);
        AVIStreamFindSample(s, pos, FIND_KEY | FIND_NEXT);
        AVIStreamFindSample(s, pos, FIND_ANY | FIND_PREV | FIND_SIZE);
        AVIStreamTimeToSample(s, AVIStreamSampleToTime(s, pos));
    }

    PAVISTREAM edit = nullptr;
    if (CreateEditableStream(&edit, s) == AVIERR_OK) {
        // Takes about the middle third: with a length of 90 the cut starts 30 samples in and is 31
        // long. The + 1 keeps it above zero for short streams.
        LONG cutStart = start + length / 3, cutLength = length / 3 + 1;
        PAVISTREAM piece = nullptr;
        if (EditStreamCut(edit, &cutStart, &cutLength, &piece) == AVIERR_OK && piece) {
            LONG at = start, pasted = 0;
            EditStreamPaste(edit, &at, &pasted, piece, 0, -1);
            // The piece goes before the edited stream is read, so the pasted samples must outlive
            // it.
            AVIStreamRelease(piece);
        }
        readThrough(edit, AVIStreamStart(edit), AVIStreamLength(edit));
        if (info.fccType == streamtypeVIDEO) {
            if (PGETFRAME frames = AVIStreamGetFrameOpen(edit, nullptr)) {
                LONG n = AVIStreamLength(edit);
                // The caps of 32 frames here and 8 below bound the time a header with a huge
                // length can cost.
                for (LONG i = 0; i < n && i < 32; ++i)
                    AVIStreamGetFrame(frames, AVIStreamStart(edit) + i);
                AVIStreamGetFrameClose(frames);
            }
            BITMAPINFOHEADER want{};
            want.biSize = sizeof want;
            want.biBitCount = 32;
            want.biPlanes = 1;
            if (PGETFRAME frames = AVIStreamGetFrameOpen(s, &want)) {
                for (LONG i = 0; i < length && i < 8; ++i) AVIStreamGetFrame(frames, start + i);
                AVIStreamGetFrameClose(frames);
            }
        }
        AVIStreamRelease(edit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The layer opens files by name: the input becomes an in-memory file with one.
    int fd = memfd_create("avi", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    // write may take only part of the data. If it fails, the shorter file is still opened.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The path names the descriptor, so fd stays open until the file is released.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK) {
        AVIFILEINFOA fi{};
        AVIFileInfoA(file, &fi, sizeof fi);
        for (LONG i = 0;; ++i) {
            PAVISTREAM s = nullptr;
            // Type 0 matches streams of every type, so the first index past the last stream ends
            // the loop.
            if (AVIFileGetStream(file, &s, 0, i) != AVIERR_OK) break;
            exercise(s);
            AVIStreamRelease(s);
        }
        AVIFileRelease(file);
    }
    close(fd);
    return 0;
}
