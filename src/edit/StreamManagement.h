// Adding, removing and choosing the streams of an edit-mode movie.
#pragma once

#include <host/vfw.h>
#include <krvid10n.h>

namespace kmm {

// The stream header of a new video stream of `rate` frames per second in `format`, with the
// quality of the compression options' factor.
AVISTREAMINFOA videoStreamHeader(const BITMAPINFOHEADER& format, int32_t rate,
                                 int32_t qualityFactor);

}  // namespace kmm
