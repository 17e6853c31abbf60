// Hands decoded PCM to an output pin in samples as large as its buffers take, each stamped with
// the time of its first sound: counted in samples from the last time given, so that rounding does
// not add up, and started again at a new time that differs by more than a millisecond (a gap or
// a seek). Used on the owning filter's streaming thread only.
#pragma once

#include "base/OutputPin.h"

#include <cstdint>

namespace host::codec {

class PcmDelivery {
  public:
    void setFormat(int rate, int blockAlign) {
        rate_ = rate;
        block_ = blockAlign;
    }
    // Forgets the times; the next sample out is a discontinuity.
    void reset();
    // The time of the next sound handed out.
    void timeAt(REFERENCE_TIME time);
    HRESULT deliver(OutputPin& pin, const uint8_t* bytes, size_t length, bool preroll);

  private:
    int rate_ = 0;
    int block_ = 0;
    bool timed_ = false;
    REFERENCE_TIME base_ = 0;
    int64_t samplesSinceBase_ = 0;
    bool discontinuity_ = true;
};

}  // namespace host::codec
