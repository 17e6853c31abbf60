// Stream times of media times at a playback rate that may change while a stream is read: the
// times so far are kept and only what follows the change moves at the new rate.
#pragma once

#include <host/strmif.h>

#include <cmath>

struct RateTiming {
    REFERENCE_TIME anchorMedia = 0;  // the media time that is stream time anchorStream
    REFERENCE_TIME anchorStream = 0;
    double rate = 1.0;

    REFERENCE_TIME streamTime(REFERENCE_TIME media) const {
        const double offset = static_cast<double>(media - anchorMedia) / rate;
        return anchorStream + static_cast<REFERENCE_TIME>(std::floor(offset));
    }
    // The rate from media time `media` on; false when it is the rate already.
    bool change(double to, REFERENCE_TIME media) {
        if (to == rate) return false;
        anchorStream = streamTime(media);
        anchorMedia = media;
        rate = to;
        return true;
    }
};
