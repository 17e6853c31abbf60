// The multiplexer writing files from test sources: what ffprobe and the host's AVI reader find
// in them, how the streams are interleaved, and the OpenDML structure past a gigabyte.
#include "MuxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace muxtest;

namespace {

// Drives the multiplexer with streams whose bytes can be computed again, then checks the result by
// reading the file back or by watching how the run ends. Most tests build a StreamSource and a
// MuxGraph, run to the completion code and compare chunks, headers and samples with the plan. The
// failure test puts FullWriter in place of the file writer, and the tests of accepted types and of
// saved state query the filter without running it. A file is read only after run() has returned,
// since that call also stops the graph. Times are in units of 100 ns.
constexpr REFERENCE_TIME kSecond = 10000000;

// A writer whose medium fills up: writes past `room` bytes fail with STG_E_MEDIUMFULL.
class FullWriter;

// An input pin that is also the stream the multiplexer writes to. It keeps no data, only a
// position to hold against the room, so a full medium can be played without filling a disk.
class FullWriterPin final : public PinBase, public IStream {
  public:
    FullWriterPin(FilterBase* filter, CRITICAL_SECTION* lock, uint64_t room)
        : PinBase(filter, lock, u"in", PINDIR_INPUT), room_(room) {}
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        // The connected output reaches the stream by asking this pin for IStream; every other
        // interface is left to PinBase.
        if (IsEqualIID(iid, IID_IStream)) return handOut(static_cast<IStream*>(this), out);
        return PinBase::innerQueryInterface(iid, out);
    }
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    // Offers no types of its own, so the connection has to use one the multiplexer proposes.
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP EndOfStream() override {
        endOfStream = true;
        return S_OK;
    }
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // A write is taken whole or not at all, and one that ends exactly at the room still fits. The
    // limit is on the position, not on the total written, so going back to overwrite earlier bytes
    // costs no room. A refused write reports 0 bytes and leaves the position alone.
    STDMETHODIMP Write(const void*, ULONG size, ULONG* written) override {
        if (written) *written = 0;
        if (position_ + size > room_) return STG_E_MEDIUMFULL;
        position_ += size;
        if (written) *written = size;
        return S_OK;
    }
    // Only absolute moves are supported. A position past the room is accepted here and fails at
    // the next write.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<uint64_t>(move.QuadPart);
        if (at) at->QuadPart = position_;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

    // Atomic because the call that sets it can come from a streaming thread while the test reads
    // it from its own.
    std::atomic<bool> endOfStream{false};

  private:
    uint64_t room_;
    uint64_t position_ = 0;
};

// A filter with that one pin. FilterLockHolder comes first among the bases so that the lock exists
// before FilterBase and the pin are given it.
class FullWriter final : private FilterLockHolder, public FilterBase {
  public:
    explicit FullWriter(uint64_t room)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get(), room) {
        // The object lives on the test's stack; this extra reference keeps the graph's releases
        // from bringing the count to zero.
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    FullWriterPin pin_;
};

TEST(AviMux, WritesVideoAndAudioThatFfprobeAndTheHostReaderRead) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile out("mux-av.avi");
    std::vector<StreamPlan> plans = {videoPlan(64, 48, 10, kSecond / 10),
                                     audioPlan(8000, 8000, 800)};
    StreamSource source(plans);
    MuxGraph g(out.path);
    g.add(source, 2);
    // The position is read from another thread while the streams are written.
    auto seeking = query<IMediaSeeking>(g.mux.get(), IID_IMediaSeeking);
    // This source cannot tell its duration; the splitter's can (the builder's tests).
    LONGLONG duration = 0;
    EXPECT_EQ(E_NOTIMPL, seeking->GetDuration(&duration));
    // Only this flag is shared while both threads run. lastSeen and backwards belong to the reader
    // thread until join, after which the test may look at them.
    std::atomic<bool> done{false};
    LONGLONG lastSeen = 0;
    bool backwards = false;
    std::thread reader([&] {
        while (!done) {
            LONGLONG now = 0;
            if (seeking->GetCurrentPosition(&now) == S_OK) {
                // Remembers any step back, however brief; equal readings are fine, as the reader
                // polls faster than samples arrive.
                backwards |= now < lastSeen;
                lastSeen = now;
            }
            std::this_thread::yield();
        }
    });
    const LONG code = g.run();
    done = true;
    reader.join();
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_FALSE(backwards);
    LONGLONG end = 0;
    seeking->GetCurrentPosition(&end);
    // Both streams last exactly a second: 10 frames of 0.1 s, and 8000 samples at 8000 a second.
    EXPECT_EQ(kSecond, end);

    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(2u, probed.size());
    EXPECT_EQ("rawvideo", probed[0]["codec_name"]);
    EXPECT_EQ("64", probed[0]["width"]);
    EXPECT_EQ("10", probed[0]["nb_read_packets"]);
    EXPECT_NEAR(1.0, std::stod(probed[0]["duration"]), 0.01);
    EXPECT_EQ("pcm_s16le", probed[1]["codec_name"]);
    EXPECT_EQ("8000", probed[1]["sample_rate"]);
    // PCM is counted in samples here, not in the ten chunks of 800 that carried them.
    EXPECT_EQ("8000", probed[1]["nb_frames"]);

    auto streams = readWithHost(out.path);
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ(streamtypeVIDEO, streams[0].type);
    ASSERT_EQ(10, streams[0].length);
    EXPECT_GE(streams[0].suggestedBuffer, static_cast<DWORD>(plans[0].size(0)));
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(expectedSample(plans[0], n), streams[0].samples[static_cast<size_t>(n)])
            << "frame " << n;
    EXPECT_EQ(8000, streams[1].length);
    // The host reader returns the audio as one block, so the expected samples are joined before
    // comparing; chunk boundaries do not matter.
    std::string sound;
    for (int n = 0; n < plans[1].count; ++n) sound += expectedSample(plans[1], n);
    EXPECT_EQ(sound, streams[1].samples[0]);
}

// How the samples reach the multiplexer: a thread per stream, or one thread that gives all of
// one stream before the other (as a file that is not interleaved would).
struct Delivery {
    const char* name;
    bool sharedThread;
    bool audioFirst;
};

class AviMuxInterleaving : public ::testing::TestWithParam<Delivery> {};

// Reads the chunks in file order, works out when each one starts, and measures how far any of them
// lies behind the latest start already passed.
TEST_P(AviMuxInterleaving, ChunksFollowTimeWithinASecond) {
    const Delivery& d = GetParam();
    testmovie::ScratchFile out("mux-interleave.avi");
    // Five seconds: 4 frames a second of video, audio in tenths of a second.
    std::vector<StreamPlan> plans = {videoPlan(16, 16, 20, kSecond / 4),
                                     audioPlan(8000, 40000, 800)};
    std::vector<int> order;
    // An empty order gives each stream its own thread. With one shared thread the second stream
    // cannot begin until the first is fully taken, so a multiplexer that blocked the first to wait
    // for the second would stall and the run would time out.
    if (d.sharedThread)
        order = d.audioFirst ? allOfThenAllOf(1, plans[1].count, 0, plans[0].count)
                             : allOfThenAllOf(0, plans[0].count, 1, plans[1].count);
    StreamSource source(plans, order);
    MuxGraph g(out.path);
    g.add(source, 2);
    ASSERT_EQ(EC_COMPLETE, g.run());

    // Each chunk's start time from its position in its stream.
    const std::string bytes = readFile(out.path);
    REFERENCE_TIME latest = 0;
    int64_t frames = 0, audioBytes = 0;
    double worst = 0;
    for (const FileChunk& c : movieChunks(bytes)) {
        REFERENCE_TIME start;
        // The number in the id is the stream's, in the order the inputs were connected: 00 is the
        // video, 01 the audio. Frames all last the same, so counting them gives the time.
        if (c.id == fourcc("00db")) {
            start = frames++ * (kSecond / 4);
        } else if (c.id == fourcc("01wb")) {
            // 8000 samples of 2 bytes make 16000 bytes a second, so a chunk that follows 1600
            // bytes of audio starts at 0.1 s. The time is taken before this chunk's own bytes are
            // added.
            start = audioBytes * kSecond / 16000;
            audioBytes += c.size;
        } else {
            continue;
        }
        // For example, audio starting at 0.3 s after a frame that starts at 1.0 s is 0.7 s behind.
        // A chunk ahead of the latest gives a negative value and changes nothing.
        worst = std::max(worst, static_cast<double>(latest - start) / kSecond);
        latest = std::max(latest, start);
    }
    EXPECT_EQ(20, frames);
    EXPECT_EQ(80000, audioBytes);
    // Never more than the interleave (plus a chunk) behind what came before.
    EXPECT_LE(worst, 1.25) << d.name;
    auto streams = readWithHost(out.path);
    ASSERT_EQ(2u, streams.size());
    for (int n = 0; n < plans[0].count; ++n)
        ASSERT_EQ(expectedSample(plans[0], n), streams[0].samples[static_cast<size_t>(n)]);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, AviMuxInterleaving,
                         ::testing::Values(Delivery{"thread per stream", false, false},
                                           Delivery{"one thread, audio first", true, true},
                                           Delivery{"one thread, video first", true, false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so they
                             // are built from the flags rather than from name, which has spaces.
                             // For separate threads audioFirst has no effect.
                             return std::string(info.param.sharedThread ? "OneThread" : "Threads") +
                                    (info.param.audioFirst ? "AudioFirst" : "VideoFirst");
                         });

TEST(AviMux, KeyFramesAndCompressedFramesPassAsTheyCame) {
    testmovie::ScratchFile out("mux-keys.avi");
    // Frames of differing sizes under a code the multiplexer does not know, every third a key.
    StreamPlan video = videoPlan(32, 32, 9, kSecond / 10, MAKEFOURCC('X', 'Y', 'Z', '1'));
    // Sizes run from 100 to 396 bytes. The source asks for buffers of the largest size its plan
    // gives, so replacing the function is enough to make every frame fit.
    video.size = [](int n) { return static_cast<LONG>(100 + 37 * n); };
    video.key = [](int n) { return n % 3 == 0; };
    StreamSource source({video});
    MuxGraph g(out.path);
    g.add(source, 1);
    ASSERT_EQ(EC_COMPLETE, g.run());

    PAVIFILE file = nullptr;
    ASSERT_EQ(S_OK, AVIFileOpenA(&file, out.c_str(), OF_READ, nullptr));
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(S_OK, AVIFileGetStream(file, &stream, streamtypeVIDEO, 0));
    AVISTREAMINFOA info{};
    AVIStreamInfoA(stream, &info, sizeof info);
    EXPECT_EQ(MAKEFOURCC('X', 'Y', 'Z', '1'), info.fccHandler);
    EXPECT_EQ(9u, info.dwLength);
    // The largest frame is the last one, 100 + 37 * 8 = 396 bytes, and the header must name
    // exactly that, not the size in the bitmap header.
    EXPECT_EQ(100u + 37 * 8, info.dwSuggestedBufferSize);
    // Only the quotient is fixed; the header may state ten frames a second by any pair of rate and
    // scale.
    EXPECT_EQ(10.0, static_cast<double>(info.dwRate) / info.dwScale);
    for (LONG n = 0; n < 9; ++n) {
        // The search gives the nearest key frame at or before n, so it returns n only for a key:
        // from 4 it goes back to 3.
        EXPECT_EQ(n % 3 == 0, AVIStreamFindSample(stream, n, FIND_PREV | FIND_KEY) == n) << n;
        LONG bytes = 0;
        // A read without a buffer only reports the size of the frame.
        AVIStreamRead(stream, n, 1, nullptr, 0, &bytes, nullptr);
        EXPECT_EQ(100 + 37 * n, bytes);
    }
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    // The chunks of a compressed stream are "dc", indexed by idx1 in a plain AVI file.
    const std::string bytes = readFile(out.path);
    auto chunks = movieChunks(bytes);
    ASSERT_EQ(9u, chunks.size());
    EXPECT_EQ(fourcc("00dc"), chunks[0].id);
    EXPECT_NE(std::string::npos, bytes.find("idx1"));
    EXPECT_EQ(std::string::npos, bytes.find("AVIX"));
}

TEST(AviMux, AWriteThatFailsAbortsTheRunWithItsCode) {
    StreamSource source({videoPlan(320, 240, 40, kSecond / 10)});
    // 3 << 20 is 3145728 bytes and a frame is 320 * 240 * 3 = 230400, so 13 frames fit and the
    // 14th cannot.
    FullWriter writer(3 << 20);
    // The graph is put together by hand because MuxGraph always brings the real file writer. It is
    // declared after both stack filters and therefore releases them before they are destroyed.
    Ref<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph.putVoid());
    auto mux = createFilter(CLSID_AviDest);
    graph->AddFilter(source.filter(), u"source");
    graph->AddFilter(mux.get(), u"mux");
    graph->AddFilter(&writer, u"writer");
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(source.pin(0), findPin(mux.get(), u"Input 01").get(), nullptr));
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(findPin(mux.get(), u"AVI Out").get(), &writer.pin_, nullptr));
    // Frames of 225 KB: the writer's 3 MB run out part of the way, before the header is written.
    auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
    auto events = query<IMediaEvent>(graph.get(), IID_IMediaEvent);
    // Run still succeeds: the room gives out only later, on a streaming thread, so the error has
    // to arrive as an event.
    ASSERT_EQ(S_OK, control->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(60000, &code));
    EXPECT_EQ(EC_ERRORABORT, code);
    LONG event = 0;
    LONG_PTR first = 0, second = 0;
    bool sawAbort = false;
    // The completion code tells that the run was aborted but not why. The queue is emptied without
    // waiting to find the event itself, whose first parameter carries the HRESULT of the failed
    // write.
    while (events->GetEvent(&event, &first, &second, 0) == S_OK)
        if (event == EC_ERRORABORT) {
            sawAbort = true;
            EXPECT_EQ(STG_E_MEDIUMFULL, static_cast<HRESULT>(first));
        }
    // Without this the check inside the loop would pass when no abort event was queued at all.
    EXPECT_TRUE(sawAbort);
    control->Stop();
    // An unfinished file is not handed on as complete.
    EXPECT_FALSE(writer.pin_.endOfStream);
}

// Audio without a byte rate (as FLAC comes from a demultiplexer): a chunk per packet, the
// header counting packets of the first one's length.
TEST(AviMux, AudioWithoutAByteRateIsWrittenInPackets) {
    testmovie::ScratchFile out("mux-packets.avi");
    StreamPlan audio = audioPlan(44100, 4608 * 10, 4608);
    // Changes the format block held by the plan itself, before StreamSource copies the plan.
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(audio.type.pbFormat);
    wave->wFormatTag = 0xF1AC;
    wave->nAvgBytesPerSec = 0;
    wave->nBlockAlign = 1;
    // Packet sizes no longer follow from the number of samples, as with compressed audio. The
    // sample times still come from audioPlan: 4608 / 44100, about 0.104 s each, the same length
    // the video frames are given.
    audio.size = [](int n) { return static_cast<LONG>(700 + 90 * n); };
    StreamSource source({videoPlan(16, 16, 10, kSecond * 4608 / 44100), audio});
    MuxGraph g(out.path);
    g.add(source, 2);
    ASSERT_EQ(EC_COMPLETE, g.run());
    PAVIFILE file = nullptr;
    ASSERT_EQ(S_OK, AVIFileOpenA(&file, out.c_str(), OF_READ, nullptr));
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(S_OK, AVIFileGetStream(file, &stream, streamtypeAUDIO, 0));
    AVISTREAMINFOA info{};
    AVIStreamInfoA(stream, &info, sizeof info);
    // Scale over rate is the length of one unit: 4608 / 44100 s, so a unit is a packet and the
    // length below is 10 rather than 46080 samples.
    EXPECT_EQ(4608u, info.dwScale);
    EXPECT_EQ(44100u, info.dwRate);
    // Zero marks units of varying size, each in a chunk of its own; this is what lets the loop
    // below read packet n by its number.
    EXPECT_EQ(0u, info.dwSampleSize);
    EXPECT_EQ(10u, info.dwLength);
    for (LONG n = 0; n < 10; ++n) {
        LONG bytes = 0;
        AVIStreamRead(stream, n, 1, nullptr, 0, &bytes, nullptr);
        EXPECT_EQ(700 + 90 * n, bytes) << n;
    }
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

TEST(AviMux, RefusesTypesItCannotTime) {
    auto mux = createFilter(CLSID_AviDest);
    auto input = findPin(mux.get(), u"Input 01");
    StreamPlan audio = audioPlan(8000, 800, 800);
    // Without a sample rate an amount of audio cannot be turned into a time.
    reinterpret_cast<WAVEFORMATEX*>(audio.type.pbFormat)->nSamplesPerSec = 0;
    EXPECT_EQ(S_FALSE, input->QueryAccept(&audio.type));
    StreamPlan stream = audioPlan(8000, 800, 800);
    stream.type.majortype = MEDIATYPE_Text;
    EXPECT_EQ(S_FALSE, input->QueryAccept(&stream.type));
    StreamPlan shortVideo = videoPlan(16, 16, 1, kSecond);
    // 40 bytes end the VIDEOINFOHEADER just before AvgTimePerFrame, so the frame duration and the
    // bitmap header are missing.
    shortVideo.type.cbFormat = 40;
    EXPECT_EQ(S_FALSE, input->QueryAccept(&shortVideo.type));
    // The same video with its format whole is accepted, which shows that the cut alone caused the
    // refusal above.
    StreamPlan video = videoPlan(16, 16, 1, kSecond);
    EXPECT_EQ(S_OK, input->QueryAccept(&video.type));
}

TEST(AviMux, AnInputAppearsAsEachConnectsAndTheCountPersists) {
    testmovie::ScratchFile out("mux-pins.avi");
    StreamSource source({videoPlan(16, 16, 2, kSecond), audioPlan(8000, 800, 800)});
    MuxGraph g(out.path);
    EXPECT_TRUE(findPin(g.mux.get(), u"Input 01"));
    EXPECT_FALSE(findPin(g.mux.get(), u"Input 02"));
    g.add(source, 2);
    // Two inputs are now taken, and one more stands free for a further stream.
    EXPECT_TRUE(findPin(g.mux.get(), u"Input 03"));

    auto persist = query<IPersistStream>(g.mux.get(), IID_IPersistStream);
    ASSERT_TRUE(persist);
    Ref<IStream> saved;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, saved.put()));
    ASSERT_EQ(S_OK, persist->Save(saved.get(), TRUE));
    auto fresh = createFilter(CLSID_AviDest);
    LARGE_INTEGER zero{};
    saved->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, query<IPersistStream>(fresh.get(), IID_IPersistStream)->Load(saved.get()));
    // Nothing is connected to the fresh multiplexer, so its third input can only come from the
    // loaded count.
    EXPECT_TRUE(findPin(fresh.get(), u"Input 03"));
    // A record of something else is refused.
    Ref<IStream> other;
    CreateStreamOnHGlobal(nullptr, TRUE, other.put());
    // The file writer's own record starts with these four letters. The size is passed as 12
    // because the literal holds zero bytes.
    other->Write("KRFN\0\0\0\0\0\0\0\0", 12, nullptr);
    other->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT,
              query<IPersistStream>(fresh.get(), IID_IPersistStream)->Load(other.get()));
}

// Frames of zeros a megabyte each, past the first gigabyte: the writer leaves them as holes, so
// the file costs little disk.
TEST(AviMux, PastAGigabyteWritesOpenDmlFormsAndIndexes) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile out("mux-opendml.avi");
    constexpr int kFrames = 1100;
    StreamPlan video = videoPlan(512, 512, kFrames, kSecond / 25, BI_RGB, 32);
    // Replaces the byte by byte default, which would call a function a million times a frame. Only
    // the first byte differs from zero; it holds the frame number modulo 256.
    video.fill = [](int n, BYTE* data, LONG size) {
        memset(data, 0, static_cast<size_t>(size));
        data[0] = static_cast<BYTE>(n);
    };
    StreamSource source({video});
    MuxGraph g(out.path);
    g.add(source, 1);
    ASSERT_EQ(EC_COMPLETE, g.run(120000));

    struct stat st;
    ASSERT_EQ(0, stat(out.c_str(), &st));
    // st_size counts holes as well. The frames alone are 512 * 512 * 4 bytes, exactly 1 MB each,
    // so the headers and indexes must take the file past 1100 MB.
    EXPECT_GT(st.st_size, 1100LL << 20);
    // The header, the indexes and the form boundaries, read where they are.
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string head(65536, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    EXPECT_EQ("RIFF", head.substr(0, 4));
    const size_t indx = head.find("indx");
    ASSERT_NE(std::string::npos, indx);
    // The count follows the chunk's 8 byte header and 4 bytes of index description. There is one
    // entry for each RIFF form, and 1100 MB need two.
    const uint32_t entries = le32(head, indx + 12);
    EXPECT_EQ(2u, entries);
    const size_t dmlh = head.find("dmlh");
    ASSERT_NE(std::string::npos, dmlh);
    // The first field of dmlh counts the frames of all forms together.
    EXPECT_EQ(static_cast<uint32_t>(kFrames), le32(head, dmlh + 8));
    const size_t avih = head.find("avih");
    // The frame count is the fifth 32-bit field of avih, hence 16 bytes past the chunk header. It
    // covers the first form only, which must be nearly a gigabyte but not everything.
    const uint32_t firstFormFrames = le32(head, avih + 8 + 16);
    EXPECT_LT(firstFormFrames, static_cast<uint32_t>(kFrames));
    EXPECT_GT(firstFormFrames, 900u);
    // Each super index entry names an ix00 chunk of that form's frames.
    uint32_t total = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        // Entries of 16 bytes start after the chunk header and 24 bytes of index header: a 64-bit
        // file offset, a 32-bit size and a 32-bit duration. The first is at indx + 32, the second
        // at indx + 48.
        const size_t at = indx + 8 + 24 + 16 * e;
        uint64_t offset = le32(head, at) | static_cast<uint64_t>(le32(head, at + 4)) << 32;
        std::string ix(32, '\0');
        fseeko(f, static_cast<off_t>(offset), SEEK_SET);
        ASSERT_EQ(32u, std::fread(ix.data(), 1, 32, f));
        EXPECT_EQ("ix00", ix.substr(0, 4));
        total += le32(ix, 12);
        // The entry's duration must equal the number of frames its ix00 chunk lists, since each
        // frame lasts one unit of the stream.
        EXPECT_EQ(le32(head, at + 12), le32(ix, 12));
    }
    EXPECT_EQ(static_cast<uint32_t>(kFrames), total);
    // The second form.
    const uint64_t firstForm = le32(head, 4) + 8ull;
    std::string second(12, '\0');
    fseeko(f, static_cast<off_t>(firstForm), SEEK_SET);
    ASSERT_EQ(12u, std::fread(second.data(), 1, 12, f));
    EXPECT_EQ("RIFF", second.substr(0, 4));
    EXPECT_EQ("AVIX", second.substr(8, 4));
    std::fclose(f);

    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(1u, probed.size());
    // Both readers must follow the indexes into the second form; one that stopped at the first
    // would report fewer frames.
    EXPECT_EQ(std::to_string(kFrames), probed[0]["nb_read_packets"]);
    PAVIFILE file = nullptr;
    ASSERT_EQ(S_OK, AVIFileOpenA(&file, out.c_str(), OF_READ, nullptr));
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(S_OK, AVIFileGetStream(file, &stream, streamtypeVIDEO, 0));
    EXPECT_EQ(kFrames, AVIStreamLength(stream));
    // The last frame, in the second form, carries its number.
    std::string frame(512 * 512 * 4, '\0');
    LONG bytes = 0;
    ASSERT_EQ(S_OK, AVIStreamRead(stream, kFrames - 1, 1, frame.data(),
                                  static_cast<LONG>(frame.size()), &bytes, nullptr));
    // Frame 1099 carries 1099 & 0xFF = 75. A frame of zeros, or the wrong one of its neighbours,
    // would show here.
    EXPECT_EQ(static_cast<char>((kFrames - 1) & 0xFF), frame[0]);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

}  // namespace
