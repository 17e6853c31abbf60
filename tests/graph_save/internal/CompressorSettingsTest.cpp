// The thread's compression options as a compressor's output pin sees them: quality and key frame
// rate through IAMVideoCompression, the video bit rate and the audio format through
// IAMStreamConfig, on pins of the tests' own that keep what they were told.
#include <gtest/gtest.h>
#include <host/amvideo.h>
#include <host/dshow.h>
#include <host/mmsystem.h>
#include <host/objbase.h>

#include <cstring>
#include <optional>
#include <vector>

#include "../../host/vfw/VfwTestSupport.h"
#include "graph/CompressorSettings.h"

namespace {

// Reference counting is not looked at: the objects live on the test's stack.
template <class I>
struct StackObject : I {
    // The pointer is cleared before the failure is returned. The code under test can reach no
    // second interface from these objects and has to work with the one it is handed.
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// A compressor with known defaults that records what is put into it. The optionals stay empty
// until a put method is called, which tells a value never set from one set to zero.
struct Compression : StackObject<IAMVideoCompression> {
    LONG defaultKeyFrames = 15;
    double defaultQuality = 0.75;
    std::optional<double> quality;
    std::optional<LONG> keyFrames;
    STDMETHODIMP put_KeyFrameRate(LONG v) override {
        keyFrames = v;
        return S_OK;
    }
    // The getters fail, so the defaults can be learned from GetInfo alone.
    STDMETHODIMP get_KeyFrameRate(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Quality(double v) override {
        quality = v;
        return S_OK;
    }
    STDMETHODIMP get_Quality(double*) override { return E_NOTIMPL; }
    STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
    // The parameters keyFrames and quality hide the members of the same names: the assignments
    // fill the caller's variables and leave the recorded values untouched. A null pointer skips
    // its value, and the two strings and their lengths are never written.
    STDMETHODIMP GetInfo(LPWSTR, int*, LPWSTR, int*, LONG* keyFrames, LONG* pFrames,
                         double* quality, LONG* caps) override {
        if (keyFrames) *keyFrames = defaultKeyFrames;
        if (pFrames) *pFrames = 0;
        if (quality) *quality = defaultQuality;
        if (caps) *caps = CompressionCaps_CanQuality | CompressionCaps_CanKeyFrame;
        return S_OK;
    }
    STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }
};

// Makes a deep copy with the COM task allocator, as the receiver of a media type frees both the
// structure and its format block that way. The assignment copies the old format pointer too, so
// pbFormat must be replaced afterwards.
AM_MEDIA_TYPE* taskCopy(const AM_MEDIA_TYPE& type, const void* format, size_t size) {
    auto* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *t = type;
    t->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    std::memcpy(t->pbFormat, format, size);
    t->cbFormat = static_cast<ULONG>(size);
    t->pUnk = nullptr;
    return t;
}

// A pin's format and capabilities; SetFormat keeps a copy of what it was given.
struct StreamConfig : StackObject<IAMStreamConfig> {
    // Selects what GetFormat answers: the video header, or the first entry of caps for any other
    // type. A test that makes this an audio pin must fill caps first, since front() needs an
    // element.
    GUID major = MEDIATYPE_Video;
    VIDEOINFOHEADER video{};
    std::vector<WAVEFORMATEX> caps;
    // One entry for each SetFormat call, so the size also counts the calls. The bytes are copied
    // because the caller may free its media type once the call returns.
    std::vector<std::vector<BYTE>> setFormats;
    bool formatFails = false;

    AM_MEDIA_TYPE typeOf(const GUID& m) const {
        AM_MEDIA_TYPE t{};
        t.majortype = m;
        t.formattype = IsEqualGUID(m, MEDIATYPE_Video) ? FORMAT_VideoInfo : FORMAT_WaveFormatEx;
        return t;
    }
    // Only records: GetFormat goes on answering with the original format after this.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override {
        setFormats.emplace_back(type->pbFormat, type->pbFormat + type->cbFormat);
        return S_OK;
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** out) override {
        if (formatFails) return E_FAIL;
        if (IsEqualGUID(major, MEDIATYPE_Video))
            *out = taskCopy(typeOf(major), &video, sizeof video);
        else
            *out = taskCopy(typeOf(major), &caps.front(), sizeof(WAVEFORMATEX));
        return S_OK;
    }
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override {
        *count = static_cast<int>(caps.size());
        *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    STDMETHODIMP GetStreamCaps(int i, AM_MEDIA_TYPE** out, BYTE* scc) override {
        if (i < 0 || i >= static_cast<int>(caps.size())) return E_INVALIDARG;
        // The capability ranges are all zero, so a match can rest only on the wave format returned
        // beside them.
        std::memset(scc, 0, sizeof(AUDIO_STREAM_CONFIG_CAPS));
        *out = taskCopy(typeOf(MEDIATYPE_Audio), &caps[size_t(i)], sizeof(WAVEFORMATEX));
        return S_OK;
    }
};

CompressionOptions options(int32_t keyFrames, int32_t quality, int32_t dataRate,
                           int32_t audioFormat) {
    return CompressionOptions{keyFrames, quality, dataRate, audioFormat};
}

TEST(CompressorSettings, QualityAndKeyFramesFromTheOptionsOrTheCompressorsDefaults) {
    // The expected values fit 100 - (quality - 2) * 100 / 253 in whole numbers, divided by 100.
    // For 128 that is 12600 / 253 = 49, giving 0.51; for 100 it is 9800 / 253 = 38, giving 0.62. A
    // quality of 1 truncates to the same 1.0 as 2, and -1 takes the compressor's own 0.75.
    const struct {
        int32_t quality;
        double expected;
    } qualities[] = {{2, 1.0}, {255, 0.0}, {128, 0.51}, {-1, 0.75}, {1, 1.0}, {100, 0.62}};
    for (const auto& q : qualities) {
        // A fresh object for each row, so a value left by the row before cannot satisfy the check.
        Compression c;
        kmm::ApplyVideoCompression(options(-1, q.quality, -1, -1), &c);
        ASSERT_TRUE(c.quality.has_value()) << q.quality;
        EXPECT_NEAR(*c.quality, q.expected, 1e-9) << q.quality;
        EXPECT_EQ(c.keyFrames, 15) << "the default key frame rate";
    }
    Compression c;
    kmm::ApplyVideoCompression(options(4, 2, -1, -1), &c);
    EXPECT_EQ(c.keyFrames, 4);
}

TEST(CompressorSettings, AnyDataRateMakesTheVideoBitRate100000) {
    // The size of the rate does not matter: the smallest positive value and the largest 32-bit one
    // give the same bit rate.
    for (int32_t rate : {1, 5000, 0x7FFFFFFF}) {
        StreamConfig s;
        // Starting values unlike the expected result: 123 has to be replaced, while the width of
        // 64 has to survive.
        s.video.dwBitRate = 123;
        s.video.bmiHeader.biWidth = 64;
        kmm::ApplyStreamFormat(options(-1, -1, rate, -1), &s);
        ASSERT_EQ(s.setFormats.size(), 1u) << rate;
        VIDEOINFOHEADER set;
        std::memcpy(&set, s.setFormats[0].data(), sizeof set);
        EXPECT_EQ(set.dwBitRate, 100000u) << rate;
        EXPECT_EQ(set.bmiHeader.biWidth, 64) << "the rest of the format stays";
    }
    // -1 leaves the format alone; so does a format that cannot be read.
    StreamConfig alone;
    // This pin is a video one, so the audio format in the options must not touch it either.
    kmm::ApplyStreamFormat(options(-1, -1, -1, WAVE_FORMAT_2S16), &alone);
    EXPECT_TRUE(alone.setFormats.empty());
    StreamConfig unreadable;
    unreadable.formatFails = true;
    kmm::ApplyStreamFormat(options(-1, -1, 1000, -1), &unreadable);
    EXPECT_TRUE(unreadable.setFormats.empty());
}

TEST(CompressorSettings, TheAudioFormatIsTheCapabilityWithItsChannelsRateAndBlockAlign) {
    StreamConfig s;
    s.major = MEDIATYPE_Audio;
    WAVEFORMATEX adpcmLike = vfwtest::pcmFormat(2, 22050, 16);
    adpcmLike.wFormatTag = 0x11;        // not compared
    adpcmLike.nAvgBytesPerSec = 11111;  // not compared
    // The format asked for is 22050 Hz, stereo, 16-bit, with a block align of 2 * 16 / 8 = 4. The
    // first entry differs in channels and rate, and the second has a block align of 2. The third
    // and fourth both match, so their order decides.
    s.caps = {vfwtest::pcmFormat(1, 11025, 8), vfwtest::pcmFormat(2, 22050, 8), adpcmLike,
              vfwtest::pcmFormat(2, 22050, 16)};
    kmm::ApplyStreamFormat(options(-1, -1, -1, WAVE_FORMAT_2S16), &s);
    ASSERT_EQ(s.setFormats.size(), 1u) << "the first match only";
    WAVEFORMATEX set;
    std::memcpy(&set, s.setFormats[0].data(), sizeof set);
    // The odd tag and byte rate show that the third entry was chosen and its format passed on
    // whole, rather than a PCM format built from the option.
    EXPECT_EQ(set.wFormatTag, 0x11);
    EXPECT_EQ(set.nAvgBytesPerSec, 11111u);

    // 44.1 kHz stereo 16-bit is offered by none: the format is not changed.
    s.setFormats.clear();
    // The list was emptied first because it keeps growing across calls; the entry from the first
    // match would otherwise fail the check.
    kmm::ApplyStreamFormat(options(-1, -1, -1, WAVE_FORMAT_4S16), &s);
    EXPECT_TRUE(s.setFormats.empty());
    // A data rate is about video: an audio pin is not changed by it.
    kmm::ApplyStreamFormat(options(-1, -1, 500, -1), &s);
    EXPECT_TRUE(s.setFormats.empty());
}

}  // namespace
