/*
 * Turns raw fuzz bytes into things the library can open, then drives AVI streams through reading,
 * searching, editing and decoding. Input reaches the library through a memory-backed file, a
 * global block or the clipboard. A file is exercised stream by stream: each is read directly
 * first, then through an editable copy that has been cut and pasted. Most results are ignored,
 * because a refused call is an acceptable outcome here; loops stop on failure or at fixed limits.
 */
#include "FuzzInput.h"

#include <host/user.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace fuzz {

// The path names this process's own descriptor, so it works only while the object lives. Since
// write may take fewer bytes than asked, the loop resumes at `done`.
MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) return;
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd_, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The static is set once per process, and the process id in the name keeps parallel fuzz processes
// out of each other's files.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string f = std::string(base) + "/krvid10n-fuzz-" + std::to_string(getpid());
        mkdir(f.c_str(), 0700);
        return f;
    }();
    return folder;
}

// Reads samples [start, start + length) in pieces, as players and saves do.
void readThrough(PAVISTREAM s, LONG start, LONG length) {
    std::vector<uint8_t> buffer(4096);
    // Summed in 64 bits because a start of 2147483000 plus a length of 1000 exceeds a LONG. A
    // length of zero or less reads nothing.
    const int64_t end = static_cast<int64_t>(start) + length;
    for (LONG pos = start; pos < end;) {
        LONG bytes = 0, samples = 0;
        if (AVIStreamRead(s, pos, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples) !=
            AVIERR_OK)
            break;
        // A sample the file says is huge is not read: the point is the reader, not the memory.
        if (bytes > (16 << 20)) break;
        if (bytes > static_cast<LONG>(buffer.size())) buffer.resize(static_cast<size_t>(bytes));
        // The first call only asked for sizes; this one fetches the data. A success that returns
        // no samples must also end the loop, or `pos` would never advance.
        if (AVIStreamRead(s, pos, samples ? samples : 1, buffer.data(),
                          static_cast<LONG>(buffer.size()), &bytes, &samples) != AVIERR_OK ||
            samples <= 0)
            break;
        pos += samples;
    }
}

// A frame that fails does not stop the rest; `most` caps the work, so length 100 with most 8 asks
// for 8 frames.
void decodeFrames(PAVISTREAM s, LONG start, LONG length, LPBITMAPINFOHEADER wanted, LONG most) {
    PGETFRAME frames = AVIStreamGetFrameOpen(s, wanted);
    if (!frames) return;
    for (LONG i = 0; i < length && i < most; ++i) AVIStreamGetFrame(frames, start + i);
    AVIStreamGetFrameClose(frames);
}

}  // namespace

HGLOBAL globalCopy(const uint8_t* data, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (memory && size) {
        std::memcpy(GlobalLock(memory), data, size);
        GlobalUnlock(memory);
    }
    return memory;
}

bool putOnClipboard(UINT format, const uint8_t* data, size_t size) {
    HGLOBAL memory = globalCopy(data, size);
    if (!memory) return false;
    bool put = false;
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        put = SetClipboardData(format, memory) != nullptr;
        CloseClipboard();
    }
    // Once SetClipboardData succeeds the clipboard owns the block, so it is freed here only on
    // failure.
    if (!put) GlobalFree(memory);
    return put;
}

ScratchFile::ScratchFile(const char* name) : path_(scratchFolder() + "/" + name) {}

ScratchFile::~ScratchFile() {
    unlink(path_.c_str());
}

void exerciseStream(PAVISTREAM s) {
    AVISTREAMINFOA info{};
    if (AVIStreamInfoA(s, &info, sizeof info) != AVIERR_OK) return;
    LONG size = 0;
    if (AVIStreamReadFormat(s, 0, nullptr, &size) == AVIERR_OK && size > 0 && size < (1 << 20)) {
        std::vector<uint8_t> format(static_cast<size_t>(size));
        AVIStreamReadFormat(s, 0, format.data(), &size);
    }
    const LONG start = AVIStreamStart(s);
    const LONG length = AVIStreamLength(s);
    readThrough(s, start, length);
    // With start 0 and length 9 this tries 0, 4, 8 and 9, the last being one past the end.
    for (LONG pos : {start, start + length / 2, start + length - 1, start + length}) {
        AVIStreamFindSample(s, pos, FIND_KEY | FIND_PREV);
        AVIStreamFindSample(s, pos, FIND_KEY | FIND_NEXT);
        AVIStreamFindSample(s, pos, FIND_ANY | FIND_PREV | FIND_SIZE);
        AVIStreamTimeToSample(s, AVIStreamSampleToTime(s, pos));
    }

    PAVISTREAM edit = nullptr;
    if (CreateEditableStream(&edit, s) != AVIERR_OK) return;
    // For start 0 and length 9, cuts 4 samples from 3; the added 1 keeps the cut non-empty on
    // short streams.
    LONG cutStart = start + length / 3, cutLength = length / 3 + 1;
    PAVISTREAM piece = nullptr;
    if (EditStreamCut(edit, &cutStart, &cutLength, &piece) == AVIERR_OK && piece) {
        LONG at = start, pasted = 0;
        EditStreamPaste(edit, &at, &pasted, piece, 0, -1);
        AVIStreamRelease(piece);
    }
    // Start and length are asked again because the edits may have changed them.
    readThrough(edit, AVIStreamStart(edit), AVIStreamLength(edit));
    if (info.fccType == streamtypeVIDEO) {
        decodeFrames(edit, AVIStreamStart(edit), AVIStreamLength(edit), nullptr, 32);
        BITMAPINFOHEADER want{};
        want.biSize = sizeof want;
        want.biBitCount = 32;
        want.biPlanes = 1;
        decodeFrames(s, start, length, &want, 8);
    }
    AVIStreamRelease(edit);
}

void exerciseFile(PAVIFILE file) {
    AVIFILEINFOA fi{};
    AVIFileInfoA(file, &fi, sizeof fi);
    for (LONG i = 0; i < 64; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, 0, i) != AVIERR_OK || !s) break;
        exerciseStream(s);
        AVIStreamRelease(s);
    }
}

}  // namespace fuzz
