// The demultiplexer: the input is a file of any container, opened by content, every stream's
// media type made, every packet read, a seek into the middle and reading on; then the same bytes
// behind an IAsyncReader connected to the demultiplexer filter, its streams played into sinks to
// their ends. Every call must return, whatever the bytes claim.
#include <host/vfwmsgs.h>

#include <cstring>

#include "DemuxFilterSupport.h"
#include "demux/AvDemuxer.h"
#include "demux/MediaTypeMapping.h"
#include "filters/AvDemuxFilter.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

class MemorySource final : public host::demux::ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    HRESULT read(LONGLONG position, LONG length, BYTE* buffer) override {
        if (position < 0 || length < 0 || static_cast<size_t>(position) > size_ ||
            size_ - static_cast<size_t>(position) < static_cast<size_t>(length))
            return VFW_E_FILE_TOO_SHORT;
        if (length > 0) std::memcpy(buffer, data_ + position, static_cast<size_t>(length));
        return S_OK;
    }
    LONGLONG length() override { return static_cast<LONGLONG>(size_); }

  private:
    const uint8_t* data_;
    size_t size_;
};

// Bounded so that one input cannot take the whole run.
constexpr int kMaxPackets = 4096;

void readSome(host::demux::AvDemuxer& demuxer, int count) {
    for (int i = 0; i < count; ++i) {
        host::demux::DemuxPacket packet;
        if (demuxer.readPacket(packet) != S_OK) break;
        if (packet.stream < 0 || packet.stream >= static_cast<int>(demuxer.streams().size()) ||
            packet.size() < 0)
            __builtin_trap();
        // Touch the bytes: a packet pointing outside its buffer shows under the sanitizer.
        volatile BYTE sum = 0;
        for (LONG b = 0; b < packet.size(); b += 61) sum = sum + packet.data()[b];
    }
}

// Connects the bytes to the filter and plays whatever streams it finds to their ends.
void playThroughFilter(const uint8_t* data, size_t size) {
    demuxtest::BytesSource source(std::vector<BYTE>(data, data + size), GUID_NULL);
    std::vector<std::unique_ptr<demuxtest::CollectSink>> sinks;
    std::vector<Ref<IPin>> outputs;
    Ref<IBaseFilter> demux = createFilter(CLSID_KrAvDemux);
    if (!demux) __builtin_trap();
    Ref<IPin> input = findPin(demux.get(), u"Input");
    if (SUCCEEDED(source.pin()->Connect(input.get(), nullptr))) {
        if (!demuxtest::connectSinks(demux.get(), &outputs, &sinks)) __builtin_trap();
        for (auto& sink : sinks) sink->filter()->Run(0);
        demux->Run(0);
        // The end comes on every pin; a bound that only a hang reaches.
        for (auto& sink : sinks)
            if (!sink->waitForEnd()) __builtin_trap();
        demux->Stop();
        for (auto& sink : sinks) sink->filter()->Stop();
        for (size_t i = 0; i < outputs.size(); ++i) {
            outputs[i]->Disconnect();
            sinks[i]->pin()->Disconnect();
        }
        input->Disconnect();
        source.pin()->Disconnect();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    av_log_set_level(AV_LOG_QUIET);
    MemorySource source(data, size);
    host::demux::DemuxLimits limits;
    limits.probeBytes = 1 << 20;
    limits.analyzeTime = 1'000'000;
    host::demux::AvDemuxer demuxer;
    playThroughFilter(data, size);
    if (demuxer.open(&source, limits) != S_OK) return 0;
    for (const host::demux::StreamDescription& s : demuxer.streams()) {
        AM_MEDIA_TYPE type{};
        if (host::demux::mediaTypeFor(s, &type) != S_OK) __builtin_trap();  // open kept it
        host::demux::freeMediaType(&type);
    }
    readSome(demuxer, kMaxPackets);
    if (demuxer.seek(demuxer.duration() / 2) == S_OK) readSome(demuxer, 256);
    if (demuxer.seek(0) == S_OK) readSome(demuxer, 64);
    return 0;
}
