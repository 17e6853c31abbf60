// One second of 44.1 kHz stereo 16-bit sound played through the stock audio renderer (each
// 10 ms sample received, copied into the renderer's blocks, written to the wave device and
// returned when played) against the same second written to the wave device directly with
// waveOutWrite, in the same run, on the virtual speaker and the manual clock (so the time is
// the processor's work, not the sound's length). The last line gives the ratio.
#include <benchmark/benchmark.h>
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <host/objbase.h>

#include <cstring>
#include <vector>

#include "RatioReport.h"

namespace {

constexpr DWORD kRate = 44100;
// 441 frames, or 1,764 bytes at 4 bytes a frame; 100 such pieces make exactly 44,100 frames.
constexpr DWORD kFramesPerPiece = kRate / 100;  // 10 ms
constexpr int kPieces = 100;                    // one second

// The block align is 2 channels * 2 bytes = 4, and the byte rate 44,100 * 4 = 176,400. Both paths
// use this format, so they play the same amount of data.
WAVEFORMATEX stereo16() {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = kRate;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = 4;
    wf.nAvgBytesPerSec = kRate * 4;
    return wf;
}

// Run once per piece in both benchmarks, so producing the sound costs each side the same.
void fill(BYTE* data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(i * 7);
}

// The upstream end of the renderer's connection: only its direction is asked.
struct ConnectorPin final : IPin {
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // The pin lives on the stack of throughRenderer, so references are not counted and Release
    // never destroys it. It has to outlive the connection.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

// Declared first in each benchmark, so that the virtual device and the manual clock are in place
// before a renderer or wave device is made, and are undone last. The destructor reverses the
// constructor's order.
struct Setup {
    Setup() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
    }
    ~Setup() {
        HostSetManualClock(FALSE);
        HostSetAudioBackend(HOST_AUDIO_AUTO);
        CoUninitialize();
    }
};

// One step is the length of one piece, 10 ms. The clock moves before the update, so the update
// works with the new time.
void advance() {
    HostAdvanceClock(10);
    HostAudioUpdate();
}

void throughRenderer(benchmark::State& state) {
    Setup setup;
    IBaseFilter* renderer = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&renderer)))) {
        state.SkipWithError("no audio renderer");
        return;
    }
    IPin* pin = nullptr;
    renderer->FindPin(u"Audio Input pin (rendered)", &pin);
    IMemInputPin* input = nullptr;
    pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    // Connected as a graph would connect it: ReceiveConnection with the type, then samples from
    // the allocator it hands out.
    WAVEFORMATEX wf = stereo16();
    // pbFormat borrows the local wf, which must stay alive while the type is in use.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof wf;
    type.pbFormat = reinterpret_cast<BYTE*>(&wf);
    ConnectorPin connector;
    IMemAllocator* allocator = nullptr;
    if (pin->ReceiveConnection(&connector, &type) != S_OK) {
        state.SkipWithError("the renderer refused the connection");
        return;
    }
    input->GetAllocator(&allocator);
    // Four buffers of one 1,764-byte piece, the same number throughWaveOut cycles through.
    ALLOCATOR_PROPERTIES want = {4, static_cast<LONG>(kFramesPerPiece * 4), 1, 0}, got;
    allocator->SetProperties(&want, &got);
    // GetBuffer fails on an allocator that has not been committed.
    allocator->Commit();
    for (auto _ : state) {
        // Each iteration goes through a full stopped, paused, running and stopped cycle, as the
        // other side opens and closes its device each time.
        renderer->Pause();
        renderer->Run(0);
        for (int i = 0; i < kPieces; ++i) {
            IMediaSample* sample = nullptr;
            allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            fill(data, kFramesPerPiece * 4);
            sample->SetActualDataLength(kFramesPerPiece * 4);
            // Times are in 100 ns units, so 10 ms is 100,000: piece 3 runs from 300,000 to
            // 400,000.
            REFERENCE_TIME start = i * 100000LL, stop = start + 100000;
            sample->SetTime(&start, &stop);
            input->Receive(sample);
            // Drops this function's reference; the buffer goes back to the allocator once no one
            // else holds the sample.
            sample->Release();
            // The manual clock moves only here, so without this call no time would pass for the
            // sound already queued.
            advance();
        }
        renderer->Stop();
        // Stopping a filter commonly decommits its input pin's allocator, so it is committed again
        // for the next iteration's GetBuffer.
        allocator->Commit();
    }
    allocator->Decommit();
    allocator->Release();
    input->Release();
    // Ends the connection before connector goes out of scope.
    pin->Disconnect();
    pin->Release();
    renderer->Release();
}

void throughWaveOut(benchmark::State& state) {
    Setup setup;
    WAVEFORMATEX wf = stereo16();
    // The buffers and headers outlast the iterations, so the loop itself allocates no sample
    // memory.
    std::vector<std::vector<BYTE>> buffers(4, std::vector<BYTE>(kFramesPerPiece * 4));
    std::vector<WAVEHDR> headers(4);
    std::vector<BYTE> source(kFramesPerPiece * 4);
    for (auto _ : state) {
        HWAVEOUT wave = nullptr;
        if (waveOutOpen(&wave, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            state.SkipWithError("no wave device");
            return;
        }
        for (int i = 0; i < kPieces; ++i) {
            // The headers form a ring: piece 4 takes header 0 again, 40 ms after piece 0 was
            // written, when its 10 ms have been played.
            WAVEHDR& h = headers[i % 4];
            // A header must be unprepared before reuse. The flag is clear for the first four
            // pieces of each iteration, which skip this.
            if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave, &h, sizeof h);
            fill(source.data(), source.size());
            // Stands for the copy the renderer makes from the sample into its own block, so both
            // sides move the same bytes.
            std::memcpy(buffers[i % 4].data(), source.data(), source.size());
            // Clears the flags left from the previous use before the header is prepared again.
            h = WAVEHDR{};
            h.lpData = reinterpret_cast<LPSTR>(buffers[i % 4].data());
            h.dwBufferLength = static_cast<DWORD>(source.size());
            waveOutPrepareHeader(wave, &h, sizeof h);
            waveOutWrite(wave, &h, sizeof h);
            advance();
        }
        // Hands back buffers still queued; a header in the queue cannot be unprepared, and the
        // device does not close while any remain.
        waveOutReset(wave);
        for (WAVEHDR& h : headers)
            if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave, &h, sizeof h);
        waveOutClose(wave);
    }
}

// main looks the times up by these names, so a change here has to be made there too.
BENCHMARK(throughRenderer)->Name("renderer/1s")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(throughWaveOut)->Name("waveOut/1s")->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        // Renderer time divided by waveOut time: 1.5 would mean the renderer takes half as much
        // time again as writing directly.
        benchsupport::printRatio(times, "audio renderer/waveOutWrite", "renderer/1s", "waveOut/1s",
                                 benchsupport::Unit::Milliseconds, "target <= 1.5");
    });
}
