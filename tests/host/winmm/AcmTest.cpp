// The audio codec manager: its drivers and tags, suggested formats, and streams that encode and
// decode every codec, checked against ffmpeg's decode of the same bytes.
#include <gtest/gtest.h>
#include <host/msacm.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "ManualClock.h"
#include "ToneOf.h"
#include "WaveTestSupport.h"

namespace {

using soundtest::toneOf;

// Interleaved 16-bit PCM with the same value in every channel. One second at 22050 Hz in stereo
// gives 22050 * 2 * 2 = 88200 bytes. The amplitude of 12000 stays well below the 32767 limit,
// which leaves the lossy codecs headroom.
std::vector<BYTE> sine(DWORD rate, WORD channels, double seconds, double frequency = 440) {
    const size_t frames = size_t(rate * seconds);
    std::vector<BYTE> out(frames * channels * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto v =
            int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
        // The byte offset counts samples across channels: frame 3, channel 1 of a stereo buffer
        // lies at (3 * 2 + 1) * 2 = 14.
        for (WORD c = 0; c < channels; ++c) std::memcpy(out.data() + (i * channels + c) * 2, &v, 2);
    }
    return out;
}

// Runs a whole buffer through a stream in pieces of `piece` new source bytes each (behind what
// the last call left), the last with END.
std::vector<BYTE> convertAll(HACMSTREAM stream, const std::vector<BYTE>& in, size_t piece) {
    std::vector<BYTE> out;
    size_t at = 0;
    std::vector<BYTE> src;  // source bytes a call did not take, then the next piece
    // The loop body runs at least once, so an empty input still makes one call with END. An input
    // of 12000 bytes in pieces of 5000 makes three calls: 5000, 5000, then 2000 with END.
    for (bool end = false; !end;) {
        const size_t n = std::min(piece, in.size() - at);
        src.insert(src.end(), in.begin() + ptrdiff_t(at), in.begin() + ptrdiff_t(at + n));
        at += n;
        end = at == in.size();
        DWORD room = 0;
        // The size is asked for all of src, leftovers included, because a call may finish a block
        // that an earlier piece began.
        EXPECT_EQ(acmStreamSize(stream, DWORD(src.size()), &room, ACM_STREAMSIZEF_SOURCE),
                  MMSYSERR_NOERROR);
        std::vector<BYTE> dst(room);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = src.data();
        header.cbSrcLength = DWORD(src.size());
        header.pbDst = dst.data();
        header.cbDstLength = DWORD(dst.size());
        // Each round prepares its own header, since src may have moved as it grew and dst is new.
        EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamConvert(stream, &header, end ? ACM_STREAMCONVERTF_END : 0),
                  MMSYSERR_NOERROR);
        // The stream is opened without ASYNC, so the header must be done by the time the call
        // returns.
        EXPECT_TRUE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_LE(header.cbDstLengthUsed, header.cbDstLength);
        out.insert(out.end(), dst.begin(), dst.begin() + header.cbDstLengthUsed);
        // Only what the codec took is dropped. The rest stays in front of the next piece, which
        // keeps the bytes in order. Erasing does not move the vector's storage, so header.pbSrc
        // still holds the prepared address for the unprepare below.
        src.erase(src.begin(), src.begin() + header.cbSrcLengthUsed);
        EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
        if (end) {
            EXPECT_TRUE(src.empty()) << "the end takes all";
            // A destination of the size acmStreamSize gives holds everything: nothing is kept
            // back for a call that will not come.
            EXPECT_LT(header.cbDstLengthUsed, header.cbDstLength);
        }
    }
    return out;
}

// Copies the fixed 18 bytes and the cbSize bytes that follow them in memory. The reference must
// therefore be the head of a buffer that really holds those extra bytes, as the suggested formats
// below are; a lone WAVEFORMATEX works only with cbSize 0.
std::vector<BYTE> formatBytes(const WAVEFORMATEX& f) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&f);
    return std::vector<BYTE>(p, p + sizeof(WAVEFORMATEX) + f.cbSize);
}

// A WAV file of a format record and its data, as ffmpeg reads them.
void writeWav(const std::string& path, const std::vector<BYTE>& format,
              const std::vector<BYTE>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Writes the host's byte order, which matches RIFF on a little-endian machine.
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const uint32_t fmtSize = uint32_t(format.size());
    out.write("RIFF", 4);
    // Counts everything after this field: "WAVE", the two 8-byte chunk headers, the format with
    // its pad byte, and the data. A 20-byte format with 1000 bytes of data gives 4 + 8 + 20 + 0 +
    // 8 + 1000 = 1040.
    put32(4 + 8 + fmtSize + (fmtSize & 1) + 8 + uint32_t(data.size()));
    out.write("WAVEfmt ", 8);
    put32(fmtSize);
    out.write(reinterpret_cast<const char*>(format.data()), fmtSize);
    // RIFF chunks start at even offsets. The pad byte counts in the RIFF size but not in the
    // chunk's own size.
    if (fmtSize & 1) out.put(0);
    out.write("data", 4);
    put32(uint32_t(data.size()));
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Returns ffmpeg's decode as raw 16-bit samples read from its standard output. Its messages are
// thrown away, so a failure shows in the exit status or in missing output. If the pipe cannot be
// opened the result is empty, which the caller's length check turns into a failure.
std::vector<BYTE> ffmpegS16(const std::string& path) {
    std::string out;
    FILE* pipe =
        popen(("/usr/bin/ffmpeg -v error -i " + path + " -f s16le - 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << path;
    return std::vector<BYTE>(out.begin(), out.end());
}

struct Driver {
    HACMDRIVERID id;
    DWORD support;
};

// The instance value carries the address of the caller's vector, so the vector must live until
// acmDriverEnum returns. TRUE asks for the next driver.
BOOL CALLBACK collect(HACMDRIVERID id, DWORD_PTR instance, DWORD support) {
    reinterpret_cast<std::vector<Driver>*>(instance)->push_back({id, support});
    return TRUE;
}

BOOL CALLBACK firstOnly(HACMDRIVERID id, DWORD_PTR instance, DWORD support) {
    collect(id, instance, support);
    return FALSE;
}

// The order matters: DriversAndTheirFormatTags compares entry i with the i-th driver and with
// format tag index i, and expects the PCM converter first.
const WORD kTags[] = {WAVE_FORMAT_PCM,  WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_ADPCM,
                      WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW,     WAVE_FORMAT_GSM610,
                      WAVE_FORMAT_MPEG, WAVE_FORMAT_MPEGLAYER3};

TEST(Acm, DriversAndTheirFormatTags) {
    std::vector<Driver> drivers;
    ASSERT_EQ(acmDriverEnum(collect, reinterpret_cast<DWORD_PTR>(&drivers), 0), MMSYSERR_NOERROR);
    // Fatal on a mismatch, because the loop uses the driver's index in kTags too.
    ASSERT_EQ(drivers.size(), std::size(kTags));
    for (size_t i = 0; i < drivers.size(); ++i) {
        SCOPED_TRACE(kTags[i]);
        // The PCM driver converts within one tag, so it reports CONVERTER; the others change the
        // tag and report CODEC.
        EXPECT_EQ(drivers[i].support,
                  i == 0 ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER : ACMDRIVERDETAILS_SUPPORTF_CODEC);
        ACMFORMATTAGDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTagIndex = DWORD(i);
        ASSERT_EQ(acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_INDEX),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(details.dwFormatTag, kTags[i]);
        // 16 bytes is a PCM record without its cbSize field, the smallest a format can be.
        EXPECT_GE(details.cbFormatSize, 16u);
        EXPECT_NE(details.szFormatTag[0], 0);
        // The same tag asked of its own driver.
        ACMFORMATTAGDETAILSA own{};
        own.cbStruct = sizeof own;
        own.dwFormatTag = kTags[i];
        // The driver's id is passed where an open driver handle is expected, so the lookup has to
        // accept either. The name must match the one found by index without a driver.
        ASSERT_EQ(acmFormatTagDetailsA(reinterpret_cast<HACMDRIVER>(drivers[i].id), &own,
                                       ACM_FORMATTAGDETAILSF_FORMATTAG),
                  MMSYSERR_NOERROR);
        EXPECT_STREQ(own.szFormatTag, details.szFormatTag);
    }
    std::vector<Driver> first;
    EXPECT_EQ(acmDriverEnum(firstOnly, reinterpret_cast<DWORD_PTR>(&first), 0), MMSYSERR_NOERROR);
    EXPECT_EQ(first.size(), 1u) << "FALSE ends the enumeration";

    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = WAVE_FORMAT_MPEGLAYER3;
    ASSERT_EQ(acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(details.szFormatTag, "MPEG Layer-3");
    // With LARGESTSIZE and an unknown tag, the question covers all the drivers, and the tag that
    // wins is written back.
    details.dwFormatTag = WAVE_FORMAT_UNKNOWN;
    ASSERT_EQ(acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_LARGESTSIZE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(details.dwFormatTag, WAVE_FORMAT_ADPCM) << "its coefficient table is the largest";
    // 18 bytes of WAVEFORMATEX, 2 for the samples per block, 2 for the coefficient count and 7
    // pairs of 4 bytes: 50.
    EXPECT_EQ(details.cbFormatSize, 50u);
}

TEST(Acm, RefusalsGiveThePlatformCodes) {
    EXPECT_EQ(acmDriverEnum(nullptr, 0, 0), MMSYSERR_INVALPARAM);
    std::vector<Driver> drivers;
    EXPECT_EQ(acmDriverEnum(collect, reinterpret_cast<DWORD_PTR>(&drivers), 1), MMSYSERR_INVALFLAG);
    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = sizeof details;
    // One past the last valid index: eight tags take 0 to 7, so 8 is refused.
    details.dwFormatTagIndex = DWORD(std::size(kTags));
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_INDEX),
              UINT(ACMERR_NOTPOSSIBLE));
    details.dwFormatTag = 0x1234;
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG),
              UINT(ACMERR_NOTPOSSIBLE));
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &details, 7), MMSYSERR_INVALFLAG);
    // Too small to be the structure, so the call is refused on its size before the lookup.
    details.cbStruct = 8;
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &details, 0), MMSYSERR_INVALPARAM);

    WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
    // A-law and mu-law hold one byte a sample, so a mono block is 1 byte and 8000 Hz makes 8000
    // bytes a second.
    WAVEFORMATEX alaw = pcm;
    alaw.wFormatTag = WAVE_FORMAT_ALAW;
    alaw.wBitsPerSample = 8;
    alaw.nBlockAlign = 1;
    alaw.nAvgBytesPerSec = 8000;
    WAVEFORMATEX mulaw = alaw;
    mulaw.wFormatTag = WAVE_FORMAT_MULAW;
    // Starts out non-null, so the check after the failed open proves that the call cleared it.
    HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
    // Compressed to compressed goes through PCM, which the caller does in two streams.
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &alaw, &mulaw, nullptr, 0, 0, 0),
              UINT(ACMERR_NOTPOSSIBLE));
    EXPECT_EQ(stream, nullptr);
    // A record that names a codec but is not one of its (layer 3 never has 16 bits a sample).
    WAVEFORMATEX fakeMp3 = pcm;
    fakeMp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &fakeMp3, &pcm, nullptr, 0, 0, 0),
              UINT(ACMERR_NOTPOSSIBLE));
    WAVEFORMATEX pcm22 = pcmFormat(1, 22050, 16);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &alaw, &pcm22, nullptr, 0, 0, 0),
              UINT(ACMERR_NOTPOSSIBLE))
        << "a decoder keeps the rate";
    // The formats are a pair that opens without the flag, so the refusal is due to ASYNC alone.
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &alaw, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, nullptr, &pcm, nullptr, 0, 0, 0),
              MMSYSERR_INVALPARAM);
    // A query creates no stream, so it needs no place to put the handle.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &alaw, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);

    // From here one header goes through its whole life in order: refused before it is prepared,
    // converted once prepared, unprepared once, and refused again after that. The stream is then
    // closed and its old handle tried.
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &alaw, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    BYTE in[16] = {}, out[64] = {};
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = in;
    header.cbSrcLength = sizeof in;
    header.pbDst = out;
    header.cbDstLength = sizeof out;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), UINT(ACMERR_UNPREPARED));
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    // The length given at prepare time is an upper limit for later calls. It is put back before
    // the next calls so that they fail or succeed for their own reasons.
    header.cbSrcLength = sizeof in + 1;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALPARAM) << "longer than prepared";
    header.cbSrcLength = sizeof in;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0x1000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_NOERROR);
    // Each of the 16 A-law bytes becomes one 16-bit sample: 16 * 2 = 32.
    EXPECT_EQ(header.cbDstLengthUsed, 32u);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), UINT(ACMERR_UNPREPARED));
    DWORD size = 0;
    EXPECT_EQ(acmStreamSize(stream, 100, &size, 5), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamSize(stream, 100, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    // A closed handle must be recognised as such and answered with a code, not followed to a
    // stream that is gone.
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamSize(stream, 100, &size, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_INVALHANDLE);

    // 64 bytes hold even the 50-byte ADPCM record, so the first refusal is about the tag. The
    // second passes 20 as the size to make room the reason.
    BYTE suggestion[64];
    auto* dst = reinterpret_cast<WAVEFORMATEX*>(suggestion);
    dst->wFormatTag = 0x1234;
    EXPECT_EQ(
        acmFormatSuggest(nullptr, &pcm, dst, sizeof suggestion, ACM_FORMATSUGGESTF_WFORMATTAG),
        UINT(ACMERR_NOTPOSSIBLE));
    dst->wFormatTag = WAVE_FORMAT_ADPCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, dst, 20, ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_INVALPARAM)
        << "too small for the coefficient table";
    EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, dst, sizeof suggestion, 1), MMSYSERR_INVALFLAG);
}

// A record's cbSize comes from a file: one that claims more extra bytes than its codec has is
// refused before any of them is read (each record here is exactly as long as its real bytes,
// so the asan build catches a read past it).
TEST(Acm, ExtraBytesARecordLiesAboutAreNeverRead) {
    // realBytes is what gets allocated and cbSize is what the record says about itself. The A-law
    // record ends at 16 bytes, before the cbSize field, and must still open, so that field may not
    // be read for it.
    struct Case {
        const char* what;
        WORD tag;
        WORD bits;
        WORD blockAlign;
        size_t realBytes;  // of the record
        WORD cbSize;       // what it claims
        bool opens;
    } cases[] = {
        {"IMA ADPCM claiming 65520", WAVE_FORMAT_IMA_ADPCM, 4, 1024, 20, 0xFFF0, false},
        {"Microsoft ADPCM claiming 65535", WAVE_FORMAT_ADPCM, 4, 1024, 50, 0xFFFF, false},
        {"layer 3 claiming 500", WAVE_FORMAT_MPEGLAYER3, 0, 1, 30, 500, false},
        {"GSM without its samples per block", WAVE_FORMAT_GSM610, 0, 65, 18, 0, false},
        {"an A-law record of 16 bytes", WAVE_FORMAT_ALAW, 8, 1, 16, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At least 18 bytes, so that the whole WAVEFORMATEX can be copied in even for the 16-byte
        // record, which is cut to length below.
        std::vector<BYTE> bytes(std::max<size_t>(c.realBytes, 18));
        WAVEFORMATEX f{};
        f.wFormatTag = c.tag;
        f.nChannels = 1;
        f.nSamplesPerSec = 8000;
        f.nAvgBytesPerSec = 4000;
        f.nBlockAlign = c.blockAlign;
        f.wBitsPerSample = c.bits;
        f.cbSize = c.cbSize;
        std::memcpy(bytes.data(), &f, 18);
        if (c.tag == WAVE_FORMAT_IMA_ADPCM || c.tag == WAVE_FORMAT_ADPCM) {
            // For IMA ADPCM in mono, a 1024-byte block has a 4-byte header that holds the first
            // sample, then 1020 bytes of two samples each: 1 + 2040 = 2041. With this field right,
            // the false cbSize is what gets that record refused.
            const WORD samples = 2041;
            std::memcpy(bytes.data() + 18, &samples, 2);
        }
        // The record as a program would hold it: no byte beyond its real length.
        std::vector<BYTE> record(bytes.begin(), bytes.begin() + ptrdiff_t(c.realBytes));
        auto* format = reinterpret_cast<WAVEFORMATEX*>(record.data());
        WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
        // The query checks the formats without creating a stream.
        EXPECT_EQ(
            acmStreamOpen(nullptr, nullptr, format, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            c.opens ? MMSYSERR_NOERROR : UINT(ACMERR_NOTPOSSIBLE));
        // The wave mapper must reach the same verdict on the same record, but reports it with the
        // wave functions' own code.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, format, 0, 0, WAVE_FORMAT_QUERY),
                  c.opens ? MMSYSERR_NOERROR : UINT(WAVERR_BADFORMAT));
    }
}

// Every codec both ways: PCM encoded by the codec manager decodes in ffmpeg as it decodes
// through the codec manager, and sounds like what went in.
TEST(Acm, EveryCodecEncodesAndDecodes) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "needs ffmpeg";
    struct Case {
        WORD tag;
        DWORD rate;
        WORD channels;
        int tolerance;  // our decode against ffmpeg's: exact but for the MPEG float decoders
    } cases[] = {
        {WAVE_FORMAT_IMA_ADPCM, 22050, 1, 0},  {WAVE_FORMAT_ADPCM, 22050, 2, 0},
        {WAVE_FORMAT_ALAW, 8000, 1, 0},        {WAVE_FORMAT_MULAW, 8000, 2, 0},
        {WAVE_FORMAT_GSM610, 8000, 1, 0},      {WAVE_FORMAT_MPEG, 44100, 2, 1},
        {WAVE_FORMAT_MPEGLAYER3, 44100, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        WAVEFORMATEX pcm = pcmFormat(c.channels, c.rate, 16);
        const std::vector<BYTE> input = sine(c.rate, c.channels, 1.0);

        // Zeroed, and larger than any record asked for here. Only the tag is filled in: WFORMATTAG
        // makes it the one constraint, and the codec chooses the rest to suit the PCM source.
        std::vector<BYTE> suggested(256);
        auto* coded = reinterpret_cast<WAVEFORMATEX*>(suggested.data());
        coded->wFormatTag = c.tag;
        ASSERT_EQ(acmFormatSuggest(nullptr, &pcm, coded, DWORD(suggested.size()),
                                   ACM_FORMATSUGGESTF_WFORMATTAG),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(coded->wFormatTag, c.tag);
        EXPECT_EQ(coded->nChannels, c.channels);
        EXPECT_EQ(coded->nSamplesPerSec, c.rate);
        EXPECT_GT(coded->nBlockAlign, 0);

        HACMSTREAM encoder = nullptr;
        ASSERT_EQ(acmStreamOpen(&encoder, nullptr, &pcm, coded, nullptr, 0, 0, 0),
                  MMSYSERR_NOERROR);
        // 5000 bytes is a whole number of frames in mono and stereo but need not be a whole number
        // of codec blocks, so the encoder has to carry samples from one call to the next.
        const std::vector<BYTE> encoded = convertAll(encoder, input, 5000);
        EXPECT_EQ(acmStreamClose(encoder, 0), MMSYSERR_NOERROR);
        ASSERT_FALSE(encoded.empty());
        EXPECT_LT(encoded.size(), input.size()) << "it compresses";

        WAVEFORMATEX decodedFormat{};
        // Without flags the codec manager picks the destination itself, which for a compressed
        // source must be 16-bit PCM.
        ASSERT_EQ(acmFormatSuggest(nullptr, coded, &decodedFormat, sizeof decodedFormat, 0),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(decodedFormat.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(decodedFormat.wBitsPerSample, 16);
        HACMSTREAM decoder = nullptr;
        ASSERT_EQ(acmStreamOpen(&decoder, nullptr, coded, &decodedFormat, nullptr, 0, 0, 0),
                  MMSYSERR_NOERROR);
        // Pieces that cut blocks in two: the rest of a block waits for the next call.
        const std::vector<BYTE> decoded = convertAll(decoder, encoded, 777);
        EXPECT_EQ(acmStreamClose(decoder, 0), MMSYSERR_NOERROR);

        // Every sample in, give or take the codec's last block and its delay.
        const double seconds = double(decoded.size()) / (2.0 * c.channels * c.rate);
        // A tenth of a second is 4410 samples at 44100 Hz, a little under four MPEG frames of
        // 1152, which leaves room for the delay and padding of those codecs.
        EXPECT_NEAR(seconds, 1.0, 0.1);
        // A decode of the right length may still be noise or run at the wrong speed; the pitch
        // shows that it is the sound that went in.
        EXPECT_NEAR(toneOf(decoded, c.channels, int(c.rate)), 440, 5);

        // The tag and the process id keep the names apart when several test processes share the
        // directory.
        const std::string path = ::testing::TempDir() + "acm_" + std::to_string(c.tag) + "_" +
                                 std::to_string(getpid()) + ".wav";
        writeWav(path, formatBytes(*coded), encoded);
        const std::vector<BYTE> reference = ffmpegS16(path);
        std::remove(path.c_str());
        // The two decoders may treat the last block differently, so only the part both produced is
        // compared. The 90% check below keeps an empty or short reference from passing with
        // nothing compared.
        const size_t common = std::min(reference.size(), decoded.size());
        EXPECT_GT(common, decoded.size() * 9 / 10) << "ffmpeg reads the encoded stream";
        int worst = 0;
        for (size_t i = 0; i + 1 < common; i += 2) {
            int16_t a, b;
            std::memcpy(&a, decoded.data() + i, 2);
            std::memcpy(&b, reference.data() + i, 2);
            // The samples are subtracted as int, so even -32768 against 32767 does not overflow.
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Bytes that are no codec's: each decoder takes them without a crash, gives an answer and
// bounded output (the asan build checks every access).
TEST(Acm, GarbageDecodesWithoutHarm) {
    std::vector<BYTE> garbage(20000);
    uint32_t x = 12345;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. Bits 16 to 23
    // are taken because the low bits of such a generator repeat after short periods.
    for (BYTE& b : garbage) b = BYTE((x = x * 1103515245 + 12345) >> 16);
    for (WORD tag : kTags) {
        if (tag == WAVE_FORMAT_PCM) continue;
        SCOPED_TRACE(tag);
        WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
        std::vector<BYTE> record(256);
        auto* coded = reinterpret_cast<WAVEFORMATEX*>(record.data());
        coded->wFormatTag = tag;
        // The MPEG codecs are asked at 44100 Hz, a standard MPEG rate, unlike 8000. The same pcm
        // is the decoder's destination, so the rates agree.
        if (tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3) pcm = pcmFormat(1, 44100, 16);
        ASSERT_EQ(acmFormatSuggest(nullptr, &pcm, coded, DWORD(record.size()),
                                   ACM_FORMATSUGGESTF_WFORMATTAG),
                  MMSYSERR_NOERROR);
        HACMSTREAM decoder = nullptr;
        ASSERT_EQ(acmStreamOpen(&decoder, nullptr, coded, &pcm, nullptr, 0, 0, 0),
                  MMSYSERR_NOERROR);
        // The checks inside convertAll apply here as well: every call must succeed, and the END
        // call must take all that is left, even if it is no whole block.
        const std::vector<BYTE> decoded = convertAll(decoder, garbage, 3000);
        EXPECT_EQ(acmStreamClose(decoder, 0), MMSYSERR_NOERROR);
        // Allows 1152 samples of 2 bytes for each byte of input, the samples of a whole MPEG
        // frame: 20000 * 2 * 1152 = 46080000 bytes at most.
        EXPECT_LE(decoded.size(), garbage.size() * 2 * 1152) << "bounded";
    }
}

TEST(Acm, PcmRatesChannelsAndSampleFormatsConvert) {
    struct Case {
        WAVEFORMATEX from;
        WAVEFORMATEX to;
    } cases[] = {
        {pcmFormat(2, 44100, 16), pcmFormat(1, 22050, 8)},
        {pcmFormat(1, 8000, 16), pcmFormat(2, 48000, 16)},
        {pcmFormat(2, 22050, 16), pcmFormat(2, 22050, 8)},
    };
    for (const Case& c : cases) {
        const DWORD fromRate = c.from.nSamplesPerSec, toRate = c.to.nSamplesPerSec;  // packed
        SCOPED_TRACE(testing::Message() << fromRate << " to " << toRate);
        HACMSTREAM stream = nullptr;
        // Copies, since the cases are const and acmStreamOpen takes plain pointers.
        WAVEFORMATEX from = c.from, to = c.to;
        ASSERT_EQ(acmStreamOpen(&stream, nullptr, &from, &to, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
        const std::vector<BYTE> input = sine(from.nSamplesPerSec, from.nChannels, 1.0);
        const std::vector<BYTE> output = convertAll(stream, input, 4096);
        EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
        // Dividing by the bytes per second gives the duration in any format. The margin of 0.002 s
        // is about 44 frames at 22050 Hz, so a resampler that lost a few frames at each 4096-byte
        // piece would fail.
        EXPECT_NEAR(double(output.size()) / to.nAvgBytesPerSec, 1.0, 0.002) << "every frame";
        std::vector<BYTE> as16 = output;
        if (to.wBitsPerSample == 8) {
            as16.resize(output.size() * 2);
            for (size_t i = 0; i < output.size(); ++i) {
                // 8-bit PCM is unsigned with silence at 128, while toneOf is given 16-bit samples:
                // 128 becomes 0, 255 becomes 32512 and 0 becomes -32768.
                const auto v = int16_t((int(output[i]) - 128) << 8);
                std::memcpy(as16.data() + i * 2, &v, 2);
            }
        }
        EXPECT_NEAR(toneOf(as16, to.nChannels, int(to.nSamplesPerSec)), 440, 3);
    }
}

// Streams of their own on several threads at once, each converted by its thread.
TEST(Acm, StreamsConvertOnManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element without a lock and the vector
    // never moves.
    std::vector<size_t> sizes(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &sizes] {
            WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
            WAVEFORMATEX law = pcm;
            law.wFormatTag = t % 2 ? WAVE_FORMAT_MULAW : WAVE_FORMAT_ALAW;
            law.wBitsPerSample = 8;
            law.nBlockAlign = 1;
            law.nAvgBytesPerSec = 8000;
            std::vector<Driver> drivers;
            // Enumerates the drivers while other threads may be opening streams, so that shared
            // driver data is read under load.
            acmDriverEnum(collect, reinterpret_cast<DWORD_PTR>(&drivers), 0);
            HACMSTREAM stream = nullptr;
            // Leaving early keeps this thread's size at 0, which the check after the joins
            // reports.
            if (acmStreamOpen(&stream, nullptr, &pcm, &law, nullptr, 0, 0, 0) != MMSYSERR_NOERROR)
                return;
            sizes[size_t(t)] = convertAll(stream, sine(8000, 1, 0.5), 1000).size();
            acmStreamClose(stream, 0);
        });
    for (auto& t : threads) t.join();
    // Half a second at 8000 Hz is 4000 samples, and both laws store one byte for each.
    for (size_t s : sizes) EXPECT_EQ(s, 4000u);
}

}  // namespace

namespace {

// Recording into a compressed format through the wave mapper: the microphone's tone comes back
// encoded, in whole blocks of the format, and decodes to the tone.
TEST(AcmMapper, RecordsIntoACompressedFormat) {
    // Time moves through HostAdvanceClock in the loop below, so the length of the recording does
    // not depend on how fast the test runs.
    ManualClockScope clock;
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    ASSERT_TRUE(HostSetMicrophoneTone(440, 12000));
    struct Case {
        WORD tag;
        DWORD rate;
    } cases[] = {{WAVE_FORMAT_IMA_ADPCM, 22050},
                 {WAVE_FORMAT_GSM610, 8000},
                 {WAVE_FORMAT_ALAW, 8000},
                 {WAVE_FORMAT_MPEGLAYER3, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        WAVEFORMATEX pcm = pcmFormat(1, c.rate, 16);
        std::vector<BYTE> record(256);
        auto* coded = reinterpret_cast<WAVEFORMATEX*>(record.data());
        coded->wFormatTag = c.tag;
        ASSERT_EQ(acmFormatSuggest(nullptr, &pcm, coded, DWORD(record.size()),
                                   ACM_FORMATSUGGESTF_WFORMATTAG),
                  MMSYSERR_NOERROR);
        // Device 0 is the microphone without the mapper. Its refusal shows that the open through
        // WAVE_MAPPER below succeeds because of the codec.
        EXPECT_EQ(waveInOpen(nullptr, 0, coded, 0, 0, WAVE_FORMAT_QUERY), UINT(WAVERR_BADFORMAT))
            << "the microphone itself takes linear sound only";
        WaveEvents events;
        HWAVEIN device = nullptr;
        ASSERT_EQ(waveInOpen(&device, WAVE_MAPPER, coded, events.callbackAddress(),
                             events.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        // Buffers of about a tenth of a second, in whole blocks.
        const size_t block = std::max<size_t>(coded->nBlockAlign, 1);
        // Rounds a tenth of a second down to whole blocks, but to no less than one. At 1625 bytes
        // a second in blocks of 65, 162 / 65 gives 2 blocks, so 130 bytes; A-law at 8000 bytes a
        // second gets 800.
        const size_t bytes = std::max<size_t>(coded->nAvgBytesPerSec / 10 / block, 1) * block;
        auto buffers = makeBuffers(3, bytes);
        for (auto& b : buffers) {
            ASSERT_EQ(waveInPrepareHeader(device, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveInAddBuffer(device, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
        std::vector<BYTE> encoded;
        // The list of finished headers is fetched anew at each step; this index remembers how many
        // were already copied, so none is taken twice.
        size_t handled = 0;
        // 100 steps of 10 ms make one second of recording.
        for (int ms = 0; ms < 1000; ms += 10) {
            HostAdvanceClock(10);
            HostAudioUpdate();
            const auto done = events.headers(MM_WIM_DATA);
            for (; handled < done.size(); ++handled) {
                WAVEHDR* h = done[handled];
                if (block > 1) {
                    EXPECT_EQ(h->dwBytesRecorded % block, 0u);
                }
                // Copied before the buffer is queued again, because the device may then write over
                // it.
                encoded.insert(encoded.end(), h->lpData, h->lpData + h->dwBytesRecorded);
                ASSERT_EQ(waveInAddBuffer(device, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            }
        }
        // The reset gives back the buffers still queued, which has to come before they are
        // unprepared and the device is closed. What they hold is not added to encoded.
        EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
        for (auto& b : buffers) waveInUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
        EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);

        WAVEFORMATEX decodedFormat{};
        ASSERT_EQ(acmFormatSuggest(nullptr, coded, &decodedFormat, sizeof decodedFormat, 0),
                  MMSYSERR_NOERROR);
        HACMSTREAM decoder = nullptr;
        ASSERT_EQ(acmStreamOpen(&decoder, nullptr, coded, &decodedFormat, nullptr, 0, 0, 0),
                  MMSYSERR_NOERROR);
        const std::vector<BYTE> decoded = convertAll(decoder, encoded, 4096);
        acmStreamClose(decoder, 0);
        const double seconds = double(decoded.size()) / (2.0 * c.rate);
        // The bound is below a full second because the audio still in the queued buffers at the
        // reset is left out, and because of the codec's delay. Above one second there would be
        // more sound than the clock let pass.
        EXPECT_GT(seconds, 0.7) << "most of the second recorded reached the caller";
        EXPECT_LE(seconds, 1.0);
        EXPECT_NEAR(toneOf(decoded, 1, int(c.rate)), 440, 5);
    }
    // Clears the tone so that it does not carry over into later tests.
    HostSetMicrophoneTone(0, 0);
}

}  // namespace
