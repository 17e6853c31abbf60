// The twelve PCM format codes and the quality factor.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <climits>
#include <memory>

#include "edit/CompressionOptions.h"

namespace {

// Checks how a format code becomes a wave format and how a quality factor becomes a percentage.
// The format tests pass a code to kmm::pcmFormatFromCode, compare the fields, then ask the virtual
// input device whether it would record in that format, so table, code check and device must agree.
// The returned block belongs to the caller and came from the kernel allocator, so the smart
// pointer frees it with KrMemFree, even when an assertion leaves the test early.
struct KernelFree {
    void operator()(void* p) const { KrMemFree(p); }
};
using Format = std::unique_ptr<WAVEFORMATEX, KernelFree>;

TEST(PcmFormat, EveryCodeOfTheTable) {
    // The last two columns follow from the others: blockAlign is channels * bits / 8 and
    // bytesPerSecond is rate * blockAlign, so 2 channels of 16 bits at 44100 give 4 and 176400.
    struct Row {
        int32_t code;
        WORD channels;
        DWORD rate;
        WORD bits;
        WORD blockAlign;
        DWORD bytesPerSecond;
    } rows[] = {
        {WAVE_FORMAT_1M08, 1, 11025, 8, 1, 11025},  {WAVE_FORMAT_1S08, 2, 11025, 8, 2, 22050},
        {WAVE_FORMAT_1M16, 1, 11025, 16, 2, 22050}, {WAVE_FORMAT_1S16, 2, 11025, 16, 4, 44100},
        {WAVE_FORMAT_2M08, 1, 22050, 8, 1, 22050},  {WAVE_FORMAT_2S08, 2, 22050, 8, 2, 44100},
        {WAVE_FORMAT_2M16, 1, 22050, 16, 2, 44100}, {WAVE_FORMAT_2S16, 2, 22050, 16, 4, 88200},
        {WAVE_FORMAT_4M08, 1, 44100, 8, 1, 44100},  {WAVE_FORMAT_4S08, 2, 44100, 8, 2, 88200},
        {WAVE_FORMAT_4M16, 1, 44100, 16, 2, 88200}, {WAVE_FORMAT_4S16, 2, 44100, 16, 4, 176400},
    };
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        Format f(kmm::pcmFormatFromCode(r.code));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f->nChannels, r.channels);
        EXPECT_EQ(f->nSamplesPerSec, r.rate);
        EXPECT_EQ(f->wBitsPerSample, r.bits);
        EXPECT_EQ(f->nBlockAlign, r.blockAlign);
        EXPECT_EQ(f->nAvgBytesPerSec, r.bytesPerSecond);
        EXPECT_EQ(f->cbSize, 0);
        // A capture buffer of 32000 bytes holds whole blocks of every format.
        EXPECT_EQ(32000 % f->nBlockAlign, 0);
        EXPECT_TRUE(kmm::isPcmFormatCode(r.code));
        // The devices take every one of them.
        EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, f.get(), 0, 0, WAVE_FORMAT_QUERY),
                  MMSYSERR_NOERROR);
    }
}

TEST(PcmFormat, AnyOtherCodeGivesAFormatNoDeviceTakes) {
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    // Valid codes are single bits from 1 to 2048. Here 3, 5, 6, 12 and 3072 join two of them, and
    // 4096 is the next bit up.
    for (int32_t code : {0, 3, 5, 6, 12, 3072, 4096, -1, INT_MIN, INT_MAX, 0x10000}) {
        SCOPED_TRACE(code);
        Format f(kmm::pcmFormatFromCode(code));
        // An unknown code still yields a block to free, so a null test cannot detect it.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f->nChannels, 0);
        EXPECT_EQ(f->nSamplesPerSec, 0u);
        EXPECT_EQ(f->nAvgBytesPerSec, 0u);
        EXPECT_EQ(f->nBlockAlign, 0);
        EXPECT_EQ(f->wBitsPerSample, 0);
        EXPECT_EQ(f->cbSize, 0);
        EXPECT_FALSE(kmm::isPcmFormatCode(code));
        // A query opens nothing, so it needs no handle and no close.
        EXPECT_NE(waveInOpen(nullptr, WAVE_MAPPER, f.get(), 0, 0, WAVE_FORMAT_QUERY),
                  MMSYSERR_NOERROR);
        // The compression options take exactly the codes of the table (and -1, no choice).
        CompressionOptions options{-1, -1, -1, code};
        EXPECT_EQ(K_MMSetCompressionOpts(&options), code == -1 ? RC_OK : RC_INVALID_PARAM);
    }
}

// Apart from -1, which passes through, the result is 100 * (2 - factor) / 253 + 100, with the
// division truncating toward zero and no clamping: 10 gives -800 / 253 = -3, so 97, while 508
// gives -100.
TEST(QualityFromFactor, Values) {
    struct Case {
        int32_t factor;
        int32_t percent;
    } cases[] = {{-1, -1}, {2, 100}, {10, 97}, {50, 82}, {100, 62}, {128, 51}, {200, 22},  {254, 1},
                 {255, 0}, {0, 100}, {1, 100}, {3, 100}, {256, 0},  {-2, 101}, {508, -100}};
    for (const Case& c : cases) {
        EXPECT_EQ(kmm::QualityFromFactor(c.factor), c.percent) << c.factor;
    }
    // Far outside the factor range the value is still the formula's, not an overflow.
    EXPECT_EQ(kmm::QualityFromFactor(INT_MAX), (100 * (2 - int64_t{INT_MAX})) / 253 + 100);
    EXPECT_EQ(kmm::QualityFromFactor(INT_MIN), (100 * (2 - int64_t{INT_MIN})) / 253 + 100);
}

}  // namespace
