// The pull pin reading a file source on its own thread (whole file, a seek to a range, a stop
// in the middle), and the transform base between a source and a renderer.
#include "FilterTestSupport.h"

#include "../../kernel/ScratchFolder.h"
#include "base/PullPin.h"
#include "base/TransformFilter.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Collects what the pull pin reads, in order, and whether the range was read to its end.
class CollectingPin final : public PullPin {
  public:
    CollectingPin(FilterBase* filter, CRITICAL_SECTION* lock) : PullPin(filter, lock, u"In") {}
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    // The pin proposes no types of its own, so a connection has to settle on one that the source's
    // output offers and acceptsMediaType takes.
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    ALLOCATOR_PROPERTIES requestedProperties() override { return {2, 1000, 1, 0}; }
    // Runs on the pull thread while the test thread reads the results, hence the lock. A pulled
    // sample's times are byte positions times 10,000,000: a start of 20,000,000,000 with 1000
    // bytes of data means bytes 2000 to 2999, and the next sample must then start at 3000.
    HRESULT receivePulled(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard<std::mutex> hold(mutex_);
        // A gap, a repeat or a step back sets the flag, which stays set until restart(), even if
        // later samples follow on from each other.
        if (start / 10000000 != expectedNext_) outOfOrder_ = true;
        expectedNext_ = start / 10000000 + sample->GetActualDataLength();
        bytes_.insert(bytes_.end(), data, data + sample->GetActualDataLength());
        return S_OK;
    }
    void endOfPull() override {
        std::lock_guard<std::mutex> hold(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // The predicate covers a pull that ended before the wait began. False means that 20 seconds
    // passed without an end.
    bool waitForEnd() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return ended_; });
    }
    // Call this before the seek it prepares for: called afterwards, it could wipe bytes already
    // delivered or an end already signalled, and waitForEnd() would time out. `from` must equal
    // the seek's start, or the first sample counts as out of order.
    void restart(LONGLONG from) {
        std::lock_guard<std::mutex> hold(mutex_);
        bytes_.clear();
        ended_ = false;
        outOfOrder_ = false;
        expectedNext_ = from;
    }
    std::vector<BYTE> bytes() {
        std::lock_guard<std::mutex> hold(mutex_);
        return bytes_;
    }
    bool outOfOrder() {
        std::lock_guard<std::mutex> hold(mutex_);
        return outOfOrder_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BYTE> bytes_;
    bool ended_ = false;
    bool outOfOrder_ = false;
    LONGLONG expectedNext_ = 0;
};

// FilterLockHolder comes first among the bases so that the lock exists before FilterBase and the
// pin are given its address, and outlives them both on destruction.
class CollectingFilter final : private FilterLockHolder, public FilterBase {
  public:
    CollectingFilter()
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin(this, filterLock.get()) {
        // This reference belongs to whoever created the filter; the tests give it back with
        // filter()->Release().
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin : nullptr; }
    IBaseFilter* filter() { return this; }
    CollectingPin pin;
};

// Output byte = 255 - input byte; the types pass unchanged.
class Inverter final : public TransformFilter {
  public:
    Inverter() : TransformFilter(nullptr, GUID_NULL) { static_cast<IBaseFilter*>(this)->AddRef(); }
    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
    }
    HRESULT checkTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
        return IsEqualGUID(in->majortype, out->majortype) ? S_OK : S_FALSE;
    }
    // Offers a single type, at position 0: a copy of the type the input is connected with. The
    // output therefore has something to offer only after the input is connected.
    HRESULT outputType(int position, MediaTypeRecord* type) override {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->assign(&input().connectionType());
    }
    // transform() writes one output byte for each input byte, so an input sample has to fit in
    // these 64-byte buffers.
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES want = {2, 64, 1, 0}, got = {};
        return allocator->SetProperties(&want, &got);
    }
    HRESULT transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        in->GetPointer(&from);
        out->GetPointer(&to);
        const LONG n = in->GetActualDataLength();
        for (LONG i = 0; i < n; ++i) to[i] = static_cast<BYTE>(255 - from[i]);
        // Buffers are reused, so the length is set for each sample rather than left over from an
        // earlier one.
        out->SetActualDataLength(n);
        // Sample 3 is dropped, to show S_FALSE keeps the stream going.
        return from[0] == 3 ? S_FALSE : S_OK;
    }
    IBaseFilter* filter() { return this; }
};

}  // namespace

TEST(PullPinTest, ReadsTheWholeFileThenARangeAndStopsMidway) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<BYTE> bytes(25500);
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts each repeat, so data from the
    // wrong offset shows up. Byte 0 is 0, while byte 256 is 1792 + 1, which truncates to 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    const std::string path = scratch / "stream.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the source loads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    Ref<IBaseFilter> source = createFilter(CLSID_AsyncReader);
    ASSERT_TRUE(source);
    const std::u16string name(path.begin(), path.end());
    ASSERT_EQ(
        query<IFileSourceFilter>(source.get(), IID_IFileSourceFilter)->Load(name.c_str(), nullptr),
        S_OK);
    auto* parser = new CollectingFilter;
    Ref<IPin> output = findPin(source.get(), u"Output");
    ASSERT_EQ(output->Connect(&parser->pin, nullptr), S_OK);
    EXPECT_EQ(parser->pin.streamLength(), static_cast<LONGLONG>(bytes.size()));

    // Pausing is enough to start the pull; the filter is never run in this test.
    ASSERT_EQ(parser->filter()->Pause(), S_OK);
    ASSERT_TRUE(parser->pin.waitForEnd());
    EXPECT_EQ(parser->pin.bytes(), bytes);
    EXPECT_FALSE(parser->pin.outOfOrder());

    parser->pin.restart(1234);
    // The stop position is exclusive: this range holds 5678 - 1234 = 4444 bytes, the last of them
    // at offset 5677.
    ASSERT_EQ(parser->pin.seek(1234, 5678), S_OK);
    ASSERT_TRUE(parser->pin.waitForEnd());
    EXPECT_EQ(parser->pin.bytes(), std::vector<BYTE>(bytes.begin() + 1234, bytes.begin() + 5678));
    EXPECT_FALSE(parser->pin.outOfOrder());
    EXPECT_EQ(parser->pin.seek(10, 5), E_INVALIDARG);

    // A seek to the start and a stop straight after it: the thread ends wherever it was.
    parser->pin.restart(0);
    // The stop position lies far beyond the 25,500 bytes of the file, and the seek is still
    // accepted.
    ASSERT_EQ(parser->pin.seek(0, 1LL << 40), S_OK);
    EXPECT_EQ(parser->filter()->Stop(), S_OK);
    const auto partial = parser->pin.bytes();
    // How much arrived depends on timing, from nothing to the whole file, so the check is only
    // that it is an unbroken prefix of the file.
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), bytes.begin()));

    // Both ends are disconnected before the filters are released, since connected pins hold
    // references to each other.
    output->Disconnect();
    parser->pin.Disconnect();
    parser->filter()->Release();
}

TEST(PullPinTest, RefusesAPeerThatCannotBeReadFrom) {
    auto* parser = new CollectingFilter;
    auto* pusher = new PushSource(MEDIATYPE_Stream);
    // The parser's pin accepts MEDIATYPE_Stream, so the type is not the obstacle: the push
    // source's pin offers no way to read from it, and the pull pin needs that.
    EXPECT_EQ(pusher->pin()->Connect(&parser->pin, nullptr), VFW_E_NO_TRANSPORT);
    EXPECT_FALSE(parser->pin.isConnected());
    pusher->filter()->Release();
    parser->filter()->Release();
}

TEST(TransformFilterTest, TransformsEachSampleAndPassesEndOfStream) {
    auto* source = new PushSource(MEDIATYPE_Audio);
    auto* inverter = new Inverter;
    auto* renderer = new RecordingRenderer;
    EventGraph graph;
    renderer->filter()->JoinFilterGraph(&graph, u"renderer");
    Ref<IPin> in = findPin(inverter->filter(), u"XForm In");
    Ref<IPin> out = findPin(inverter->filter(), u"XForm Out");
    ASSERT_TRUE(in);
    ASSERT_TRUE(out);
    // The output's type comes from the input.
    EXPECT_EQ(out->Connect(renderer->pin(), nullptr), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(source->pin()->Connect(in.get(), nullptr), S_OK);
    ASSERT_EQ(out->Connect(renderer->pin(), nullptr), S_OK);

    // Downstream filters start first, so the renderer and the inverter are ready before the source
    // can deliver anything.
    for (IBaseFilter* f : {renderer->filter(), inverter->filter(), source->filter()}) {
        ASSERT_EQ(f->Run(0), S_OK);
    }
    // No clock: every sample renders on arrival.
    source->play(0, 6);
    ASSERT_TRUE(graph.waitFor(EC_COMPLETE, 1));
    auto rendered = renderer->rendered();
    // Six samples, 0 to 5, go in and sample 3 is dropped, leaving the inverted values 255, 254,
    // 253, 251 and 250.
    ASSERT_EQ(rendered.size(), 5u);
    const int expected[] = {0, 1, 2, 4, 5};
    for (size_t i = 0; i < rendered.size(); ++i) {
        EXPECT_EQ(rendered[i].value, 255 - expected[i]);
        // Inverter::transform() sets no times, so this shows the base carrying them over from the
        // input; sample 4 keeps its own start and does not move into the gap left by sample 3.
        EXPECT_EQ(rendered[i].start, sampleStart(expected[i]));
    }
    for (IBaseFilter* f : {renderer->filter(), inverter->filter(), source->filter()}) {
        EXPECT_EQ(f->Stop(), S_OK);
    }
    // The graph is a local object, so the renderer leaves it before the test ends.
    renderer->filter()->JoinFilterGraph(nullptr, nullptr);
    for (IPin* p : {source->pin(), in.get(), out.get(), renderer->pin()}) p->Disconnect();
    // The pin references go before the filters' final releases, as a pin is part of its filter.
    in.reset();
    out.reset();
    source->filter()->Release();
    inverter->filter()->Release();
    renderer->filter()->Release();
}
