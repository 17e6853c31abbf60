// Deciding, per stream, whether a save copies it or changes it, from its compression options.
#include "save/SaveStreamPlan.h"

#include <host/mmreg.h>
#include <host/vcm.h>

#include <cstring>

#include "codecs/CodecTable.h"
#include "frames/DibLayout.h"
#include "streams/CompressedStream.h"

namespace host::vfw {
namespace {

constexpr DWORD kDibHandler = mmioFOURCC('D', 'I', 'B', ' ');

bool valid(const AVICOMPRESSOPTIONS* o) {
    return o && (o->dwFlags & AVICOMPRESSF_VALID);
}

bool uncompressedVideo(const std::vector<uint8_t>& format) {
    if (format.size() < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    return dib::plausible(h) && dib::isDrawable(h);
}

// Compression by another codec than the stream's own: the samples come from a compressed
// stream over the caller's, in the format the codec makes.
HRESULT planCompression(const AVICOMPRESSOPTIONS& o, SaveStreamPlan& plan) {
    HRESULT hr = CompressedStream::make(plan.source, o, plan.compressed);
    if (FAILED(hr)) return hr;
    plan.source = plan.compressed.get();
    plan.conformer.reset();
    LONG size = 0;
    hr = plan.source->ReadFormat(0, nullptr, &size);
    if (FAILED(hr)) return hr;
    plan.outFormat.resize(static_cast<size_t>(size));
    hr = plan.source->ReadFormat(0, plan.outFormat.data(), &size);
    if (FAILED(hr)) return hr;
    AVISTREAMINFOA compressedInfo{};
    hr = AVIStreamInfoA(plan.source, &compressedInfo, sizeof compressedInfo);
    if (FAILED(hr)) return hr;
    plan.info.dwCaps = compressedInfo.dwCaps;
    plan.outInfo.fccHandler = compressedInfo.fccHandler;
    plan.outInfo.dwQuality = compressedInfo.dwQuality;
    plan.outInfo.dwSuggestedBufferSize = 0;
    return AVIERR_OK;
}

HRESULT planVideo(const AVICOMPRESSOPTIONS* o, SaveStreamPlan& plan) {
    if (plan.info.dwSampleSize == 0) plan.conformer = std::make_unique<FrameConformer>(plan.format);
    const DWORD asked = valid(o) ? o->fccHandler : 0;
    const bool uncompressed = uncompressedVideo(plan.format);
    if (asked == 0 || sameHandler(asked, plan.info.fccHandler) ||
        (sameHandler(asked, kDibHandler) && uncompressed)) {
        // Copied as it is, but for frames an edit cut off from their key frame.
        return KeyFrameRepair::make(plan.source, plan.info, plan.format, plan.repair);
    }
    return planCompression(*o, plan);
}

std::vector<uint8_t> waveFormatOf(const PcmLayout& l) {
    WAVEFORMATEX w{};
    w.wFormatTag = l.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    w.nChannels = static_cast<WORD>(l.channels);
    w.nSamplesPerSec = static_cast<DWORD>(l.rate);
    w.nBlockAlign = static_cast<WORD>(l.blockAlign());
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    w.wBitsPerSample = static_cast<WORD>(l.bits);
    std::vector<uint8_t> bytes(sizeof w);
    std::memcpy(bytes.data(), &w, sizeof w);
    return bytes;
}

HRESULT planAudio(const AVICOMPRESSOPTIONS* o, SaveStreamPlan& plan) {
    if (!valid(o) || o->lpFormat == nullptr || o->cbFormat == 0) return AVIERR_OK;
    const auto* wanted = static_cast<const uint8_t*>(o->lpFormat);
    if (o->cbFormat == plan.format.size() &&
        std::memcmp(wanted, plan.format.data(), plan.format.size()) == 0)
        return AVIERR_OK;
    PcmLayout out, in;
    switch (pcmLayoutOf(wanted, o->cbFormat, out)) {
        case PcmCheck::malformed:
            return AVIERR_BADFORMAT;
        case PcmCheck::notPcm:
            return AVIERR_NOCOMPRESSOR;  // no audio compressor is installed
        case PcmCheck::ok:
            break;
    }
    switch (pcmLayoutOf(plan.format.data(), plan.format.size(), in)) {
        case PcmCheck::malformed:
            return AVIERR_BADFORMAT;
        case PcmCheck::notPcm:
            return AVIERR_UNSUPPORTED;  // compressed sound would need decompressing first
        case PcmCheck::ok:
            break;
    }
    if (in.channels == out.channels && in.rate == out.rate && in.bits == out.bits &&
        in.isFloat == out.isFloat)
        return AVIERR_OK;
    if (plan.info.dwSampleSize != static_cast<DWORD>(in.blockAlign())) return AVIERR_UNSUPPORTED;
    plan.converter = PcmConverter::create(in, out);
    if (!plan.converter) return AVIERR_UNSUPPORTED;
    plan.outBlock = out.blockAlign();
    plan.outFormat = waveFormatOf(out);
    plan.outInfo.dwScale = 1;
    plan.outInfo.dwRate = static_cast<DWORD>(out.rate);
    plan.outInfo.dwSampleSize = static_cast<DWORD>(out.blockAlign());
    plan.outInfo.dwSuggestedBufferSize = 0;
    // The same start time at the new rate.
    plan.outInfo.dwStart =
        static_cast<DWORD>(plan.info.dwRate ? static_cast<uint64_t>(plan.start) *
                                                  plan.info.dwScale * out.rate / plan.info.dwRate
                                            : 0);
    return AVIERR_OK;
}

}  // namespace

HRESULT planStream(PAVISTREAM source, const AVICOMPRESSOPTIONS* options, SaveStreamPlan& plan) {
    plan.source = source;
    HRESULT hr = AVIStreamInfoA(source, &plan.info, sizeof plan.info);
    if (FAILED(hr)) return hr;
    plan.start = plan.info.dwStart;
    plan.length = plan.info.dwLength;
    LONG size = 0;
    hr = AVIStreamReadFormat(source, static_cast<LONG>(plan.start), nullptr, &size);
    if (FAILED(hr)) return hr;
    if (size <= 0) return AVIERR_BADFORMAT;
    plan.format.resize(static_cast<size_t>(size));
    hr = AVIStreamReadFormat(source, static_cast<LONG>(plan.start), plan.format.data(), &size);
    if (FAILED(hr)) return hr;
    plan.format.resize(static_cast<size_t>(size));

    plan.outInfo = plan.info;
    plan.outInfo.dwLength = 0;
    plan.outInfo.dwCaps = 0;
    plan.outInfo.dwEditCount = 0;
    plan.outInfo.dwFormatChangeCount = 0;
    plan.outInfo.dwFlags &= ~static_cast<DWORD>(AVISTREAMINFO_FORMATCHANGES);
    plan.outFormat = plan.format;
    if (plan.info.fccType == streamtypeVIDEO) return planVideo(options, plan);
    if (plan.info.fccType == streamtypeAUDIO) return planAudio(options, plan);
    return AVIERR_OK;
}

}  // namespace host::vfw
