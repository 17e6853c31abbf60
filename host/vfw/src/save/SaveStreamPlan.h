// What a save does with one stream: the source's header, format and samples, and the header and
// format the stream gets in the new file, with the converter when its sound changes format.
#pragma once

#include <host/avifile.h>
#include <host/avisave.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/PcmConverter.h"
#include "frames/FrameConformer.h"
#include "save/AudioCompressor.h"
#include "save/KeyFrameRepair.h"
#include "streams/ComRef.h"

namespace host::vfw {

struct SaveStreamPlan {
    PAVISTREAM source = nullptr;  // the caller's
    AVISTREAMINFOA info{};
    std::vector<uint8_t> format;
    int64_t start = 0;   // first sample
    int64_t length = 0;  // samples to save

    AVISTREAMINFOA outInfo{};
    std::vector<uint8_t> outFormat;
    std::unique_ptr<PcmConverter> converter;           // null: samples are copied as they are
    std::unique_ptr<AudioCompressor> audioCompressor;  // PCM compressed into another format
    int outBlock = 0;                                  // bytes per converted sample (or block)
    // Video: frames of other formats than the stream's first are brought into it.
    std::unique_ptr<FrameConformer> conformer;
    // Video compressed by another codec: `source` is then this stream, over the caller's.
    ComRef<IAVIStream> compressed;
    // Compressed video copied: the frames an edit cut off from their key frame.
    std::unique_ptr<KeyFrameRepair> repair;

    // Filled while saving.
    ComRef<IAVIStream> target;
    int64_t done = 0;     // source samples handled
    int64_t written = 0;  // samples in the target
};

// Reads the stream and decides from its options (null: copy). AVIERR_ codes as AVISaveV gives.
HRESULT planStream(PAVISTREAM source, const AVICOMPRESSOPTIONS* options, SaveStreamPlan& plan);

}  // namespace host::vfw
