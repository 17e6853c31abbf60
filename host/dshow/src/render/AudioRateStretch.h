// Sound played at a rate other than its own: the frames of each sample are resampled so that the
// sound lasts its span of stream time (a rate of 2 plays in half the time, an octave higher, as a
// tape played faster). Linear interpolation between neighbouring frames, carried across samples so
// that their joins are as smooth as their insides. One per stream; not thread-safe.
#pragma once

#include "render/AudioSamples.h"

#include <cstddef>
#include <vector>

class AudioRateStretch {
  public:
    // Forgets the sound so far (a flush, a discontinuity, a new format).
    void reset();
    // The `frames` frames at `in` played at `rate` (> 0) into `out`, replacing what it held;
    // returns the frame count written. A rate of 1 is never resampled: callers skip it.
    size_t stretch(const BYTE* in, size_t frames, double rate, const PcmLayout& layout,
                   std::vector<BYTE>& out);

  private:
    // The input position of the next output frame, counted from the next sample's first frame;
    // below 0 it lies between the last frame kept and that first frame.
    double position_ = 0.0;
    std::vector<double> last_;  // the previous sample's last frame, per channel; empty at a start
};
