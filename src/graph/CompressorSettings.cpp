// Compression options on the compressors' output pins.
#include "graph/CompressorSettings.h"

#include <dshowbase/MediaTypes.h>
#include <host/amvideo.h>
#include <krkrn10n.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "edit/CompressionOptions.h"
#include "frame/GraphRef.h"

namespace kmm {
namespace {

// Lets a unique_ptr free a fetched media type on every way out of the functions below.
struct MediaTypeFree {
    void operator()(AM_MEDIA_TYPE* type) const { destroyMediaType(type); }
};
using OwnedMediaType = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeFree>;

// The size is tested against WAVEFORMAT, which ends before wBitsPerSample, so a block accepted
// here may be too short for that field and for cbSize. Callers may read only the fields up to
// nBlockAlign. Null when the type carries no format block or a shorter one.
const WAVEFORMATEX* waveFormatOf(const AM_MEDIA_TYPE* type) {
    if (!type->pbFormat || type->cbFormat < sizeof(WAVEFORMAT)) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
}

}  // namespace

void SelectAudioCaps(const WAVEFORMATEX& pcmFormat, IAMStreamConfig* streamConfig) {
    int count = 0, size = 0;
    if (FAILED(streamConfig->GetNumberOfCapabilities(&count, &size))) return;
    // The capability record is the audio one whatever size the pin states; a larger stated size
    // gets room for it.
    std::vector<BYTE> caps(std::max<size_t>(sizeof(AUDIO_STREAM_CONFIG_CAPS),
                                            size > 0 ? static_cast<size_t>(size) : 0));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* fetched = nullptr;
        // A capability that cannot be fetched is skipped, and the search goes on with the next.
        if (FAILED(streamConfig->GetStreamCaps(i, &fetched, caps.data())) || !fetched) continue;
        OwnedMediaType type(fetched);
        const WAVEFORMATEX* offered = waveFormatOf(type.get());
        // Block align stands in for the sample size, which the offered block may lack: 16-bit
        // stereo PCM has 2 * 2 = 4 bytes, 8-bit stereo only 2. The format tag is not compared.
        if (offered && offered->nChannels == pcmFormat.nChannels &&
            offered->nSamplesPerSec == pcmFormat.nSamplesPerSec &&
            offered->nBlockAlign == pcmFormat.nBlockAlign) {
            streamConfig->SetFormat(type.get());
            return;
        }
    }
}

// Works on the pin's own current format, so all fields but the changed one keep their values. The
// major type decides which option counts; a type that is neither video nor audio is left alone.
void ApplyStreamFormat(const CompressionOptions& options, IAMStreamConfig* streamConfig) {
    AM_MEDIA_TYPE* current = nullptr;
    if (FAILED(streamConfig->GetFormat(&current)) || !current) return;
    OwnedMediaType type(current);
    if (IsEqualGUID(type->majortype, MEDIATYPE_Video)) {
        if (options.dataRate == -1) return;
        // The bit rate is written in place, so the block must hold a whole VIDEOINFOHEADER.
        if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return;
        reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->dwBitRate = kChosenVideoBitRate;
        streamConfig->SetFormat(type.get());
    } else if (IsEqualGUID(type->majortype, MEDIATYPE_Audio)) {
        if (options.audioFormat == -1) return;
        // The format belongs to this function and is freed below, after SelectAudioCaps has
        // compared against it. A code that yields no format changes nothing.
        WAVEFORMATEX* pcm = pcmFormatFromCode(options.audioFormat);
        if (!pcm) return;
        SelectAudioCaps(*pcm, streamConfig);
        KrMemFree(pcm);
    }
}

// The compressor's defaults are fetched first, because -1 in either option selects them. They
// start at zero, so they are defined even when GetInfo writes nothing.
void ApplyVideoCompression(const CompressionOptions& options, IAMVideoCompression* compression) {
    int versionSize = 0, descriptionSize = 0;
    LONG defaultKeyFrameRate = 0, defaultPFrames = 0, capabilities = 0;
    double defaultQuality = 0.0;
    compression->GetInfo(nullptr, &versionSize, nullptr, &descriptionSize, &defaultKeyFrameRate,
                         &defaultPFrames, &defaultQuality, &capabilities);
    // The factor is turned into a percentage and scaled to a fraction: 75 from QualityFromFactor
    // becomes 0.75.
    compression->put_Quality(options.quality == -1 ? defaultQuality
                                                   : QualityFromFactor(options.quality) * 0.01);
    compression->put_KeyFrameRate(options.keyFrameRate == -1 ? defaultKeyFrameRate
                                                             : options.keyFrameRate);
}

// The two interfaces are asked for separately, so a pin with just one of them still gets the
// settings that one carries. Each reference is held for its own if statement only.
void applyPinSettings(IPin* pin, const CompressionOptions& options) {
    if (ComRef<IAMStreamConfig> config = queryAs<IAMStreamConfig>(pin, IID_IAMStreamConfig))
        ApplyStreamFormat(options, config.get());
    if (ComRef<IAMVideoCompression> vc = queryAs<IAMVideoCompression>(pin, IID_IAMVideoCompression))
        ApplyVideoCompression(options, vc.get());
}

}  // namespace kmm
