// kmm wave: a picture of the active audio stream: each channel's waveform with its loudness
// inside it, the peak level in decibels over time, and a time scale.
#include <host/avifile.h>
#include <host/mmreg.h>
#include <host/vfw.h>
#include <krvid10n.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "Jobs.h"
#include "Picture.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

// The picture stacks one lane per channel, then the level strip, then the time scale, with a gap
// between neighbours. With two channels the lanes start at rows 0 and 104, the level strip at 208
// and the scale at 252.
constexpr int pictureWidth = 800;
constexpr int laneHeight = 100;
constexpr int levelHeight = 40;
constexpr int scaleHeight = Picture::textHeight + 6;
constexpr int gap = 4;
constexpr double levelFloorDb = -60.0;
constexpr uint32_t background = 0xFFFFFF, axisColour = 0xC8C8C8, waveColour = 0x1F4E9A,
                   loudnessColour = 0x7FB2F0, levelColour = 0x2E8B3C, textColour = 0x303030;

// The sample encodings drawn: integer PCM of 8 to 32 bits and 32-bit float.
struct SampleLayout {
    bool isFloat = false;
    int bytes = 0;  // per sample of one channel
    int channels = 0;
    int blockAlign = 0;
    unsigned rate = 0;
};

// Empty when the format is drawn; otherwise why not.
std::string layoutOf(const std::vector<uint8_t>& format, SampleLayout& layout) {
    // The shorter PCMWAVEFORMAT is accepted too. The zeroed WAVEFORMATEX and the bounded copy
    // leave the fields it lacks at zero.
    if (format.size() < sizeof(PCMWAVEFORMAT)) return "its audio format is missing";
    WAVEFORMATEX wave{};
    std::memcpy(&wave, format.data(), std::min(format.size(), sizeof wave));
    unsigned tag = wave.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, format.data(), sizeof extensible);
        // An extensible format carries the ordinary format tag in the first field of its subformat
        // GUID, so the checks below treat both forms alike.
        tag = extensible.SubFormat.Data1;
    }
    // The layout is filled in before it is checked, so callers may use it only when the returned
    // string is empty.
    layout.isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    layout.bytes = wave.wBitsPerSample / 8;
    layout.channels = wave.nChannels;
    layout.blockAlign = wave.nBlockAlign;
    layout.rate = wave.nSamplesPerSec;
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT)
        return "its audio is compressed (format tag " + std::to_string(wave.wFormatTag) +
               "); only PCM and float sound is drawn";
    if (layout.isFloat ? layout.bytes != 4 : (layout.bytes < 1 || layout.bytes > 4))
        return "its audio has " + std::to_string(wave.wBitsPerSample) +
               "-bit samples, which are not drawn";
    // Later code depends on these limits: the rate and block size are divisors, and a block that
    // holds a sample for every channel keeps sampleAt inside the block.
    if (layout.channels < 1 || layout.channels > 8 || layout.rate == 0 ||
        layout.blockAlign < layout.bytes * layout.channels)
        return "its audio format is damaged";
    return "";
}

// One sample as -1 .. 1.
double sampleAt(const uint8_t* p, const SampleLayout& layout) {
    if (layout.isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        // NaN and infinity count as silence, since one such value would spoil the column's sum of
        // squares. Finite values beyond full scale are clamped so they stay inside the lane.
        return std::isfinite(f) ? std::clamp<double>(f, -1.0, 1.0) : 0.0;
    }
    if (layout.bytes == 1) return (p[0] - 128) / 128.0;  // 8-bit PCM is unsigned
    uint32_t bits = 0;  // the sample in the top bits, so its sign is the word's sign
    // Assembles little-endian bytes at the top of the word. For 24-bit sound the shifts are 8, 16
    // and 24, so bytes 00 00 80 become 0x80000000, which the division turns into -1.0.
    for (int i = 0; i < layout.bytes; ++i)
        bits |= uint32_t{p[i]} << (8 * i + 32 - 8 * layout.bytes);
    return static_cast<int32_t>(bits) / 2147483648.0;
}

// Running totals for one channel in one pixel column. Because low and high start at 0, the drawn
// bar always touches the centre row, even where every sample has the same sign.
struct Column {
    double low = 0, high = 0, squares = 0;
    long count = 0;
};

}  // namespace

// Works in two passes: it reads the stream in chunks into per-column totals, then draws from those
// totals alone, so memory does not grow with the length of the sound. Returns 0 on success and 1
// on any failure, after a message here or a failed openEditMovie.
int writeWaveform(const char* path, const char* out) {
    MovieHandle handle;
    if (!openEditMovie(path, handle)) return 1;
    if (handle.activeAudioStream < 0 || handle.activeAudioStream >= handle.streamCount ||
        !handle.streams) {
        std::fprintf(stderr, "kmm: cannot draw the sound of %s: it has no audio stream\n", path);
        K_MMFree(&handle);
        return 1;
    }
    // The stream is borrowed from the handle, so it is used only before K_MMFree and is not
    // released separately. Every exit after a successful open frees the handle once.
    auto* stream = static_cast<PAVISTREAM>(handle.streams[handle.activeAudioStream]);
    LONG formatSize = 0;
    // With no buffer, the first call only reports the format's size; the second fills a vector of
    // that size. If the size stays 0, the empty vector makes layoutOf report a missing format.
    AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &formatSize);
    std::vector<uint8_t> format(formatSize > 0 ? static_cast<size_t>(formatSize) : 0);
    if (!format.empty())
        AVIStreamReadFormat(stream, AVIStreamStart(stream), format.data(), &formatSize);
    SampleLayout layout;
    std::string problem = layoutOf(format, layout);
    const LONG start = AVIStreamStart(stream), length = AVIStreamLength(stream);
    if (problem.empty() && length <= 0) problem = "its audio stream is empty";
    if (!problem.empty()) {
        std::fprintf(stderr, "kmm: cannot draw the sound of %s: %s\n", path, problem.c_str());
        K_MMFree(&handle);
        return 1;
    }

    // Each column of the picture sums the samples of its share of the stream.
    std::vector<std::vector<Column>> columns(layout.channels, std::vector<Column>(pictureWidth));
    const LONG chunk = 32768;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk) * layout.blockAlign);
    // Positions count from 0 here, and the stream's own start is added only when reading. A read
    // may return fewer samples than asked for, so the loop advances by what arrived.
    for (LONG at = 0; at < length;) {
        LONG want = std::min(chunk, length - at), bytes = 0, got = 0;
        HRESULT hr = AVIStreamRead(stream, start + at, want, buffer.data(),
                                   static_cast<LONG>(buffer.size()), &bytes, &got);
        if (FAILED(hr) || got <= 0) {
            std::fprintf(stderr, "kmm: cannot read the sound of %s at sample %ld: %s\n", path,
                         static_cast<long>(at), aviErrorSentence("AVIStreamRead", hr).c_str());
            K_MMFree(&handle);
            return 1;
        }
        // Trusts the smaller of the two counts, so only whole blocks actually placed in the buffer
        // are decoded.
        got = std::min<LONG>(got, bytes / layout.blockAlign);
        for (LONG i = 0; i < got; ++i) {
            // Maps a position to its column; since it is below length, the result is at most 799.
            // With 1600 samples, positions 0 and 1 share column 0. The product needs 64 bits: ten
            // million samples times 800 exceeds a 32-bit integer.
            const int x = static_cast<int>(static_cast<int64_t>(at + i) * pictureWidth / length);
            const uint8_t* block = buffer.data() + static_cast<size_t>(i) * layout.blockAlign;
            for (int c = 0; c < layout.channels; ++c) {
                double v = sampleAt(block + c * layout.bytes, layout);
                Column& column = columns[c][x];
                column.low = std::min(column.low, v);
                column.high = std::max(column.high, v);
                column.squares += v * v;
                ++column.count;
            }
        }
        // Advancing by at least one sample guarantees the loop ends even when a read delivered
        // less than one whole block.
        at += std::max<LONG>(got, 1);
    }
    K_MMFree(&handle);

    const int lanesHeight = layout.channels * (laneHeight + gap);
    Picture picture(pictureWidth, lanesHeight + levelHeight + gap + scaleHeight, background);
    const int levelTop = lanesHeight;
    std::vector<std::string> lines;
    for (int c = 0; c < layout.channels; ++c) {
        const int top = c * (laneHeight + gap);
        const int middle = top + laneHeight / 2;
        // One row less than half the lane keeps full scale inside it: with the centre at row 50,
        // +1.0 lands on row 1 and -1.0 on row 99.
        const double half = laneHeight / 2 - 1;
        picture.fill(0, middle, pictureWidth, 1, axisColour);
        for (int x = 0; x < pictureWidth; ++x) {
            const Column& column = columns[c][x];
            // A stream shorter than the picture is wide leaves some columns without samples. With
            // 400 samples every odd column is empty, and skipping it also avoids dividing by zero.
            if (column.count == 0) continue;
            const double rms = std::sqrt(column.squares / column.count);
            const int high = middle - static_cast<int>(std::lround(column.high * half));
            const int low = middle - static_cast<int>(std::lround(column.low * half));
            picture.fill(x, high, 1, low - high + 1, waveColour);
            const int loud = static_cast<int>(std::lround(rms * half));
            // Drawn after the waveform so that it shows on top, mirrored about the centre row. An
            // RMS of 0.5 rounds to 25 rows each way, 51 in all; one that rounds to 0 leaves the
            // waveform visible.
            if (loud > 0) picture.fill(x, middle - loud, 1, 2 * loud + 1, loudnessColour);
        }
        if (layout.channels == 2) picture.text(2, top + 2, c == 0 ? "L" : "R", textColour);
        lines.push_back("  channel " + std::to_string(c) + ": rows " + std::to_string(top) +
                        " to " + std::to_string(top + laneHeight - 1) + ", centre row " +
                        std::to_string(middle) + "\n");
    }
    // Peak level over all channels, from the floor (bottom) to full scale (top).
    for (int x = 0; x < pictureWidth; ++x) {
        double peak = 0;
        for (int c = 0; c < layout.channels; ++c)
            peak = std::max({peak, -columns[c][x].low, columns[c][x].high});
        // Silence has no logarithm and takes the floor value, giving no bar. A peak of 0.5 is
        // about -6 dB, which is 0.9 of the range and 36 of the 40 rows.
        const double db = peak > 0 ? 20 * std::log10(peak) : levelFloorDb;
        const int bar = static_cast<int>(
            std::lround(std::clamp(1.0 - db / levelFloorDb, 0.0, 1.0) * levelHeight));
        if (bar > 0) picture.fill(x, levelTop + levelHeight - bar, 1, bar, levelColour);
    }
    lines.push_back("  peak level (-60 to 0 dB): rows " + std::to_string(levelTop) + " to " +
                    std::to_string(levelTop + levelHeight - 1) + "\n");
    // Ticks at a round step (1, 2 or 5 times a power of ten) giving five to ten labels.
    const double seconds = static_cast<double>(length) / layout.rate;
    // Starts from the power of ten at or below a fifth of the duration, then tries 2, 5 and 10
    // times that until at most ten steps fit. For 30 seconds, 1 gives 30 steps and 2 gives 15, so
    // 5 is kept with 6.
    double step = std::pow(10.0, std::floor(std::log10(seconds / 5)));
    for (double factor : {2.0, 5.0, 10.0})
        if (seconds / step > 10)
            step = std::pow(10.0, std::floor(std::log10(seconds / 5))) * factor;
    const int scaleTop = levelTop + levelHeight + gap;
    // Multiplying by the tick number avoids the rounding error that repeated addition would build
    // up, and the strict comparison keeps every tick left of the right edge.
    for (int tick = 0; tick * step < seconds; ++tick) {
        const double t = tick * step;
        const int x = static_cast<int>(t / seconds * pictureWidth);
        picture.fill(x, scaleTop, 1, 3, textColour);
        char label[32];
        // Uses just enough decimals to tell the labels apart: a step of 0.05 needs two. The small
        // subtraction stops rounding error in the logarithm from adding a digit at exact powers of
        // ten.
        const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        std::snprintf(label, sizeof label, "%.*f s", decimals, t);
        // A label that would run past the right edge is left out, though its tick remains.
        if (x + Picture::textWidth(label) < pictureWidth)
            picture.text(x + 2, scaleTop + 4, label, textColour);
    }

    problem = picture.writePng(out);
    if (!problem.empty()) {
        std::fprintf(stderr, "kmm: cannot write %s: %s\n", out, problem.c_str());
        return 1;
    }
    std::printf("wrote %s: %d x %d pixels, %s over %.2f s (%s), %.6g samples a column\n", out,
                picture.width(), picture.height(),
                countOf(layout.channels, "channel", "channels").c_str(), seconds,
                countOf(length, "sample", "samples").c_str(),
                static_cast<double>(length) / pictureWidth);
    // The row positions were collected while drawing so that they print below the summary, and
    // only once the picture has been written.
    for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
    return 0;
}

}  // namespace kmm_tool

namespace {
// The count includes the command name in argv[0], so two operands make three.
int runWave(int argc, char** argv) {
    if (argc != 3) return kmm_tool::usageError(argv[0]);
    return kmm_tool::writeWaveform(argv[1], argv[2]);
}
}  // namespace
KMM_COMMAND(wave, 44, "wave FILE OUT.png",
            "a picture of the active audio stream: waveform, loudness\n"
            "and peak level over time",
            runWave)
