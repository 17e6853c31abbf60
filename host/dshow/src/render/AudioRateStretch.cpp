/*
 * Resamples each block by walking a fractional input position in steps of the rate and
 * interpolating between the two frames around it. The position and the block's last frame are kept
 * for the next call, so a step that falls between two blocks can still be interpolated. The kept
 * frame has one value per channel, so a change of layout needs a reset first.
 */
#include "render/AudioRateStretch.h"

#include <algorithm>

void AudioRateStretch::reset() {
    position_ = 0.0;
    last_.clear();
}

size_t AudioRateStretch::stretch(const BYTE* in, size_t frames, double rate,
                                 const PcmLayout& layout, std::vector<BYTE>& out) {
    out.clear();
    if (frames == 0 || !(rate > 0.0)) return 0;
    const size_t bytes = layout.bitsPerSample / 8;
    const WORD channels = layout.channels;
    auto at = [&](size_t frame, WORD c) {
        return readPcmSample(in + frame * layout.blockAlign + c * bytes, layout);
    };
    // Without a frame before this sample, it starts at its own first frame.
    if (last_.empty() && position_ < 0.0) position_ = 0.0;
    const double end = static_cast<double>(frames - 1);
    // Room for at least what the loop makes: 100 frames at rate 2 from position 0 give 49 + 2 = 51
    // places for 50 frames.
    const size_t most = static_cast<size_t>(std::max(0.0, (end - position_) / rate)) + 2;
    out.resize(most * layout.blockAlign);
    size_t made = 0;
    double x = position_;
    while (x <= end && made < most) {
        BYTE* frame = out.data() + made * layout.blockAlign;
        for (WORD c = 0; c < channels; ++c) {
            double v;
            if (x < 0.0) {
                // Between the previous sample's last frame (at -1) and this one's first.
                v = last_[c] + (at(0, c) - last_[c]) * (x + 1.0);
            } else {
                const auto i = static_cast<size_t>(x);
                const double f = x - static_cast<double>(i);
                v = i + 1 < frames ? at(i, c) + (at(i + 1, c) - at(i, c)) * f : at(i, c);
            }
            writePcmSample(frame + c * bytes, layout, v);
        }
        ++made;
        // Multiplied from the start rather than added up, so rounding errors do not accumulate.
        x = position_ + static_cast<double>(made) * rate;
    }
    // Four frames at rate 0.75 stop at x = 3.75, so the next block starts at -0.25; at rate 1.5
    // they stop at 4.5, and it starts at 0.5.
    position_ = x - static_cast<double>(frames);
    last_.resize(channels);
    for (WORD c = 0; c < channels; ++c) last_[c] = at(frames - 1, c);
    out.resize(made * layout.blockAlign);
    return made;
}
