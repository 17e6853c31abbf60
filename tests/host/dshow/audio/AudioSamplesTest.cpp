// Volume and balance on every sample layout the renderer takes (the graph tests play 16-bit
// and 8-bit sound; 24-bit, 32-bit and float are scaled by the same code path here), and the
// layouts it refuses.
#include <gtest/gtest.h>
#include <host/uuids.h>

#include <cmath>
#include <cstring>

#include "render/AudioSamples.h"

namespace {

// Decibels to an amplitude factor: 20 dB is a factor of ten, so hundredths of a dB are divided by
// 2000. For example, -600 gives about 0.501 and -3600 about 0.0158.
double factor(LONG hundredthsDb) {
    return std::pow(10.0, hundredthsDb / 2000.0);
}

// The media type only points at the caller's format, so that must outlive it. The size is a
// separate argument so that a test can declare fewer bytes than the structure really has.
AM_MEDIA_TYPE audioType(WAVEFORMATEX* wf, ULONG bytes) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = bytes;
    mt.pbFormat = reinterpret_cast<BYTE*>(wf);
    return mt;
}

WAVEFORMATEXTENSIBLE extensible(WORD bits, const GUID& subformat, WORD channels = 2) {
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.nChannels = channels;
    ext.Format.nSamplesPerSec = 48000;
    ext.Format.wBitsPerSample = bits;
    ext.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    ext.Format.nAvgBytesPerSec = 48000 * ext.Format.nBlockAlign;
    // cbSize counts only the bytes after the basic header: 40 - 18 = 22.
    ext.Format.cbSize = sizeof ext - sizeof(WAVEFORMATEX);
    ext.Samples.wValidBitsPerSample = bits;
    ext.SubFormat = subformat;
    return ext;
}

// A sample read back as a number, for any layout.
double sampleAt(const BYTE* p, const PcmLayout& layout) {
    switch (layout.bitsPerSample) {
        case 8:
            // 8-bit samples are unsigned with silence at 128, so 228 reads as 100 and 28 as -100.
            return *p - 128.0;
        case 16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 24:
            // Only the top byte carries the sign: 0x90 becomes -112, and times 65536 gives
            // -7340032. The low bytes are added unsigned.
            return p[0] | (p[1] << 8) | (static_cast<int8_t>(p[2]) * 65536);
        default:
            if (layout.isFloat) {
                float f;
                std::memcpy(&f, p, 4);
                return f;
            }
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
    }
}

}  // namespace

TEST(AudioSamplesTest, VolumeAndBalanceScaleEveryLayout) {
    struct Case {
        const char* what;
        WORD bits;
        const GUID* subformat;
        std::vector<BYTE> frame;  // one stereo frame, left then right
        double tolerance;
    };
    // Each frame holds a value and its negative, little-endian: 100, 30000, 0x700000, 0x70000000
    // and 0.75. Both signs of every layout are scaled that way.
    const Case cases[] = {
        {"8-bit", 8, &KSDATAFORMAT_SUBTYPE_PCM, {228, 28}, 1.0},
        {"16-bit", 16, &KSDATAFORMAT_SUBTYPE_PCM, {0x30, 0x75, 0xD0, 0x8A}, 1.0},
        {"24-bit", 24, &KSDATAFORMAT_SUBTYPE_PCM, {0x00, 0x00, 0x70, 0x00, 0x00, 0x90}, 1.0},
        {"32-bit", 32, &KSDATAFORMAT_SUBTYPE_PCM, {0, 0, 0, 0x70, 0, 0, 0, 0x90}, 1.0},
        {"float", 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {0, 0, 0x40, 0x3F, 0, 0, 0x40, 0xBF}, 1e-6},
    };
    // The left gets -600 - 3000 = -3600, a factor of about 0.0158; the right gets -600, about
    // 0.501. Swapped channels would therefore fail in every layout.
    const LONG volume = -600, balance = 3000;  // both lowered, the left 30 dB more
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVEFORMATEXTENSIBLE ext = extensible(c.bits, *c.subformat);
        AM_MEDIA_TYPE type = audioType(&ext.Format, sizeof ext);
        PcmLayout layout;
        ASSERT_TRUE(pcmLayoutOf(&type, &layout));
        std::vector<BYTE> frame = c.frame;
        const size_t bytes = c.bits / 8;
        // Both values are read before applyGains, which scales the frame in place.
        const double left = sampleAt(frame.data(), layout);
        const double right = sampleAt(frame.data() + bytes, layout);
        applyGains(frame.data(), 1, layout, channelGains(volume, balance, 2));
        EXPECT_NEAR(sampleAt(frame.data(), layout), left * factor(volume - balance),
                    c.tolerance * 2);
        EXPECT_NEAR(sampleAt(frame.data() + bytes, layout), right * factor(volume),
                    c.tolerance * 2);
        // Silence of the layout stays silence.
        writeSilence(frame.data(), 1, layout);
        // The comparison is exact: 8-bit silence is the byte 128, and scaling the raw byte instead
        // of its distance from 128 would turn it into a loud negative value.
        applyGains(frame.data(), 1, layout, channelGains(volume, balance, 2));
        EXPECT_EQ(sampleAt(frame.data(), layout), 0.0);
    }
}

TEST(AudioSamplesTest, LayoutsThatAreNotPlainLinearSoundAreRefused) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE ext;
        ULONG bytes;
    };
    // Starts from the 16-bit layout that the test above sees accepted, so a refusal comes from the
    // one change made to it.
    auto changed = [](auto change) {
        WAVEFORMATEXTENSIBLE ext = extensible(16, KSDATAFORMAT_SUBTYPE_PCM);
        change(ext);
        return ext;
    };
    const Case cases[] = {
        {"samples in wider containers",
         changed([](WAVEFORMATEXTENSIBLE& e) { e.Samples.wValidBitsPerSample = 12; }),
         sizeof(WAVEFORMATEXTENSIBLE)},
        {"another encoding", changed([](WAVEFORMATEXTENSIBLE& e) { e.SubFormat = GUID_NULL; }),
         sizeof(WAVEFORMATEXTENSIBLE)},
        {"extension cut short", extensible(16, KSDATAFORMAT_SUBTYPE_PCM),
         sizeof(WAVEFORMATEXTENSIBLE) - 8},
        {"float of 64 bits", extensible(64, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         sizeof(WAVEFORMATEXTENSIBLE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because audioType takes a pointer to a format it may write to and the cases are
        // const. In the shortened case the memory is still whole; only cbFormat says 32 bytes
        // instead of 40.
        WAVEFORMATEXTENSIBLE ext = c.ext;
        AM_MEDIA_TYPE type = audioType(&ext.Format, c.bytes);
        PcmLayout layout;
        EXPECT_FALSE(pcmLayoutOf(&type, &layout));
    }
    PcmLayout layout;
    EXPECT_FALSE(pcmLayoutOf(nullptr, &layout));
}
