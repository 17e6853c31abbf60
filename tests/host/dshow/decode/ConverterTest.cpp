// The colour space converter and the audio sample converter between a source and a sink: every
// RGB layout into every output layout pixel-exact in both row orders, YUV as ffmpeg converts it,
// and every PCM format and channel change sample-exact.
#include "DecodeTestSupport.h"
#include "filters/SampleConverter.h"

#include <host/amvideo.h>
#include <host/mmreg.h>
#include <host/uuids.h>

#include <cmath>
#include <random>

using namespace decodetest;

namespace {

constexpr int kW = 13;  // odd widths pad every row
constexpr int kH = 5;

struct Layout {
    const char* name;
    const GUID* subtype;
    WORD bits;
    DWORD compression;
};

const Layout kRgb8 = {"rgb8", &MEDIASUBTYPE_RGB8, 8, BI_RGB};
const Layout kRgb555 = {"rgb555", &MEDIASUBTYPE_RGB555, 16, BI_RGB};
const Layout kRgb565 = {"rgb565", &MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS};
const Layout kRgb24 = {"rgb24", &MEDIASUBTYPE_RGB24, 24, BI_RGB};
const Layout kRgb32 = {"rgb32", &MEDIASUBTYPE_RGB32, 32, BI_RGB};

size_t strideOf(WORD bits) {
    return ((static_cast<size_t>(kW) * bits + 31) / 32) * 4;
}

// A VIDEOINFOHEADER type of the layout; top-down pictures have a negative height.
void makeType(const Layout& l, bool topDown, const std::vector<RGBQUAD>& palette,
              MediaTypeRecord* type) {
    size_t extra = l.compression == BI_BITFIELDS ? 12 : palette.size() * sizeof(RGBQUAD);
    size_t size = sizeof(VIDEOINFOHEADER) + extra;
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(size));
    memset(info, 0, size);
    info->AvgTimePerFrame = 400000;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = kW;
    info->bmiHeader.biHeight = topDown ? -kH : kH;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = l.bits;
    info->bmiHeader.biCompression = l.compression;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(strideOf(l.bits) * kH);
    if (l.compression == BI_BITFIELDS) {
        DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        memcpy(info + 1, masks, 12);
    } else if (!palette.empty()) {
        info->bmiHeader.biClrUsed = static_cast<DWORD>(palette.size());
        memcpy(info + 1, palette.data(), palette.size() * sizeof(RGBQUAD));
    }
    type->reset();
    type->majortype = MEDIATYPE_Video;
    type->subtype = *l.subtype;
    type->formattype = FORMAT_VideoInfo;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = info->bmiHeader.biSizeImage;
    type->cbFormat = static_cast<ULONG>(size);
    type->pbFormat = reinterpret_cast<BYTE*>(info);
}

struct Rgb {
    int r, g, b;
};

// What the picture's pixel (x, y from the top) is in 8 bits per channel.
Rgb pixelAt(const Layout& l, const std::vector<BYTE>& bits, bool topDown,
            const std::vector<RGBQUAD>& palette, int x, int y) {
    const BYTE* row =
        bits.data() + strideOf(l.bits) * static_cast<size_t>(topDown ? y : kH - 1 - y);
    if (l.bits == 8) {
        const RGBQUAD& q = palette[row[x]];
        return {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    if (l.bits == 16) {
        int v = row[2 * x] | row[2 * x + 1] << 8;
        // 5 or 6 bits widened to 8 by repeating the top bits.
        auto five = [](int c) { return c << 3 | c >> 2; };
        auto six = [](int c) { return c << 2 | c >> 4; };
        if (l.compression == BI_BITFIELDS)
            return {five(v >> 11 & 31), six(v >> 5 & 63), five(v & 31)};
        return {five(v >> 10 & 31), five(v >> 5 & 31), five(v & 31)};
    }
    const int step = l.bits / 8;
    return {row[step * x + 2], row[step * x + 1], row[step * x]};
}

// The pixel as the output layout can hold it (the low bits dropped), back in 8 bits.
Rgb narrowed(const Layout& l, Rgb p) {
    auto five = [](int c) { return (c >> 3) << 3 | (c >> 3) >> 2; };
    auto six = [](int c) { return (c >> 2) << 2 | (c >> 2) >> 4; };
    if (l.bits == 16 && l.compression == BI_BITFIELDS) return {five(p.r), six(p.g), five(p.b)};
    if (l.bits == 16) return {five(p.r), five(p.g), five(p.b)};
    return p;
}

struct ColourCase {
    Layout in;
    Layout out;
};

class ColourConversions : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourConversions, EveryPixelExactInBothRowOrders) {
    const ColourCase& c = GetParam();
    std::mt19937 random(7);
    for (bool inTopDown : {false, true}) {
        for (bool outTopDown : {false, true}) {
            std::vector<RGBQUAD> palette;
            if (c.in.bits == 8) {
                for (int i = 0; i < 256; ++i)
                    palette.push_back({static_cast<BYTE>(random()), static_cast<BYTE>(random()),
                                       static_cast<BYTE>(random()), 0});
            }
            std::vector<BYTE> bits(strideOf(c.in.bits) * kH);
            for (BYTE& b : bits) b = static_cast<BYTE>(random());
            MediaTypeRecord inType, outType;
            makeType(c.in, inTopDown, palette, &inType);
            makeType(c.out, outTopDown, {}, &outType);
            Chain chain(&inType, CLSID_Colour, MEDIATYPE_Video, *c.out.subtype, &outType);
            ASSERT_TRUE(chain.connected())
                << std::hex << chain.inputResult << " " << chain.outputResult;
            chain.pause();
            Packet p;
            p.bytes = bits;
            p.hasStart = p.hasStop = true;
            p.start = 800000;
            p.stop = 1200000;
            ASSERT_EQ(chain.source.send(p), S_OK);
            std::vector<Received> got = chain.sink.received();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].start, 800000);
            EXPECT_EQ(got[0].stop, 1200000);
            ASSERT_EQ(got[0].bytes.size(), strideOf(c.out.bits) * kH);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    Rgb want = narrowed(c.out, pixelAt(c.in, bits, inTopDown, palette, x, y));
                    Rgb have = pixelAt(c.out, got[0].bytes, outTopDown, {}, x, y);
                    ASSERT_TRUE(want.r == have.r && want.g == have.g && want.b == have.b)
                        << c.in.name << (inTopDown ? " top-down" : "") << " -> " << c.out.name
                        << (outTopDown ? " top-down" : "") << " at " << x << "," << y;
                }
            }
        }
    }
}

std::vector<ColourCase> colourCases() {
    std::vector<ColourCase> out;
    for (const Layout& in : {kRgb8, kRgb555, kRgb565, kRgb24, kRgb32})
        for (const Layout& to : {kRgb32, kRgb24, kRgb565, kRgb555}) out.push_back({in, to});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Rgb, ColourConversions, ::testing::ValuesIn(colourCases()),
                         [](const auto& info) {
                             return std::string(info.param.in.name) + "_to_" + info.param.out.name;
                         });

// Planar YUV as ffmpeg itself converts it to RGB.
TEST(ColourConverter, ConvertsI420AsFfmpegDoes) {
    std::string yuv = scratch() / "picture.yuv";
    ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-f",
                                 "rawvideo", "-pix_fmt", "yuv420p", yuv}));
    std::string reference;
    ASSERT_TRUE(vfwtest::ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "64x48", "-i", yuv,
                                 "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                                &reference));
    std::vector<uint8_t> bytes = vfwtest::readBytes(yuv);
    ASSERT_EQ(bytes.size(), 64u * 48 * 3 / 2);
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    memset(info, 0, sizeof *info);
    info->bmiHeader = {sizeof(BITMAPINFOHEADER), 64, 48, 1, 12, 0x30323449,
                       64 * 48 * 3 / 2,          0,  0,  0, 0};
    MediaTypeRecord type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_I420;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof *info;
    type.pbFormat = reinterpret_cast<BYTE*>(info);
    Chain chain(&type, CLSID_Colour, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    Packet p;
    p.bytes.assign(bytes.begin(), bytes.end());
    ASSERT_EQ(chain.source.send(p), S_OK);
    // A sample too short for its picture is dropped; the stream goes on.
    Packet shortOne;
    shortOne.bytes.assign(bytes.begin(), bytes.begin() + 100);
    EXPECT_EQ(chain.source.send(shortOne), S_OK);
    std::vector<Received> got = chain.sink.received();
    ASSERT_EQ(got.size(), 1u);
    std::vector<BYTE> rows = topDown(got[0].bytes, 64, 48);
    ASSERT_EQ(rows.size(), reference.size());
    PictureDifference d =
        compareBgra(rows.data(), reinterpret_cast<const BYTE*>(reference.data()), rows.size());
    EXPECT_LE(d.mean, 1.0);
}

// ---- sound ------------------------------------------------------------------------------

struct PcmFormat {
    const char* name;
    WORD tag;
    int bits;
    int channels;
    bool extensible;
};

void makeAudioType(const PcmFormat& f, int rate, MediaTypeRecord* type) {
    size_t size = f.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    auto* wf = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(size));
    memset(wf, 0, size);
    wf->wFormatTag = f.extensible ? WAVE_FORMAT_EXTENSIBLE : f.tag;
    wf->nChannels = static_cast<WORD>(f.channels);
    wf->nSamplesPerSec = static_cast<DWORD>(rate);
    wf->wBitsPerSample = static_cast<WORD>(f.bits);
    wf->nBlockAlign = static_cast<WORD>(f.channels * f.bits / 8);
    wf->nAvgBytesPerSec = wf->nBlockAlign * wf->nSamplesPerSec;
    if (f.extensible) {
        auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(wf);
        wf->cbSize = 22;
        ext->Samples.wValidBitsPerSample = static_cast<WORD>(f.bits);
        ext->SubFormat = f.tag == WAVE_FORMAT_IEEE_FLOAT ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                         : KSDATAFORMAT_SUBTYPE_PCM;
    }
    type->reset();
    type->majortype = MEDIATYPE_Audio;
    type->subtype = f.tag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = wf->nBlockAlign;
    type->cbFormat = static_cast<ULONG>(size);
    type->pbFormat = reinterpret_cast<BYTE*>(wf);
}

// Values in [-1, 1] written in the format, as the test reads them back.
void writeValue(const PcmFormat& f, BYTE* p, double v) {
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT) {
        float x = static_cast<float>(v);
        memcpy(p, &x, 4);
        return;
    }
    const double scale = std::ldexp(1.0, f.bits - 1);
    int64_t s = static_cast<int64_t>(std::nearbyint(v * scale));
    s = std::clamp<int64_t>(s, -static_cast<int64_t>(scale), static_cast<int64_t>(scale) - 1);
    if (f.bits == 8) s += 128;
    for (int i = 0; i < f.bits / 8; ++i) p[i] = static_cast<BYTE>(s >> (8 * i));
}
double readValue(const PcmFormat& f, const BYTE* p) {
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT) {
        float x;
        memcpy(&x, p, 4);
        return x;
    }
    int64_t s = 0;
    for (int i = 0; i < f.bits / 8; ++i) s |= static_cast<int64_t>(p[i]) << (8 * i);
    if (f.bits == 8) return (s - 128) / 128.0;
    const int64_t sign = int64_t{1} << (f.bits - 1);
    if (s & sign) s -= sign << 1;
    return static_cast<double>(s) / static_cast<double>(sign);
}

struct SoundCase {
    PcmFormat in;
    PcmFormat out;
};

class SampleConversions : public ::testing::TestWithParam<SoundCase> {};

// Every sample is the input's, mixed for the output's channels, at the nearest step of the
// output's width.
TEST_P(SampleConversions, EverySampleExact) {
    const SoundCase& c = GetParam();
    const int rate = 8000;
    const int frames = 500;
    MediaTypeRecord inType, outType;
    makeAudioType(c.in, rate, &inType);
    makeAudioType(c.out, rate, &outType);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const int inBlock = c.in.channels * c.in.bits / 8;
    const int outBlock = c.out.channels * c.out.bits / 8;
    Packet p;
    p.bytes.resize(static_cast<size_t>(frames) * inBlock + 1);  // and a part sample at the end
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < c.in.channels; ++ch)
            writeValue(c.in, &p.bytes[static_cast<size_t>(f * inBlock + ch * c.in.bits / 8)],
                       value(random));
    p.hasStart = p.hasStop = true;
    p.start = 0;
    p.stop = 625000;
    Chain chain(&inType, CLSID_KrSampleConverter, MEDIATYPE_Audio, GUID_NULL, &outType);
    ASSERT_TRUE(chain.connected()) << std::hex << chain.inputResult << " " << chain.outputResult;
    chain.pause();
    ASSERT_EQ(chain.source.send(p), S_OK);
    std::vector<Received> got = chain.sink.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].stop, 625000);
    ASSERT_EQ(got[0].bytes.size(), static_cast<size_t>(frames) * outBlock);
    std::vector<BYTE> expected(static_cast<size_t>(outBlock));
    for (int f = 0; f < frames; ++f) {
        std::vector<double> in(static_cast<size_t>(c.in.channels));
        for (int ch = 0; ch < c.in.channels; ++ch)
            in[static_cast<size_t>(ch)] =
                readValue(c.in, &p.bytes[static_cast<size_t>(f * inBlock + ch * c.in.bits / 8)]);
        for (int ch = 0; ch < c.out.channels; ++ch) {
            double v = 0;
            if (c.out.channels == c.in.channels) {
                v = in[static_cast<size_t>(ch)];
            } else if (c.out.channels == 1) {
                for (double x : in) v += x;
                v /= c.in.channels;
            } else if (c.in.channels == 1) {
                v = in[0];
            } else {
                v = in[static_cast<size_t>(ch)];
            }
            writeValue(c.out, expected.data() + ch * c.out.bits / 8, v);
        }
        ASSERT_EQ(0, memcmp(expected.data(), &got[0].bytes[static_cast<size_t>(f) * outBlock],
                            static_cast<size_t>(outBlock)))
            << c.in.name << " -> " << c.out.name << " frame " << f;
    }
}

const PcmFormat kU8Stereo = {"u8_stereo", WAVE_FORMAT_PCM, 8, 2, false};
const PcmFormat kS16Stereo = {"s16_stereo", WAVE_FORMAT_PCM, 16, 2, false};
const PcmFormat kS16Mono = {"s16_mono", WAVE_FORMAT_PCM, 16, 1, false};
const PcmFormat kS24Stereo = {"s24_stereo", WAVE_FORMAT_PCM, 24, 2, true};
const PcmFormat kS32Stereo = {"s32_stereo", WAVE_FORMAT_PCM, 32, 2, true};
const PcmFormat kF32Stereo = {"f32_stereo", WAVE_FORMAT_IEEE_FLOAT, 32, 2, false};
const PcmFormat kS16Six = {"s16_6ch", WAVE_FORMAT_PCM, 16, 6, true};
const PcmFormat kS24Six = {"s24_6ch", WAVE_FORMAT_PCM, 24, 6, true};

const SoundCase kSoundCases[] = {
    {kU8Stereo, kS16Stereo},  {kS16Stereo, kU8Stereo},  {kS24Stereo, kS16Stereo},
    {kS32Stereo, kS16Stereo}, {kF32Stereo, kS16Stereo}, {kS16Stereo, kF32Stereo},
    {kS16Stereo, kS24Stereo}, {kS16Stereo, kS16Mono},   {kS16Mono, kS16Stereo},
    {kS16Six, kS16Stereo},    {kS24Six, kS16Six},       {kS24Six, kS16Mono},
};

INSTANTIATE_TEST_SUITE_P(Pcm, SampleConversions, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) {
                             return std::string(info.param.in.name) + "_to_" + info.param.out.name;
                         });

// The types offered: 16-bit with the input's channels first, then stereo, mono and 8-bit; a
// different rate is refused.
TEST(SampleConverter, OffersSixteenBitsFirstAndRefusesAnotherRate) {
    MediaTypeRecord inType, outType;
    makeAudioType(kS24Six, 48000, &inType);
    makeAudioType(kS16Stereo, 44100, &outType);
    Chain chain(&inType, CLSID_KrSampleConverter, MEDIATYPE_Audio, GUID_NULL);
    ASSERT_TRUE(chain.connected());
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(chain.sink.type().pbFormat);
    EXPECT_EQ(wf->wBitsPerSample, 16);
    EXPECT_EQ(wf->nChannels, 6);
    Ref<IPin> out = pinOf(chain.filter.get(), 1);
    EXPECT_NE(out->QueryAccept(&outType), S_OK);
    makeAudioType(kS16Stereo, 48000, &outType);
    EXPECT_EQ(out->QueryAccept(&outType), S_OK);
}

}  // namespace
