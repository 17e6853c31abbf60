// Shared pieces of the wave device tests: formats, buffers with their headers, and a callback
// that records every notification a device sends.
#pragma once

#include <host/hostctl.h>
#include <host/mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

inline WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A block of sound and the header that describes it; the address stays put.
struct WaveBuffer {
    explicit WaveBuffer(size_t bytes, BYTE fill = 0) : data(bytes, static_cast<char>(fill)) {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(bytes);
    }
    std::vector<char> data;
    WAVEHDR header = {};
};

inline std::vector<std::unique_ptr<WaveBuffer>> makeBuffers(size_t count, size_t bytes) {
    std::vector<std::unique_ptr<WaveBuffer>> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(std::make_unique<WaveBuffer>(bytes));
        // Each buffer carries its own index in every byte, so a played record shows the order.
        std::memset(out.back()->data.data(), static_cast<int>(i + 1), bytes);
    }
    return out;
}

// Records the notifications of a device opened with CALLBACK_FUNCTION and this as the instance.
class WaveEvents {
  public:
    struct Event {
        HANDLE device;
        UINT message;
        WAVEHDR* header;
        DWORD bytesRecorded;
    };

    static void CALLBACK callback(HANDLE device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR) {
        auto* self = reinterpret_cast<WaveEvents*>(instance);
        auto* header = reinterpret_cast<WAVEHDR*>(param1);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->events_.push_back({device, message, header, header ? header->dwBytesRecorded : 0});
        self->cv_.notify_all();
    }

    DWORD_PTR callbackAddress() const { return reinterpret_cast<DWORD_PTR>(&callback); }
    DWORD_PTR instance() { return reinterpret_cast<DWORD_PTR>(this); }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    // Headers of the given message, in the order they came.
    std::vector<WAVEHDR*> headers(UINT message) {
        std::vector<WAVEHDR*> out;
        for (const Event& e : events())
            if (e.message == message) out.push_back(e.header);
        return out;
    }

    size_t count(UINT message) { return headers(message).size(); }

    // Waits in real time (the device threads run on their own) for `n` such messages.
    bool waitFor(UINT message, size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            size_t c = 0;
            for (const Event& e : events_) c += e.message == message;
            return c >= n;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};
