// Shared pieces of the audio tests: an in-memory audio stream whose shape a test chooses, the
// virtual devices on the manual clock, and pumping the calling thread's messages (wave devices
// report to a window of the thread that opened them).
#pragma once

#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <host/user.h>
#include <host/vfw.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ManualClock.h"

namespace audiotest {

inline WAVEFORMATEX pcm(WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Bytes that differ from their neighbours, so a shifted or repeated piece shows.
inline std::vector<BYTE> pattern(size_t n, unsigned seed = 1) {
    std::vector<BYTE> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<BYTE>((i * 7 + i / 253 + seed * 31) & 0xFF);
    return p;
}

// An audio stream held in memory. With sampleSize > 0 every sample has that many bytes (PCM:
// the block align); with sampleSize 0 every sample is a block of `variableBytes` bytes, as in a
// stream whose samples vary in size.
struct StreamShape {
    DWORD fccType = streamtypeAUDIO;
    WAVEFORMATEX format = pcm(1, 8000, 16);
    LONG formatBytes = 16;  // a PCMWAVEFORMAT, as AVI files usually hold it
    DWORD sampleSize = 2;
    DWORD variableBytes = 100;
    DWORD suggestedBufferSize = 0;
    DWORD start = 0;
    LONG length = 8000;
    LONG failReadAt = -1;  // a read that covers this sample fails
};

class FakeAudioStream final : public IAVIStream {
  public:
    explicit FakeAudioStream(const StreamShape& shape, unsigned seed = 1)
        : shape_(shape),
          bytes_(pattern(bytesPerSample() * static_cast<size_t>(shape.length), seed)) {}

    size_t bytesPerSample() const {
        return shape_.sampleSize ? shape_.sampleSize : shape_.variableBytes;
    }
    // The bytes of samples [from, to).
    std::vector<BYTE> bytesOf(LONG from, LONG to) const {
        size_t a = static_cast<size_t>(from - static_cast<LONG>(shape_.start)) * bytesPerSample();
        size_t b = static_cast<size_t>(to - static_cast<LONG>(shape_.start)) * bytesPerSample();
        return std::vector<BYTE>(bytes_.begin() + static_cast<ptrdiff_t>(a),
                                 bytes_.begin() + static_cast<ptrdiff_t>(b));
    }
    ULONG references() const { return refs_; }
    void failReadsFrom(LONG sample) { shape_.failReadAt = sample; }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAVIStream) {
            *out = static_cast<IAVIStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The test owns the object; the count only shows who holds it.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }

    STDMETHODIMP Create(LPARAM, LPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP Info(AVISTREAMINFOW* info, LONG size) override {
        if (!info || size < static_cast<LONG>(sizeof(AVISTREAMINFOW))) return AVIERR_BADSIZE;
        *info = AVISTREAMINFOW{};
        info->fccType = shape_.fccType;
        if (shape_.sampleSize) {
            info->dwScale = shape_.sampleSize;
            info->dwRate = shape_.format.nAvgBytesPerSec;
        } else {
            // Each sample lasts as long as its bytes play.
            info->dwScale = shape_.variableBytes;
            info->dwRate = shape_.format.nAvgBytesPerSec;
        }
        info->dwStart = shape_.start;
        info->dwLength = static_cast<DWORD>(shape_.length);
        info->dwSuggestedBufferSize = shape_.suggestedBufferSize;
        info->dwSampleSize = shape_.sampleSize;
        return S_OK;
    }
    STDMETHODIMP_(LONG) FindSample(LONG pos, LONG) override { return pos; }
    STDMETHODIMP ReadFormat(LONG, LPVOID format, LONG* size) override {
        if (!size) return AVIERR_BADPARAM;
        if (!format) {
            *size = shape_.formatBytes;
            return S_OK;
        }
        LONG n = std::min(*size, shape_.formatBytes);
        std::memcpy(format, &shape_.format, static_cast<size_t>(std::min<LONG>(n, 18)));
        *size = n;
        return S_OK;
    }
    STDMETHODIMP SetFormat(LONG, LPVOID, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP Read(LONG start, LONG samples, LPVOID buffer, LONG bufferBytes, LONG* bytesRead,
                      LONG* samplesRead) override {
        ++reads_;
        if (bytesRead) *bytesRead = 0;
        if (samplesRead) *samplesRead = 0;
        const LONG first = static_cast<LONG>(shape_.start);
        if (start < first || samples < 0) return AVIERR_BADPARAM;
        LONG n = std::min<LONG>(samples, first + shape_.length - start);
        if (n < 0) n = 0;
        if (shape_.failReadAt >= 0 && shape_.failReadAt >= start && shape_.failReadAt < start + n)
            return AVIERR_FILEREAD;
        const LONG per = static_cast<LONG>(bytesPerSample());
        if (buffer) {
            n = std::min<LONG>(n, bufferBytes / per);
            if (n == 0 && samples > 0) return AVIERR_BUFFERTOOSMALL;
            std::memcpy(buffer, bytes_.data() + static_cast<size_t>(start - first) * per,
                        static_cast<size_t>(n * per));
        }
        if (bytesRead) *bytesRead = n * per;
        if (samplesRead) *samplesRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) override {
        return AVIERR_READONLY;
    }
    STDMETHODIMP Delete(LONG, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP ReadData(DWORD, LPVOID, LONG*) override { return AVIERR_NODATA; }
    STDMETHODIMP WriteData(DWORD, LPVOID, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP SetInfo(AVISTREAMINFOW*, LONG) override { return AVIERR_READONLY; }

    int reads() const { return reads_; }

  private:
    StreamShape shape_;
    std::vector<BYTE> bytes_;
    std::atomic<ULONG> refs_{1};
    int reads_ = 0;
};

// Handles what the calling thread's queue holds.
inline void pumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Moves the manual clock, lets the virtual devices catch up and hands their notifications to
// the calling thread's windows.
inline void advance(DWORD ms) {
    HostAdvanceClock(ms);
    HostAudioUpdate();
    pumpMessages();
}

inline std::vector<BYTE> speakerPlayed() {
    std::vector<BYTE> out(HostGetSpeakerPlayedSize());
    out.resize(HostGetSpeakerPlayed(out.data(), 0, static_cast<DWORD>(out.size())));
    return out;
}

// The virtual devices, fresh, on the manual clock.
class VirtualAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    }
    void TearDown() override { HostSetAudioBackend(HOST_AUDIO_VIRTUAL); }

    ManualClockScope clock_;
};

}  // namespace audiotest

namespace audiotest {

// A path in the temporary folder that is removed when the test ends.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const char* name) {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        path = std::string(folder) + "krvid10n-audio-" + std::to_string(getpid()) + "-" + name;
        std::remove(path.c_str());
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    const char* c_str() const { return path.c_str(); }
};

inline bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::vector<BYTE> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t le32(const std::vector<BYTE>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t le16(const std::vector<BYTE>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::string fourcc(const std::vector<BYTE>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// The standard output of a shell command (paths here are plain temporary names), or "" with
// `ok` false when it did not run or failed.
inline std::string commandOutput(const std::string& command, bool* ok = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        if (ok) *ok = false;
        return out;
    }
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    int status = pclose(pipe);
    if (ok) *ok = status == 0;
    return out;
}

inline bool haveTool(const char* path) {
    return access(path, X_OK) == 0;
}

// Runs `body` on a thread of the host's own (announced to the library, its state released when
// it ends) and gives its exit code, or -1 when it did not end within ten seconds.
inline DWORD runOnHostThread(LPTHREAD_START_ROUTINE body) {
    HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    if (!thread) return DWORD(-1);
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

}  // namespace audiotest
