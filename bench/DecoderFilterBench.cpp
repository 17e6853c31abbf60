// The decoder filters against the FFmpeg libraries alone, in the same run, on the same packets:
// the video decoder on 640 x 480 H.264 and MPEG-4 part 2 (decoded pictures written as RGB32)
// against libavcodec decoding plus libswscale writing the same RGB32 pictures; the audio decoder
// on AAC against libavcodec plus libswresample to 16-bit; the colour converter turning RGB24
// into RGB32 against libswscale doing the same. The last lines give the ratios (filter time /
// libraries' time; the target is at most 1.10: the filters add only their sample handling).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dshowbase/MediaTypes.h>
#include <host/amvideo.h>
#include <host/dshow.h>
#include <host/uuids.h>

#include "RatioReport.h"
#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/OutputPin.h"
#include "codec/CodecSetup.h"
#include "demux/AvDemuxer.h"
#include "demux/MediaTypeMapping.h"
#include "filters/AudioDecoder.h"
#include "filters/VideoDecoder.h"

namespace {

// Runs the same compressed packets, or raw pictures, through a filter and through bare library
// calls, and compares the times. TestFiles has the ffmpeg program make short movies and demuxes
// them into Stream objects in memory, so neither disk nor demuxer is timed. throughFilter() pushes
// a Stream from Source through the filter under test into Sink, while libraries() and
// swscaleRgb24() do the equivalent work directly. main() registers the benchmarks with pointers to
// these streams, which are static and so outlive the run.
struct Stream {
    MediaTypeRecord type;
    std::vector<std::vector<BYTE>> packets;
    std::vector<REFERENCE_TIME> times;
};

// An empty folder means the streams are not usable, and main() checks for that before it registers
// anything.
struct TestFiles {
    std::string folder;
    Stream h264, mpeg4, aac;
    // The steps are joined by ||, so a file is read only after both have been made. Five seconds
    // at 25 fps give 125 pictures. With -bf 2 the encoder may use B-frames, so packets can be
    // stored in a different order from the one the pictures are shown in. h.mp4 is read twice, for
    // its video and for its sound; m.mkv has no sound.
    TestFiles() {
        char pattern[] = "/tmp/bench-decoder-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        const std::string input =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
            "sine=sample_rate=48000 -t 5 ";
        if (system((input + "-c:v libx264 -preset fast -bf 2 -c:a aac " + folder + "/h.mp4")
                       .c_str()) != 0 ||
            system((input + "-c:v mpeg4 -q:v 3 -bf 2 -an " + folder + "/m.mkv").c_str()) != 0 ||
            !read(folder + "/h.mp4", host::demux::StreamKind::Video, &h264) ||
            !read(folder + "/m.mkv", host::demux::StreamKind::Video, &mpeg4) ||
            !read(folder + "/h.mp4", host::demux::StreamKind::Audio, &aac))
            folder.clear();
    }
    ~TestFiles() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    // Gives false if the file does not open, has no stream of the kind, yields no media type or
    // holds no packet of that stream.
    static bool read(const std::string& path, host::demux::StreamKind kind, Stream* out) {
        host::demux::FileByteSource source(path);
        host::demux::AvDemuxer demuxer;
        if (demuxer.open(&source) != S_OK) return false;
        int wanted = -1;
        // The test for wanted < 0 keeps the first match when several streams are of the same kind.
        for (size_t i = 0; i < demuxer.streams().size(); ++i)
            if (wanted < 0 && demuxer.streams()[i].kind == kind) wanted = static_cast<int>(i);
        if (wanted < 0) return false;
        AM_MEDIA_TYPE type = {};
        if (host::demux::mediaTypeFor(demuxer.streams()[static_cast<size_t>(wanted)], &type) !=
            S_OK)
            return false;
        out->type.assign(&type);
        host::demux::freeMediaType(&type);
        host::demux::DemuxPacket packet;
        // Packets of other streams are passed over. packets and times grow together, so one index
        // serves both.
        while (demuxer.readPacket(packet) == S_OK) {
            if (packet.stream != wanted) continue;
            out->packets.emplace_back(packet.data(), packet.data() + packet.size());
            out->times.push_back(packet.start);
        }
        return !out->packets.empty();
    }
};

// Built on the first call, which main() makes before the benchmarks run; the destructor removes
// the folder when the program exits.
const TestFiles& files() {
    static TestFiles made;
    return made;
}

// ---- a source that hands packets on and a sink that takes every sample -------------------

class Source;
// Offers a single media type, the one of the stream to be played, so the filter under test has to
// accept exactly that or the connection fails.
class SourcePin final : public OutputPin {
  public:
    SourcePin(FilterBase* f, CRITICAL_SECTION* lock) : OutputPin(f, lock, u"Out") {}
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* t) override {
        return IsEqualGUID(t->subtype, type.subtype) ? S_OK : S_FALSE;
    }
    // Position 0 is the pin's own type, later positions end the list, and negative ones are an
    // error.
    HRESULT offeredMediaType(int position, MediaTypeRecord* t) override {
        if (position < 0) return E_INVALIDARG;
        return position > 0 ? VFW_S_NO_MORE_ITEMS : t->assign(&type);
    }
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        // Two buffers of 1 << 20 = 1,048,576 bytes, whatever the other side asks for. A buffer
        // must hold the largest packet that play() copies; an RGB24 picture takes 921,600 bytes.
        ALLOCATOR_PROPERTIES wanted = {2, 1 << 20, 1, 0}, actual = {};
        return allocator->SetProperties(&wanted, &actual);
    }
    MediaTypeRecord type;
};

// The lock holder has to stay the first base: bases are constructed in order, and both FilterBase
// and the pin are handed the lock's address.
class Source final : private FilterLockHolder, public FilterBase {
  public:
    explicit Source(const AM_MEDIA_TYPE* t)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin(this, filterLock.get()) {
        pin.type.assign(t);
        // Lives on the stack: its own reference is never released.
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int i) override { return i == 0 ? &pin : nullptr; }
    // Delivers the whole stream on the calling thread, so the time of this call is what the
    // benchmark sees. If no buffer can be had it returns early, without the end of stream.
    void play(const Stream& s) {
        for (size_t i = 0; i < s.packets.size(); ++i) {
            IMediaSample* sample = nullptr;
            if (FAILED(pin.getDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            memcpy(data, s.packets[i].data(), s.packets[i].size());
            // Without the length, the receiver would take the whole buffer for data instead of the
            // packet's bytes.
            sample->SetActualDataLength(static_cast<LONG>(s.packets[i].size()));
            REFERENCE_TIME start = s.times[i];
            // Only a start time is known, so the stop time is left out.
            sample->SetTime(&start, nullptr);
            pin.deliver(sample);
            // Letting go of the sample here matters because the allocator has just two buffers to
            // hand out.
            sample->Release();
        }
        // The end of stream is a decoder's cue to hand on the pictures it still holds back for
        // reordering.
        pin.deliverEndOfStream();
    }
    SourcePin pin;
};

// Counts bytes and does nothing else with a sample, so the sink adds next to nothing to the
// filter's time.
class SinkPin final : public InputPin {
  public:
    SinkPin(FilterBase* f, CRITICAL_SECTION* lock) : InputPin(f, lock, u"In") {}
    // Refusing other subtypes makes the filter deliver RGB32 or PCM, the kinds of output that the
    // library runs produce too.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* t) override {
        return IsEqualGUID(t->subtype, MEDIASUBTYPE_RGB32) ||
                       IsEqualGUID(t->subtype, MEDIASUBTYPE_PCM)
                   ? S_OK
                   : S_FALSE;
    }
    // The pin proposes no types of its own, so the filter upstream has to offer one.
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT receiveSample(IMediaSample* sample) override {
        bytes += sample->GetActualDataLength();
        return S_OK;
    }
    // Runs on across iterations; throughFilter() takes the difference for each one.
    int64_t bytes = 0;
};

// Built in the same order as Source, with the lock before the filter and the pin.
class Sink final : private FilterLockHolder, public FilterBase {
  public:
    Sink() : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin(this, filterLock.get()) {
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int i) override { return i == 0 ? &pin : nullptr; }
    SinkPin pin;
};

// The pin comes back with the reference the enumerator gave it, and the caller releases it. The
// other pins are released as they are passed, and an index beyond the last gives null.
IPin* pinOf(IBaseFilter* filter, int index) {
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    IPin* found = nullptr;
    for (int i = 0; pins->Next(1, &pin, nullptr) == S_OK; ++i) {
        if (i == index)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// The chain is connected once; each iteration runs the whole stream through it, as a graph
// playing from the start does (pause, the packets, end of stream, stop).
void throughFilter(benchmark::State& state, const Stream* stream, const CLSID* decoder) {
    Source source(&stream->type);
    Sink sink;
    IBaseFilter* filter = nullptr;
    CoCreateInstance(*decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&filter));
    // The filters tested here are expected to list their input pin first and their output pin
    // second.
    IPin* in = pinOf(filter, 0);
    IPin* out = pinOf(filter, 1);
    // The input is connected first, because what a decoder can offer on its output depends on what
    // comes in.
    if (source.pin.Connect(in, nullptr) != S_OK || out->Connect(&sink.pin, nullptr) != S_OK) {
        state.SkipWithError("connection failed");
    } else {
        for (auto _ : state) {
            // Filters are paused from the sink back to the source, so that whatever receives data
            // is ready before anything is sent to it.
            sink.Pause();
            filter->Pause();
            source.Pause();
            const int64_t before = sink.pin.bytes;
            source.play(*stream);
            // Assigned anew each time, so the report shows the bytes of the last iteration and not
            // a sum. It can be held against the same counter in libraries().
            state.counters["bytes_out"] = static_cast<double>(sink.pin.bytes - before);
            sink.Stop();
            filter->Stop();
            source.Stop();
        }
    }
    // Both ends of both connections are undone, also after a failed connection. Source and Sink
    // live on the stack, so the filter must not stay connected to them once this function returns.
    source.pin.Disconnect();
    in->Disconnect();
    out->Disconnect();
    sink.pin.Disconnect();
    in->Release();
    out->Release();
    filter->Release();
}

// libavcodec decoding the same packets, libswscale writing the same bottom-up RGB32 pictures
// (or libswresample the same 16-bit sound).
void libraries(benchmark::State& state, const Stream* stream, bool video) {
    // The setup comes from the same media type that the filter is connected with, so both sides
    // decode from the same description.
    host::codec::CodecSetup setup;
    if (video ? !host::codec::videoSetupFor(&stream->type, &setup)
              : !host::codec::audioSetupFor(&stream->type, &setup)) {
        state.SkipWithError("no setup");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> picture(static_cast<size_t>(setup.width) * setup.height * 4);
    std::vector<uint8_t> sound(1 << 20);
    std::vector<uint8_t> padded;
    for (auto _ : state) {
        // A new decoder for each iteration, since one that has been drained takes no more packets
        // until it is flushed. Opening it is part of the measured time.
        AVCodecContext* context = host::codec::openDecoder(setup);
        SwsContext* scaler = nullptr;
        SwrContext* resampler = nullptr;
        int64_t made = 0;
        // Takes every frame that is ready. One packet may give none, while the decoder waits for
        // reordering, or several, so the loop runs until the decoder has nothing more to give.
        auto take = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                if (video) {
                    // The context is reused as long as sizes and formats stay the same, so
                    // normally only the first picture pays for building it.
                    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                                  static_cast<AVPixelFormat>(frame->format),
                                                  setup.width, setup.height, AV_PIX_FMT_BGR0,
                                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
                    const int stride = setup.width * 4;
                    // Writing starts at the last row and goes backwards, which makes the picture
                    // bottom-up: for 640 x 480 the stride is 2,560 and the first row lands at
                    // 2,560 x 479 = 1,226,240.
                    uint8_t* dst[4] = {picture.data() + stride * (setup.height - 1)};
                    int dstStride[4] = {-stride};
                    made += sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst,
                                      dstStride);
                } else {
                    // Made from the first decoded frame, because the layout, format and rate to
                    // convert from are read off the frame itself.
                    if (!resampler) {
                        AVChannelLayout out = {};
                        av_channel_layout_default(&out, setup.channels);
                        swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, setup.sampleRate,
                                            &frame->ch_layout,
                                            static_cast<AVSampleFormat>(frame->format),
                                            frame->sample_rate, 0, nullptr);
                        swr_init(resampler);
                    }
                    uint8_t* out[1] = {sound.data()};
                    // The limit of 65,536 is in samples per channel. In 16-bit stereo that is
                    // 262,144 bytes, well inside the 1 << 20 of sound; eight channels would fill
                    // it exactly.
                    made += swr_convert(resampler, out, 65536,
                                        const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
                }
                av_frame_unref(frame);
            }
        };
        for (size_t i = 0; i < stream->packets.size(); ++i) {
            const auto& p = stream->packets[i];
            padded.assign(p.begin(), p.end());
            // libavcodec may read past the end of a packet and requires this many spare bytes
            // after the data. packet->size leaves them out.
            padded.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            packet->data = padded.data();
            packet->size = static_cast<int>(p.size());
            packet->pts = stream->times[i];
            // Fetching the frames after each packet keeps the decoder able to accept the next one.
            avcodec_send_packet(context, packet);
            take();
        }
        // A null packet starts draining. Without it the last pictures held for reordering would
        // never come out, and the libraries would do less work than the filter.
        avcodec_send_packet(context, nullptr);
        take();
        // For video made counts rows, so 125 pictures of 480 rows are 60,000 x 2,560 = 153,600,000
        // bytes. For sound it counts samples per channel, at 2 bytes for each channel.
        state.counters["bytes_out"] =
            static_cast<double>(made) * (video ? setup.width * 4 : setup.channels * 2);
        // One of the two is still null, depending on video; both calls accept that.
        sws_freeContext(scaler);
        swr_free(&resampler);
        avcodec_free_context(&context);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
}

// ---- the colour converter ------------------------------------------------------------------

constexpr int kW = 640, kH = 480, kPictures = 50;

// The format block comes from CoTaskMemAlloc, as the convention for media types demands, since
// whoever frees it uses CoTaskMemFree. The positive height marks the rows as bottom-up.
MediaTypeRecord rgb24Type() {
    MediaTypeRecord type;
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    memset(info, 0, sizeof *info);
    info->bmiHeader = {sizeof(BITMAPINFOHEADER), kW, kH, 1, 24, BI_RGB, kW * kH * 3, 0, 0, 0, 0};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof *info;
    type.pbFormat = reinterpret_cast<BYTE*>(info);
    return type;
}

// Raw pictures in the shape of a demuxed stream, so throughFilter() can play them like packets.
// They are 400,000 units of 100 ns apart, which is 25 fps: picture 3 starts at 1,200,000.
const Stream& rgb24Pictures() {
    static Stream s = [] {
        Stream out;
        out.type = rgb24Type();
        for (int i = 0; i < kPictures; ++i) {
            std::vector<BYTE> p(static_cast<size_t>(kW) * kH * 3);
            for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<BYTE>(j * 7 + i);
            out.packets.push_back(std::move(p));
            out.times.push_back(i * 400000);
        }
        return out;
    }();
    return s;
}

void swscaleRgb24(benchmark::State& state) {
    const Stream& s = rgb24Pictures();
    // Both buffers are allocated before the loop, so the allocation is not timed.
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    std::vector<uint8_t> staging(static_cast<size_t>(kW) * kH * 3);
    for (auto _ : state) {
        // Source and target have the same size, so nothing is resampled: pixels just go from 3
        // bytes to 4. Making the context counts in each iteration.
        SwsContext* scaler = sws_getContext(kW, kH, AV_PIX_FMT_BGR24, kW, kH, AV_PIX_FMT_BGR0,
                                            SWS_POINT, nullptr, nullptr, nullptr);
        for (const auto& p : s.packets) {
            // The copy the source makes into its sample, as in the filter's run.
            memcpy(staging.data(), p.data(), p.size());
            // Bottom-up in and out: the rows keep their order.
            const uint8_t* src[4] = {staging.data()};
            int srcStride[4] = {kW * 3};
            uint8_t* dst[4] = {out.data()};
            int dstStride[4] = {kW * 4};
            sws_scale(scaler, src, srcStride, 0, kH, dst, dstStride);
        }
        benchmark::DoNotOptimize(out.data());
        sws_freeContext(scaler);
    }
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    // The files have to exist before registration, because the benchmarks are given pointers to
    // their streams.
    const TestFiles& f = files();
    if (f.folder.empty()) {
        fprintf(stderr, "ffmpeg could not make the test files\n");
        return 1;
    }
    // The names registered here are the keys used by the ratios below, so the two must be changed
    // together.
    benchmark::RegisterBenchmark("video_decoder_h264", throughFilter, &f.h264,
                                 &CLSID_KrVideoDecoder)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("libraries_h264", libraries, &f.h264, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("video_decoder_mpeg4", throughFilter, &f.mpeg4,
                                 &CLSID_KrVideoDecoder)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("libraries_mpeg4", libraries, &f.mpeg4, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("audio_decoder_aac", throughFilter, &f.aac, &CLSID_KrAudioDecoder)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("libraries_aac", libraries, &f.aac, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("colour_converter_rgb24", throughFilter, &rgb24Pictures(),
                                 &CLSID_Colour)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("swscale_rgb24", swscaleRgb24)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        // Here the filter's time is on top, so lower is better: 110 ms against 100 ms for the
        // libraries gives 1.10.
        benchsupport::printRatio(times, "video decoder/libraries decoding 640x480 H.264",
                                 "video_decoder_h264", "libraries_h264",
                                 benchsupport::Unit::Milliseconds, "target <= 1.10");
        benchsupport::printRatio(times, "video decoder/libraries decoding 640x480 MPEG-4",
                                 "video_decoder_mpeg4", "libraries_mpeg4",
                                 benchsupport::Unit::Milliseconds, "target <= 1.10");
        benchsupport::printRatio(times, "audio decoder/libraries decoding AAC", "audio_decoder_aac",
                                 "libraries_aac", benchsupport::Unit::Milliseconds,
                                 "target <= 1.10");
        benchsupport::printRatio(times, "colour converter/libswscale RGB24 to RGB32 640x480",
                                 "colour_converter_rgb24", "swscale_rgb24",
                                 benchsupport::Unit::Milliseconds, "target <= 1.10");
    });
}
