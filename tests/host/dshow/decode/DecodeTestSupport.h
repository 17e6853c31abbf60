// What the decoder and converter tests share: a source filter whose pin hands the test's packets
// (read by the demultiplexer's core from files ffmpeg makes while the tests run) to the filter
// under test on the test's own thread, a sink that records every sample it receives, and the
// pictures and sound ffmpeg itself decodes from the same files.
#pragma once

#include "ExternalTools.h"
#include "FilterTestSupport.h"
#include "VfwTestSupport.h"
#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/OutputPin.h"
#include "demux/AvDemuxer.h"
#include "demux/MediaTypeMapping.h"

#include <dshowbase/MediaTypes.h>
#include <gtest/gtest.h>
#include <host/dshow.h>
#include <host/mmreg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace decodetest {

// The reference holder and filter maker of the filter tests.
using ::createFilter;
using ::Ref;

// The pin of the filter's index, with a reference.
inline Ref<IPin> pinOf(IBaseFilter* filter, int index) {
    Ref<IPin> found;
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return found;
    IPin* pin = nullptr;
    for (int i = 0; pins->Next(1, &pin, nullptr) == S_OK; ++i) {
        if (i == index) {
            *found.put() = pin;
        } else {
            pin->Release();
        }
    }
    return found;
}

// One packet as the source hands it on.
struct Packet {
    std::vector<BYTE> bytes;
    bool hasStart = false;
    bool hasStop = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool key = false;
    bool discontinuity = false;
};

// The packets and media type of the first stream of `kind` in the file.
struct StreamPackets {
    MediaTypeRecord type;
    std::vector<Packet> packets;
    host::demux::StreamDescription description;
};

inline bool readStream(const std::string& path, host::demux::StreamKind kind, StreamPackets* out) {
    host::demux::FileByteSource source(path);
    host::demux::AvDemuxer demuxer;
    if (!source.isOpen() || FAILED(demuxer.open(&source))) return false;
    int wanted = -1;
    for (size_t i = 0; i < demuxer.streams().size(); ++i) {
        if (demuxer.streams()[i].kind == kind) {
            wanted = static_cast<int>(i);
            break;
        }
    }
    if (wanted < 0) return false;
    out->description = demuxer.streams()[static_cast<size_t>(wanted)];
    AM_MEDIA_TYPE type = {};
    if (FAILED(host::demux::mediaTypeFor(out->description, &type))) return false;
    out->type.assign(&type);
    host::demux::freeMediaType(&type);
    host::demux::DemuxPacket packet;
    while (demuxer.readPacket(packet) == S_OK) {
        if (packet.stream != wanted) continue;
        Packet p;
        p.bytes.assign(packet.data(), packet.data() + packet.size());
        p.hasStart = packet.hasStart;
        p.hasStop = packet.hasStop;
        p.start = packet.start;
        p.stop = packet.stop;
        p.key = packet.keyFrame;
        p.discontinuity = packet.discontinuity;
        out->packets.push_back(std::move(p));
    }
    return !out->packets.empty();
}

class PacketSource;

class PacketPin final : public OutputPin {
  public:
    PacketPin(FilterBase* filter, CRITICAL_SECTION* lock) : OutputPin(filter, lock, u"Out") {}
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* t) override {
        return IsEqualGUID(t->majortype, type.majortype) && IsEqualGUID(t->subtype, type.subtype)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* t) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return t->assign(&type);
    }
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* wants) override {
        ALLOCATOR_PROPERTIES request = {2, bufferSize, 1, 0};
        if (wants->cBuffers > request.cBuffers) request.cBuffers = wants->cBuffers;
        ALLOCATOR_PROPERTIES actual = {};
        return allocator->SetProperties(&request, &actual);
    }

    MediaTypeRecord type;
    LONG bufferSize = 1 << 20;
};

// Hands packets on when the test says, on the test's thread.
class PacketSource final : private FilterLockHolder, public FilterBase {
  public:
    explicit PacketSource(const AM_MEDIA_TYPE* type)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get()) {
        pin_.type.assign(type);
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }

    HRESULT send(const Packet& p, bool preroll = false) {
        IMediaSample* sample = nullptr;
        HRESULT hr = pin_.getDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG size = static_cast<LONG>(p.bytes.size());
        if (size > sample->GetSize()) size = sample->GetSize();
        if (size > 0) memcpy(data, p.bytes.data(), static_cast<size_t>(size));
        sample->SetActualDataLength(size);
        REFERENCE_TIME start = p.start, stop = p.stop;
        if (p.hasStart) sample->SetTime(&start, p.hasStop ? &stop : nullptr);
        sample->SetSyncPoint(p.key);
        sample->SetDiscontinuity(p.discontinuity);
        sample->SetPreroll(preroll);
        hr = pin_.deliver(sample);
        sample->Release();
        return hr;
    }
    HRESULT sendAll(const std::vector<Packet>& packets, size_t from = 0) {
        for (size_t i = from; i < packets.size(); ++i) {
            HRESULT hr = send(packets[i]);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    void endOfStream() { pin_.deliverEndOfStream(); }
    // What a seek does downstream before the packets from the new place come.
    void flush(REFERENCE_TIME start) {
        pin_.deliverBeginFlush();
        pin_.deliverEndFlush();
        pin_.deliverNewSegment(start, 0x7FFFFFFFFFFFFFFFLL, 1.0);
    }

  private:
    PacketPin pin_;
};

// One sample the sink received.
struct Received {
    std::vector<BYTE> bytes;
    bool timed = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool preroll = false;
    bool discontinuity = false;
};

class SinkPin final : public InputPin {
  public:
    SinkPin(FilterBase* filter, CRITICAL_SECTION* lock) : InputPin(filter, lock, u"In") {}
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        if (!IsEqualGUID(type->majortype, major)) return S_FALSE;
        if (accepts && !accepts(type)) return S_FALSE;
        return IsEqualGUID(subtype, GUID_NULL) || IsEqualGUID(type->subtype, subtype) ? S_OK
                                                                                      : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT receiveSample(IMediaSample* sample) override {
        Received r;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        r.bytes.assign(data, data + sample->GetActualDataLength());
        r.timed = SUCCEEDED(sample->GetTime(&r.start, &r.stop));
        r.preroll = sample->IsPreroll() == S_OK;
        r.discontinuity = sample->IsDiscontinuity() == S_OK;
        std::lock_guard<std::mutex> hold(mutex);
        received.push_back(std::move(r));
        return S_OK;
    }
    HRESULT receiveEndOfStream() override {
        std::lock_guard<std::mutex> hold(mutex);
        ++ends;
        return S_OK;
    }

    GUID major = MEDIATYPE_Video;
    GUID subtype = GUID_NULL;
    std::function<bool(const AM_MEDIA_TYPE*)> accepts;  // a further test, when set
    std::mutex mutex;
    std::vector<Received> received;
    int ends = 0;
};

class Sink final : private FilterLockHolder, public FilterBase {
  public:
    Sink(const GUID& major, const GUID& subtype)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get()) {
        pin_.major = major;
        pin_.subtype = subtype;
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }
    SinkPin& input() { return pin_; }
    std::vector<Received> received() {
        std::lock_guard<std::mutex> hold(pin_.mutex);
        return pin_.received;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(pin_.mutex);
        pin_.received.clear();
    }
    int ends() {
        std::lock_guard<std::mutex> hold(pin_.mutex);
        return pin_.ends;
    }
    // The connection's type, as the filter under test agreed it.
    const AM_MEDIA_TYPE& type() const { return pin_.connectionType(); }

  private:
    SinkPin pin_;
};

// Source -> filter under test -> sink, connected; stopped and taken apart at the end. The source
// and sink live in the chain: their one reference is never released.
class Chain {
  public:
    // outputType, when given, is the type the output connects with.
    Chain(const AM_MEDIA_TYPE* inputType, const CLSID& filterClass, const GUID& major,
          const GUID& outSubtype, const AM_MEDIA_TYPE* outputType = nullptr)
        : source(inputType), sink(major, outSubtype) {
        filter = createFilter(filterClass);
        if (!filter) return;
        Ref<IPin> in = pinOf(filter.get(), 0);
        Ref<IPin> out = pinOf(filter.get(), 1);
        inputResult = source.pin()->Connect(in.get(), nullptr);
        if (SUCCEEDED(inputResult)) outputResult = out->Connect(sink.pin(), outputType);
    }
    ~Chain() {
        stop();
        if (filter) {
            Ref<IPin> in = pinOf(filter.get(), 0);
            Ref<IPin> out = pinOf(filter.get(), 1);
            source.pin()->Disconnect();
            in->Disconnect();
            out->Disconnect();
            sink.pin()->Disconnect();
        }
    }
    bool connected() const { return filter && inputResult == S_OK && outputResult == S_OK; }
    void pause() {
        sink.filter()->Pause();
        filter->Pause();
        source.filter()->Pause();
    }
    void stop() {
        if (!filter) return;
        sink.filter()->Stop();
        filter->Stop();
        source.filter()->Stop();
    }

    PacketSource source;
    Sink sink;
    Ref<IBaseFilter> filter;
    HRESULT inputResult = E_FAIL;
    HRESULT outputResult = E_FAIL;
};

// A scratch folder for the files of one test program.
inline vfwtest::ScratchFolder& scratch() {
    static vfwtest::ScratchFolder folder;
    return folder;
}

// Makes `name` in the scratch folder with ffmpeg (args before the output name); empty when
// ffmpeg failed. Each file is made once per run.
inline std::string makeFile(const std::string& name, const std::vector<std::string>& args) {
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    std::string path = scratch() / name;
    std::vector<std::string> all = args;
    all.push_back(path);
    if (!vfwtest::ffmpeg(all)) path.clear();
    return made[name] = path;
}

// ffmpeg's own decode of the file's first video stream: top-down BGRA frames, one per picture
// of the stream (no frame added or dropped to keep a rate).
inline std::string referencePictures(const std::string& file) {
    std::string out;
    vfwtest::ffmpeg({"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                     "-pix_fmt", "bgra", "-"},
                    &out);
    return out;
}

// A bottom-up 32-bit DIB's rows top first.
inline std::vector<BYTE> topDown(const std::vector<BYTE>& dib, int width, int height) {
    std::vector<BYTE> out(dib.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height && (static_cast<size_t>(y) + 1) * row <= dib.size(); ++y)
        memcpy(out.data() + static_cast<size_t>(y) * row,
               dib.data() + static_cast<size_t>(height - 1 - y) * row, row);
    return out;
}

// Mean and largest difference of the colour bytes (alpha or padding left out) of two BGRA
// pictures.
struct PictureDifference {
    double mean = 0;
    int largest = 0;
};
inline PictureDifference compareBgra(const BYTE* a, const BYTE* b, size_t bytes) {
    PictureDifference d;
    int64_t sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        if (i % 4 == 3) continue;
        int diff = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        sum += diff;
        ++count;
        if (diff > d.largest) d.largest = diff;
    }
    d.mean = count ? static_cast<double>(sum) / static_cast<double>(count) : 0;
    return d;
}

// The file's first video stream through the decoder: every picture as ffmpeg decodes it (mean
// colour difference at most `tolerance`), in display order with rising times one frame apart,
// and end of stream passed on once.
inline void expectDecodedAsFfmpeg(const std::string& file, const CLSID& decoder, int width,
                                  int height, int frames, REFERENCE_TIME frameTime,
                                  double tolerance) {
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    Chain chain(&stream.type, decoder, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_TRUE(chain.connected()) << std::hex << chain.inputResult << " " << chain.outputResult;
    chain.pause();
    ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
    chain.source.endOfStream();

    std::vector<Received> got = chain.sink.received();
    EXPECT_EQ(chain.sink.ends(), 1);
    ASSERT_EQ(got.size(), static_cast<size_t>(frames));
    std::string reference = referencePictures(file);
    const size_t pictureBytes = static_cast<size_t>(width) * height * 4;
    ASSERT_EQ(reference.size(), pictureBytes * frames);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].bytes.size(), pictureBytes);
        std::vector<BYTE> rows = topDown(got[i].bytes, width, height);
        PictureDifference d = compareBgra(
            rows.data(), reinterpret_cast<const BYTE*>(reference.data()) + i * pictureBytes,
            pictureBytes);
        EXPECT_LE(d.mean, tolerance) << "picture " << i;
        ASSERT_TRUE(got[i].timed) << "picture " << i;
        if (i > 0) {
            EXPECT_EQ(got[i].start - got[i - 1].start, frameTime) << "picture " << i;
        }
        EXPECT_GT(got[i].stop, got[i].start);
    }
    EXPECT_TRUE(got[0].discontinuity);
}

inline std::vector<int16_t> samplesOf(const std::vector<Received>& got) {
    std::vector<int16_t> out;
    for (const Received& r : got) {
        size_t n = r.bytes.size() / 2;
        size_t at = out.size();
        out.resize(at + n);
        memcpy(out.data() + at, r.bytes.data(), n * 2);
    }
    return out;
}

inline std::vector<int16_t> referenceSound(const std::string& file, int channels) {
    std::string raw;
    vfwtest::ffmpeg({"-i", file, "-map", "0:a:0", "-ac", std::to_string(channels), "-f", "s16le",
                     "-c:a", "pcm_s16le", "-"},
                    &raw);
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

// The largest difference of `ours` against `reference` when ours starts `skip` samples (of
// all channels) later; decoders that do not drop their priming samples give them first.
struct SoundMatch {
    long skip = -1;
    int largest = 1 << 30;
    size_t overlap = 0;
};
inline SoundMatch bestMatch(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                            int channels) {
    SoundMatch best;
    for (long skip = 0; skip <= 4096; ++skip) {
        size_t from = static_cast<size_t>(skip) * channels;
        if (from >= ours.size()) break;
        size_t n = std::min(ours.size() - from, reference.size());
        int largest = 0;
        for (size_t i = 0; i < n && largest < best.largest; ++i)
            largest = std::max(largest, std::abs(ours[from + i] - reference[i]));
        if (largest < best.largest) {
            best = {skip, largest, n};
            if (largest <= 1) break;
        }
    }
    return best;
}

// The file's first audio stream through the decoder: 16-bit PCM of the stream's rate and
// channels, the sound ffmpeg decodes to within a step of rounding, each sample's time where the
// one before it ended, end of stream passed on once.
inline void expectSoundAsFfmpeg(const std::string& file, const CLSID& decoder, int rate,
                                int channels) {
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
    Chain chain(&stream.type, decoder, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_TRUE(chain.connected()) << std::hex << chain.inputResult << " " << chain.outputResult;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(chain.sink.type().pbFormat);
    EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf->wBitsPerSample, 16);
    EXPECT_EQ(static_cast<int>(wf->nSamplesPerSec), rate);
    EXPECT_EQ(wf->nChannels, channels);
    chain.pause();
    ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
    chain.source.endOfStream();
    EXPECT_EQ(chain.sink.ends(), 1);

    std::vector<Received> got = chain.sink.received();
    ASSERT_FALSE(got.empty());
    std::vector<int16_t> ours = samplesOf(got);
    std::vector<int16_t> reference = referenceSound(file, channels);
    ASSERT_FALSE(reference.empty());
    SoundMatch match = bestMatch(ours, reference, channels);
    EXPECT_LE(match.largest, 1) << "skip " << match.skip;
    // All of ffmpeg's sound is there (its last frame at most short).
    EXPECT_GE(match.overlap + 2048 * channels, reference.size());
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].timed);
        const REFERENCE_TIME length =
            static_cast<REFERENCE_TIME>(got[i - 1].bytes.size() / (2 * channels)) * 10'000'000 /
            rate;
        EXPECT_NEAR(static_cast<double>(got[i].start - got[i - 1].start),
                    static_cast<double>(length), 1.0)
            << "sample " << i;
    }
}

}  // namespace decodetest
