// Helpers for the AVI layer tests: a scratch folder, owning references, file bytes and the
// pixels of packed DIBs in a plain top-down form.
#pragma once

#include <gtest/gtest.h>
#include <host/avifile.h>
#include <host/mmreg.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vfwtest {

// Makes a folder of its own under /tmp and deletes it with everything in it at the end of the
// scope. It cannot be copied, since two owners would both delete the same folder.
class ScratchFolder {
  public:
    ScratchFolder() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/krhost-vfw-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        // An empty path means the folder was not made, so there is nothing to delete.
        if (path_.empty()) return;
        std::error_code ignored;
        // Entries cannot be removed from a folder its owner may not write to, so the owner's
        // rights are put back first. Errors go into a code because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, to see that no temporary file stays behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        return out;
    }

  private:
    std::string path_;
};

// An owned reference on a file, stream or frame reader.
struct FileRef {
    PAVIFILE p = nullptr;
    FileRef() = default;
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    ~FileRef() { reset(); }
    // Setting the pointer to null after the release makes a second reset, or the destructor after
    // it, do nothing.
    void reset() {
        if (p) AVIFileRelease(p);
        p = nullptr;
    }
    // For calls that return a reference through a pointer. What is held is released first, as the
    // call overwrites the slot and that reference would be lost.
    PAVIFILE* put() {
        reset();
        return &p;
    }
};

// Takes over a reference without adding one. Unlike a file reference it can be moved, which a
// vector of them needs when it grows.
struct StreamRef {
    PAVISTREAM p = nullptr;
    StreamRef() = default;
    explicit StreamRef(PAVISTREAM s) : p(s) {}
    StreamRef(const StreamRef&) = delete;
    StreamRef& operator=(const StreamRef&) = delete;
    // The source is left null, so its destructor releases nothing and the stream keeps one owner.
    StreamRef(StreamRef&& o) noexcept : p(o.p) { o.p = nullptr; }
    StreamRef& operator=(StreamRef&& o) noexcept {
        // Without this check, moving an object onto itself would release its stream and then lose
        // the pointer.
        if (this != &o) {
            reset();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    ~StreamRef() { reset(); }
    void reset() {
        if (p) AVIStreamRelease(p);
        p = nullptr;
    }
    PAVISTREAM* put() {
        reset();
        return &p;
    }
};

// Closes the reader at the end of the scope. A failed open may be passed in as null, so users
// check p before reading frames.
struct FrameReaderRef {
    PGETFRAME p = nullptr;
    explicit FrameReaderRef(PGETFRAME g) : p(g) {}
    FrameReaderRef(const FrameReaderRef&) = delete;
    FrameReaderRef& operator=(const FrameReaderRef&) = delete;
    ~FrameReaderRef() {
        if (p) AVIStreamGetFrameClose(p);
    }
};

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A path that cannot be examined gives 0, the same as an empty file.
inline uint64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Bytes the file really occupies on disk (sparse files take less than their size).
inline uint64_t diskUsage(const std::string& path) {
    // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 units are
    // 4096 bytes.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Low byte first on any host: 78 56 34 12 in hex reads as 0x12345678. The top byte is made
// unsigned before the shift, because from 0x80 up the result does not fit a signed int.
inline uint32_t rd32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first position of a four-character code at or after `from`, or npos.
inline size_t findFourcc(const std::vector<uint8_t>& bytes, const char* fcc, size_t from = 0) {
    // Written as a sum so that a buffer shorter than four bytes ends the loop at once; size minus
    // 4 would wrap round. Every offset is tried, not just even ones.
    for (size_t i = from; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, fcc, 4) == 0) return i;
    return std::string::npos;
}

// Opens `path`, gets every stream in file order.
inline HRESULT openStreams(const std::string& path, UINT mode, FileRef& file,
                           std::vector<StreamRef>& streams) {
    // On failure the error goes back to the caller and the stream list is left as it was.
    HRESULT hr = AVIFileOpenA(file.put(), path.c_str(), mode, nullptr);
    if (hr != AVIERR_OK) return hr;
    streams.clear();
    // Type 0 matches streams of every kind, and the first index that gives no stream ends the
    // loop, so no count is needed beforehand.
    for (LONG i = 0;; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file.p, &s, 0, i) != AVIERR_OK) break;
        streams.emplace_back(s);
    }
    return AVIERR_OK;
}

// Starts from zeros, so a failed call gives an empty description and a recorded failure. EXPECT is
// used because ASSERT cannot return from a function that has a result.
inline AVISTREAMINFOA infoOf(PAVISTREAM s) {
    AVISTREAMINFOA info{};
    EXPECT_EQ(AVIStreamInfoA(s, &info, sizeof info), AVIERR_OK);
    return info;
}

inline std::vector<uint8_t> formatOf(PAVISTREAM s) {
    LONG size = 0;
    // The first call has no buffer and just asks for the size; the second fills a buffer of that
    // size. A negative size is taken as 0, since converted to size_t it would be enormous.
    EXPECT_EQ(AVIStreamReadFormat(s, AVIStreamStart(s), nullptr, &size), AVIERR_OK);
    std::vector<uint8_t> f(static_cast<size_t>(std::max<LONG>(size, 0)));
    if (size > 0) {
        EXPECT_EQ(AVIStreamReadFormat(s, AVIStreamStart(s), f.data(), &size), AVIERR_OK);
    }
    return f;
}

// Every sample of a stream in one read.
inline std::vector<uint8_t> readAllSamples(PAVISTREAM s) {
    LONG start = AVIStreamStart(s);
    LONG length = AVIStreamLength(s);
    LONG bytes = 0;
    LONG samples = 0;
    // Without a buffer the call reports how many bytes the samples take. The second call must then
    // deliver exactly that many bytes and all the samples at once, so a short read shows as a
    // failure.
    EXPECT_EQ(AVIStreamRead(s, start, length, nullptr, 0, &bytes, &samples), AVIERR_OK);
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    if (bytes == 0) return out;
    LONG got = 0;
    EXPECT_EQ(AVIStreamRead(s, start, length, out.data(), bytes, &got, &samples), AVIERR_OK);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(samples, length);
    return out;
}

// One sample (a video frame) as stored.
inline std::vector<uint8_t> readSample(PAVISTREAM s, LONG pos) {
    LONG bytes = 0;
    EXPECT_EQ(AVIStreamRead(s, pos, 1, nullptr, 0, &bytes, nullptr), AVIERR_OK);
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    if (bytes) {
        EXPECT_EQ(AVIStreamRead(s, pos, 1, out.data(), bytes, nullptr, nullptr), AVIERR_OK);
    }
    return out;
}

// The pixels of a packed DIB as rows from the top, each without padding.
inline std::vector<uint8_t> dibRowsTopDown(const void* dib) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    const int32_t height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // Row bytes are what the pixels need, and the stride rounds that up to four: 5 pixels at 24
    // bits need 15 bytes and take 16.
    const size_t rowBytes = static_cast<size_t>(h->biWidth) * h->biBitCount / 8;
    const size_t stride = (static_cast<size_t>(h->biWidth) * h->biBitCount + 31) / 32 * 4;
    // Up to 8 bits a colour table of 4-byte entries lies between header and pixels. A count of 0
    // stands for the full table, 256 entries at 8 bits.
    size_t colours = h->biBitCount <= 8 ? (h->biClrUsed ? h->biClrUsed : (1u << h->biBitCount)) : 0;
    const auto* bits = static_cast<const uint8_t*>(dib) + h->biSize + colours * 4;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height; ++y) {
        // A positive height means the bottom row is stored first: with 48 rows, row 0 of the
        // result is stored row 47.
        int32_t row = h->biHeight < 0 ? y : height - 1 - y;
        const uint8_t* p = bits + static_cast<size_t>(row) * stride;
        out.insert(out.end(), p, p + rowBytes);
    }
    return out;
}

// An 8-bit packed DIB expanded through its colour table to BGR bytes, rows from the top.
inline std::vector<uint8_t> dibPalettedToBgr(const void* dib) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    // The table starts right after the header, whose length comes from biSize. The indices come
    // out already top-down and free of padding, so each simply becomes three bytes.
    const auto* table =
        reinterpret_cast<const RGBQUAD*>(static_cast<const uint8_t*>(dib) + h->biSize);
    std::vector<uint8_t> indices = dibRowsTopDown(dib);
    std::vector<uint8_t> out;
    out.reserve(indices.size() * 3);
    for (uint8_t i : indices) {
        out.push_back(table[i].rgbBlue);
        out.push_back(table[i].rgbGreen);
        out.push_back(table[i].rgbRed);
    }
    return out;
}

inline BITMAPINFOHEADER bitmapHeader(int32_t width, int32_t height, uint16_t bits) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = BI_RGB;
    // Rows are padded to four bytes, and a negative height counts by its magnitude: 5 by 3 pixels
    // at 24 bits give 16 * 3 = 48 bytes. biHeight itself keeps its sign.
    h.biSizeImage = static_cast<DWORD>((static_cast<size_t>(width) * bits + 31) / 32 * 4 *
                                       static_cast<size_t>(height < 0 ? -height : height));
    return h;
}

inline WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Must be set before the byte rate, which is computed from it. Two channels of 16 bits give 4
    // bytes a block, and at 44100 Hz 176400 bytes a second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

// Frames a second are rate over scale, so 30000 and 1001 give about 29.97. The sample size stays 0
// because frames may differ in length, and a quality of -1 asks for the default.
inline AVISTREAMINFOA videoStreamInfo(DWORD rate, DWORD scale, int32_t width, int32_t height) {
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.dwScale = scale;
    si.dwRate = rate;
    si.dwQuality = static_cast<DWORD>(-1);
    si.rcFrame = RECT{0, 0, width, height < 0 ? -height : height};
    return si;
}

// One sample is one block, holding a value for each channel. With a scale of 1 the rate is simply
// blocks a second.
inline AVISTREAMINFOA audioStreamInfo(const WAVEFORMATEX& f) {
    AVISTREAMINFOA si{};
    si.fccType = streamtypeAUDIO;
    si.dwScale = 1;
    si.dwRate = f.nSamplesPerSec;
    si.dwSampleSize = f.nBlockAlign;
    si.dwQuality = static_cast<DWORD>(-1);
    return si;
}

// A picture that differs in every frame and every pixel: bytes from the frame number and the
// position.
inline std::vector<uint8_t> patternFrame(size_t bytes, uint32_t frame) {
    std::vector<uint8_t> out(bytes);
    // The same arguments give the same bytes, so a test can make the expected frame again instead
    // of keeping it. The unsigned arithmetic wraps by definition.
    uint32_t x = frame * 2654435761u + 12345;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345;
        // Taken from the middle of the number because the lowest bits of such a generator repeat
        // after a few steps.
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

}  // namespace vfwtest
