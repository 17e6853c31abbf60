// What the multiplexer tests share: a source of video and audio streams whose samples are known
// functions of their number, delivered on a thread per stream or on one thread in a given order;
// a graph of source, multiplexer and file writer run to its end; and readers of the file written
// (its chunks in file order, and its streams through the host's AVI reader).
#pragma once

#include "ExternalTools.h"
#include "FilterTestSupport.h"
#include "TestMovie.h"

#include <host/amvideo.h>
#include <host/mmreg.h>
#include <host/objbase.h>
#include <host/vfw.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace muxtest {

// One stream of the test source.
struct StreamPlan {
    MediaTypeRecord type;
    int count = 0;
    // Bytes of sample n, and the byte at offset i of it.
    std::function<LONG(int n)> size;
    std::function<BYTE(int n, LONG i)> byte;
    std::function<bool(int n)> key = [](int) { return true; };
    // When set, fills sample n at once (for large samples), in place of byte.
    std::function<void(int n, BYTE* data, LONG size)> fill;
    REFERENCE_TIME duration = 0;  // of each sample, for its times
};

inline StreamPlan videoPlan(int width, int height, int frames, REFERENCE_TIME frameDuration,
                            DWORD compression = BI_RGB, WORD bits = 24) {
    StreamPlan s;
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = frameDuration;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = compression;
    const LONG frameBytes = static_cast<LONG>(((width * bits + 31) / 32) * 4 * height);
    info.bmiHeader.biSizeImage = static_cast<DWORD>(frameBytes);
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Video;
    t.subtype = MEDIASUBTYPE_RGB24;
    t.formattype = FORMAT_VideoInfo;
    t.bFixedSizeSamples = compression == BI_RGB;
    t.lSampleSize = static_cast<ULONG>(frameBytes);
    t.cbFormat = sizeof info;
    t.pbFormat = reinterpret_cast<BYTE*>(&info);
    s.type.assign(&t);
    s.count = frames;
    s.size = [frameBytes](int) { return frameBytes; };
    s.byte = [](int n, LONG i) { return static_cast<BYTE>(n * 31 + i * 7); };
    s.duration = frameDuration;
    return s;
}

// 16-bit mono PCM in samples of `perSample` sample frames.
inline StreamPlan audioPlan(DWORD rate, int samples, int perSample) {
    StreamPlan s;
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 1;
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = 16;
    wave.nBlockAlign = 2;
    wave.nAvgBytesPerSec = rate * 2;
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    t.bFixedSizeSamples = TRUE;
    t.lSampleSize = 2;
    t.cbFormat = sizeof wave;
    t.pbFormat = reinterpret_cast<BYTE*>(&wave);
    s.type.assign(&t);
    s.count = (samples + perSample - 1) / perSample;
    s.size = [samples, perSample](int n) {
        return static_cast<LONG>(2 * std::min(perSample, samples - n * perSample));
    };
    // Byte i of the whole sound, whatever the samples' sizes.
    s.byte = [perSample](int n, LONG i) {
        return static_cast<BYTE>((static_cast<LONG>(n) * perSample * 2 + i) * 13 / 3);
    };
    s.duration = static_cast<REFERENCE_TIME>(perSample) * 10000000 / rate;
    return s;
}

class StreamSource;

class StreamPin final : public OutputPin {
  public:
    StreamPin(StreamSource* source, CRITICAL_SECTION* lock, LPCWSTR name, StreamPlan plan);
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, plan.type.majortype) ? S_OK : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->assign(&plan.type);
    }
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        LONG largest = 1;
        for (int n = 0; n < plan.count; ++n) largest = std::max(largest, plan.size(n));
        ALLOCATOR_PROPERTIES request = {2, largest, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        return allocator->SetProperties(&request, &actual);
    }
    // Delivers sample n; false once the peer refused one.
    bool push(int n) {
        IMediaSample* sample = nullptr;
        if (FAILED(getDeliveryBuffer(&sample, nullptr, nullptr, 0))) return false;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG size = plan.size(n);
        if (plan.fill)
            plan.fill(n, data, size);
        else
            for (LONG i = 0; i < size; ++i) data[i] = plan.byte(n, i);
        sample->SetActualDataLength(size);
        REFERENCE_TIME start = n * plan.duration, stop = (n + 1) * plan.duration;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(plan.key(n));
        HRESULT hr = deliver(sample);
        sample->Release();
        return hr == S_OK;
    }

    StreamPlan plan;
};

// Pushes every stream's samples while running: each on a thread of its own, or (with an
// order: pin indexes, one entry per sample) all on one thread in that order. A stream whose
// samples are all delivered gets end of stream; stopEarlyAfter ends everything after that many
// deliveries without end of stream, as a source that fails would.
class StreamSource final : private FilterLockHolder, public FilterBase {
  public:
    explicit StreamSource(std::vector<StreamPlan> plans, std::vector<int> order = {})
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), order_(std::move(order)) {
        for (size_t i = 0; i < plans.size(); ++i) {
            std::u16string name = u"Out";
            name += static_cast<char16_t>(u'0' + i);
            pins_.push_back(
                std::make_unique<StreamPin>(this, filterLock.get(), name.c_str(), plans[i]));
        }
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    ~StreamSource() override { join(); }
    int pinCount() override { return static_cast<int>(pins_.size()); }
    PinBase* pinAt(int index) override {
        return index >= 0 && index < pinCount() ? pins_[static_cast<size_t>(index)].get() : nullptr;
    }
    IBaseFilter* filter() { return this; }
    IPin* pin(int i) { return pins_[static_cast<size_t>(i)].get(); }
    void stopEarlyAfter(int deliveries) { stopAfter_ = deliveries; }
    // Waits until the delivering threads have ended (all delivered, or stopped early).
    void waitUntilDelivered() { join(); }

    STDMETHODIMP Pause() override {
        ScopedLock hold(lock_);
        const bool starting = state_ == State_Stopped;
        HRESULT hr = FilterBase::Pause();
        if (SUCCEEDED(hr) && starting) start();
        return hr;
    }
    STDMETHODIMP Stop() override {
        HRESULT hr = FilterBase::Stop();
        quit_ = true;
        join();
        return hr;
    }

  private:
    bool counted() { return stopAfter_ < 0 || delivered_++ < stopAfter_; }
    void start() {
        join();
        quit_ = false;
        delivered_ = 0;
        if (order_.empty()) {
            for (auto& pin : pins_) {
                StreamPin* p = pin.get();
                threads_.emplace_back([this, p] {
                    for (int n = 0; n < p->plan.count; ++n)
                        if (quit_ || !counted() || !p->push(n)) return;
                    if (!quit_) p->deliverEndOfStream();
                });
            }
            return;
        }
        threads_.emplace_back([this] {
            std::vector<int> next(pins_.size(), 0);
            for (int index : order_) {
                StreamPin* p = pins_[static_cast<size_t>(index)].get();
                if (quit_ || !counted() || !p->push(next[static_cast<size_t>(index)]++)) return;
                if (next[static_cast<size_t>(index)] == p->plan.count) p->deliverEndOfStream();
            }
        });
    }
    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

    std::vector<std::unique_ptr<StreamPin>> pins_;
    std::vector<int> order_;
    std::vector<std::thread> threads_;
    std::atomic<bool> quit_{false};
    std::atomic<int> delivered_{0};
    int stopAfter_ = -1;
};

inline StreamPin::StreamPin(StreamSource* source, CRITICAL_SECTION* lock, LPCWSTR name,
                            StreamPlan plan)
    : OutputPin(source, lock, name), plan(std::move(plan)) {}

// Every sample of stream a, then every sample of stream b, on one thread.
inline std::vector<int> allOfThenAllOf(int a, int countA, int b, int countB) {
    std::vector<int> order(static_cast<size_t>(countA), a);
    order.insert(order.end(), static_cast<size_t>(countB), b);
    return order;
}

// A filter graph holding a source connected straight to a multiplexer and a file writer.
struct MuxGraph {
    Ref<IGraphBuilder> graph;
    Ref<IBaseFilter> mux;
    Ref<IBaseFilter> writer;

    explicit MuxGraph(const std::string& target) {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.putVoid());
        mux = createFilter(CLSID_AviDest);
        writer = createFilter(CLSID_FileWriter);
        graph->AddFilter(mux.get(), u"mux");
        graph->AddFilter(writer.get(), u"writer");
        std::u16string name(target.begin(), target.end());
        query<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter)
            ->SetFileName(name.c_str(), nullptr);
        EXPECT_EQ(S_OK, graph->ConnectDirect(findPin(mux.get(), u"AVI Out").get(),
                                             findPin(writer.get(), u"in").get(), nullptr));
    }
    // Adds the source and connects each of its pins to the multiplexer's next input.
    void add(StreamSource& source, int streams) {
        graph->AddFilter(source.filter(), u"source");
        for (int i = 0; i < streams; ++i) {
            std::u16string input = u"Input 0";
            input += static_cast<char16_t>(u'1' + i);
            EXPECT_EQ(S_OK, graph->ConnectDirect(source.pin(i),
                                                 findPin(mux.get(), input.c_str()).get(), nullptr))
                << "input " << i;
        }
    }
    // Runs until the source has given all it will, then stops: the graph's state then.
    HRESULT runUntilDelivered(StreamSource& source) {
        auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        HRESULT hr = control->Run();
        source.waitUntilDelivered();
        control->Stop();
        return hr;
    }
    // Runs to the end: the completion code, or -1 when the graph did not finish in time.
    LONG run(LONG timeoutMs = 60000) {
        auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        auto events = query<IMediaEvent>(graph.get(), IID_IMediaEvent);
        if (FAILED(control->Run())) return -2;
        LONG code = -1;
        if (FAILED(events->WaitForCompletion(timeoutMs, &code))) code = -1;
        control->Stop();
        return code;
    }
};

// A chunk of the movi data, in file order.
struct FileChunk {
    uint32_t id;
    uint64_t offset;  // of the data
    uint32_t size;
};

inline uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

inline uint32_t fourcc(const char* f) {
    return static_cast<uint8_t>(f[0]) | static_cast<uint8_t>(f[1]) << 8 |
           static_cast<uint8_t>(f[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(f[3])) << 24;
}

inline std::string readFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// The files in the folder of `path` whose names begin with its name: the target and anything
// made beside it.
inline std::vector<std::string> filesBeside(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const std::string prefix = path.substr(slash + 1);
    std::vector<std::string> found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
        closedir(dir);
    }
    return found;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The data chunks of the movi lists of every RIFF form, in file order; lists descend.
inline void walkChunks(const std::string& b, size_t begin, size_t end,
                       std::vector<FileChunk>& out) {
    size_t at = begin;
    while (at + 8 <= end) {
        const uint32_t id = le32(b, at);
        const uint32_t size = le32(b, at + 4);
        if (at + 8 + size > end) break;
        if (id == fourcc("LIST") || id == fourcc("RIFF")) {
            walkChunks(b, at + 12, at + 8 + size, out);
        } else if (id != fourcc("JUNK") && id != fourcc("idx1") && id != fourcc("indx") &&
                   (id & 0xFFFF) != (fourcc("ix00") & 0xFFFF) && id != fourcc("avih") &&
                   id != fourcc("strh") && id != fourcc("strf") && id != fourcc("dmlh")) {
            out.push_back(FileChunk{id, at + 8, size});
        }
        at += 8 + size + (size & 1);
    }
}

inline std::vector<FileChunk> movieChunks(const std::string& bytes) {
    std::vector<FileChunk> chunks;
    walkChunks(bytes, 0, bytes.size(), chunks);
    return chunks;
}

// A stream of the file through the host's AVI reader: its samples' bytes, sample by sample
// (audio: all of it as one).
struct ReadStream {
    DWORD type = 0;
    LONG length = 0;
    DWORD suggestedBuffer = 0;
    std::vector<std::string> samples;
};

inline std::vector<ReadStream> readWithHost(const std::string& path) {
    std::vector<ReadStream> streams;
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr))) return streams;
    for (LONG i = 0;; ++i) {
        PAVISTREAM stream = nullptr;
        if (FAILED(AVIFileGetStream(file, &stream, 0, i))) break;
        AVISTREAMINFOA info{};
        AVIStreamInfoA(stream, &info, sizeof info);
        ReadStream s;
        s.type = info.fccType;
        s.length = AVIStreamLength(stream);
        s.suggestedBuffer = info.dwSuggestedBufferSize;
        const LONG start = AVIStreamStart(stream);
        if (info.fccType == streamtypeAUDIO) {
            LONG bytes = 0, samples = 0;
            AVIStreamRead(stream, start, s.length, nullptr, 0, &bytes, &samples);
            std::string all(static_cast<size_t>(bytes), '\0');
            AVIStreamRead(stream, start, s.length, all.data(), bytes, &bytes, &samples);
            s.samples.push_back(all);
        } else {
            for (LONG n = start; n < start + s.length; ++n) {
                LONG bytes = 0;
                AVIStreamRead(stream, n, 1, nullptr, 0, &bytes, nullptr);
                std::string frame(static_cast<size_t>(bytes), '\0');
                AVIStreamRead(stream, n, 1, frame.data(), bytes, &bytes, nullptr);
                s.samples.push_back(frame);
            }
        }
        AVIStreamRelease(stream);
        streams.push_back(std::move(s));
    }
    AVIFileRelease(file);
    return streams;
}

// The bytes the plan's sample n holds.
inline std::string expectedSample(const StreamPlan& plan, int n) {
    std::string bytes(static_cast<size_t>(plan.size(n)), '\0');
    for (LONG i = 0; i < plan.size(n); ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(plan.byte(n, i));
    return bytes;
}

}  // namespace muxtest
