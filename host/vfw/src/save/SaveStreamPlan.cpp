// Deciding, per stream, whether a save copies it or changes it, from its compression options.
#include "save/SaveStreamPlan.h"

#include <host/mmreg.h>
#include <host/vcm.h>

#include <algorithm>
#include <cstring>

#include "codecs/CodecTable.h"
#include "frames/DibLayout.h"
#include "streams/CompressedStream.h"

namespace host::vfw {
namespace {

// A request for this handler is met by a plain copy when the source is already uncompressed,
// whatever handler its header names; see planVideo.
constexpr DWORD kDibHandler = mmioFOURCC('D', 'I', 'B', ' ');

// Options without AVICOMPRESSF_VALID count the same as no options at all, so the stream is copied.
bool valid(const AVICOMPRESSOPTIONS* o) {
    return o && (o->dwFlags & AVICOMPRESSF_VALID);
}

// Formats too short to hold a BITMAPINFOHEADER answer false before the header is copied out of the
// byte vector.
bool uncompressedVideo(const std::vector<uint8_t>& format) {
    if (format.size() < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    return dib::plausible(h) && dib::isDrawable(h);
}

// Compression by another codec than the stream's own: the samples come from a compressed
// stream over the caller's, in the format the codec makes.
HRESULT planCompression(const AVICOMPRESSOPTIONS& o, SaveStreamPlan& plan) {
    // make reads the caller's stream, so it must run while plan.source still points there. If it
    // fails, the source stays as it was.
    HRESULT hr = CompressedStream::make(plan.source, o, plan.compressed);
    if (FAILED(hr)) return hr;
    // plan.source is a plain pointer; the reference held in plan.compressed keeps this stream
    // alive for as long as the plan is used.
    plan.source = plan.compressed.get();
    // The conformer was built for the caller's format. Frames now arrive in the codec's format, so
    // it must not touch them.
    plan.conformer.reset();
    LONG size = 0;
    // The first call, with a null buffer, only fetches the size; the second fills a vector of that
    // size.
    hr = plan.source->ReadFormat(0, nullptr, &size);
    if (FAILED(hr)) return hr;
    plan.outFormat.resize(static_cast<size_t>(size));
    hr = plan.source->ReadFormat(0, plan.outFormat.data(), &size);
    if (FAILED(hr)) return hr;
    AVISTREAMINFOA compressedInfo{};
    hr = AVIStreamInfoA(plan.source, &compressedInfo, sizeof compressedInfo);
    if (FAILED(hr)) return hr;
    // Apart from these capabilities, plan.info keeps describing the caller's stream.
    // CompressedStream offers reading only.
    plan.info.dwCaps = compressedInfo.dwCaps;
    plan.outInfo.fccHandler = compressedInfo.fccHandler;
    plan.outInfo.dwQuality = compressedInfo.dwQuality;
    plan.outInfo.dwSuggestedBufferSize = 0;
    return AVIERR_OK;
}

// Chooses between copying with key frame repair and compressing anew. A repair is made only on the
// copy path; compression starts again from decoded pictures.
HRESULT planVideo(const AVICOMPRESSOPTIONS* o, SaveStreamPlan& plan) {
    // A sample size of zero means each frame is a sample with its own size. The conformer is made
    // before the choice because the copy path keeps it; planCompression drops it.
    if (plan.info.dwSampleSize == 0) plan.conformer = std::make_unique<FrameConformer>(plan.format);
    // asked is nonzero only when the options are valid, which is what lets planCompression take *o
    // below without a null check.
    const DWORD asked = valid(o) ? o->fccHandler : 0;
    const bool uncompressed = uncompressedVideo(plan.format);
    if (asked == 0 || sameHandler(asked, plan.info.fccHandler) ||
        (sameHandler(asked, kDibHandler) && uncompressed)) {
        // Copied as it is, but for frames an edit cut off from their key frame.
        return KeyFrameRepair::make(plan.source, plan.info, plan.format, plan.repair);
    }
    return planCompression(*o, plan);
}

// Byte form of a PCM layout, with cbSize left at zero. For example, a block align of 4 at 44100
// samples a second gives 176400 bytes a second.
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

// The same start time in a stream of another rate.
DWORD startAt(const SaveStreamPlan& plan, uint64_t rate, uint64_t scale) {
    // Both are factors of the divisor below, so a zero in either gives a start of 0. Otherwise the
    // products are made in 64 bits and the result rounds down: start 4410 at rate 44100, scale 1,
    // becomes 4410 * 22050 / 44100 = 2205 at rate 22050.
    if (!plan.info.dwRate || !scale) return 0;
    return static_cast<DWORD>(static_cast<uint64_t>(plan.start) * plan.info.dwScale * rate /
                              (uint64_t{plan.info.dwRate} * scale));
}

// PCM into a compressed format through the audio codec manager. The stream then counts blocks
// of the new format: dwScale a block, dwRate the format's bytes per second.
HRESULT planAudioCompression(const uint8_t* wanted, DWORD size, SaveStreamPlan& plan) {
    PcmLayout in;
    if (pcmLayoutOf(plan.format.data(), plan.format.size(), in) != PcmCheck::ok)
        return AVIERR_UNSUPPORTED;  // compressed sound into another compressed format
    // Positions and lengths count stream samples, so a sample has to be exactly one PCM block for
    // the compressor's counts to fit.
    if (plan.info.dwSampleSize != static_cast<DWORD>(in.blockAlign())) return AVIERR_UNSUPPORTED;
    WAVEFORMATEX w{};
    // The wanted format may be shorter than WAVEFORMATEX. Fields it doesn't reach stay zero, and
    // the next check refuses the two that matter here.
    std::memcpy(&w, wanted, std::min<size_t>(size, sizeof w));
    if (w.nBlockAlign == 0 || w.nAvgBytesPerSec == 0) return AVIERR_BADFORMAT;
    std::vector<uint8_t> target(wanted, wanted + size);
    HRESULT hr = AudioCompressor::open(plan.format, target, in.blockAlign(), plan.audioCompressor);
    if (FAILED(hr)) return hr;
    // The output side of the plan changes only once the compressor is open; until then it still
    // describes a copy.
    plan.outFormat = std::move(target);
    plan.outBlock = w.nBlockAlign;
    // Scale over rate is the length of a block: 1024 bytes at 16000 bytes a second last 0.064
    // seconds.
    plan.outInfo.dwScale = w.nBlockAlign;
    plan.outInfo.dwRate = w.nAvgBytesPerSec;
    plan.outInfo.dwSampleSize = w.nBlockAlign;
    plan.outInfo.dwSuggestedBufferSize = 0;
    plan.outInfo.dwStart = startAt(plan, w.nAvgBytesPerSec, w.nBlockAlign);
    return AVIERR_OK;
}

// Leaves the plan as a copy when no format is asked for or nothing would change. Otherwise it sets
// up one of two ways: audioCompressor for a wanted format that isn't PCM, converter between two
// PCM layouts.
HRESULT planAudio(const AVICOMPRESSOPTIONS* o, SaveStreamPlan& plan) {
    if (!valid(o) || o->lpFormat == nullptr || o->cbFormat == 0) return AVIERR_OK;
    const auto* wanted = static_cast<const uint8_t*>(o->lpFormat);
    // This comparison has to come before the PCM checks: a compressed source asked for its own
    // format is copied here, while further down it would be refused.
    if (o->cbFormat == plan.format.size() &&
        std::memcmp(wanted, plan.format.data(), plan.format.size()) == 0)
        return AVIERR_OK;
    PcmLayout out, in;
    switch (pcmLayoutOf(wanted, o->cbFormat, out)) {
        case PcmCheck::malformed:
            return AVIERR_BADFORMAT;
        case PcmCheck::notPcm:
            return planAudioCompression(wanted, o->cbFormat, plan);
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
    // The bytes can differ while the sound layout is the same. Such a stream is copied and keeps
    // the source's own format bytes.
    if (in.channels == out.channels && in.rate == out.rate && in.bits == out.bits &&
        in.isFloat == out.isFloat)
        return AVIERR_OK;
    if (plan.info.dwSampleSize != static_cast<DWORD>(in.blockAlign())) return AVIERR_UNSUPPORTED;
    plan.converter = PcmConverter::create(in, out);
    if (!plan.converter) return AVIERR_UNSUPPORTED;
    plan.outBlock = out.blockAlign();
    plan.outFormat = waveFormatOf(out);
    // For PCM a sample is one block, so the rate is simply samples per second with a scale of 1.
    plan.outInfo.dwScale = 1;
    plan.outInfo.dwRate = static_cast<DWORD>(out.rate);
    plan.outInfo.dwSampleSize = static_cast<DWORD>(out.blockAlign());
    plan.outInfo.dwSuggestedBufferSize = 0;
    plan.outInfo.dwStart = startAt(plan, static_cast<uint64_t>(out.rate), 1);
    return AVIERR_OK;
}

}  // namespace

// Fills the plan as a plain copy first; planVideo and planAudio then change only what their choice
// requires. Streams of other types stay copies whatever the options say. No reference is taken on
// source, so the caller has to keep it alive while the plan is in use.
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
    // The second call may report a different size than the first, so the vector is cut to what it
    // reported.
    plan.format.resize(static_cast<size_t>(size));

    plan.outInfo = plan.info;
    // createTarget makes the new stream from this header before any sample is written, and sets a
    // single format, so length, edit count and format changes are cleared.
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
