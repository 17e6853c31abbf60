/*
 * Turns blocks of sound into another wave format through one codec manager stream, or through two
 * with PCM in between. Opening tries the direct stream first and falls back to the PCM the manager
 * suggests for the target. Converting and flushing both push bytes through the same stage loop,
 * and what the first stage gives is handed on to the second within the same call. Input a stage
 * has not taken waits for the next call, so blocks must come in stream order and the flush last.
 */
#include "save/AudioCompressor.h"

#include <host/mmreg.h>

#include <cstring>

namespace host::vfw {
namespace {

constexpr size_t kOutputPiece = 64 << 10;

LPWAVEFORMATEX waveFormat(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<LPWAVEFORMATEX>(bytes.data());
}

}  // namespace

HRESULT AudioCompressor::open(const std::vector<uint8_t>& source,
                              const std::vector<uint8_t>& target, int sourceBlock,
                              std::unique_ptr<AudioCompressor>& out) {
    out.reset();
    if (source.size() < sizeof(WAVEFORMAT) || target.size() < sizeof(WAVEFORMAT))
        return AVIERR_BADFORMAT;
    // The records are padded to a whole WAVEFORMATEX for drivers that read cbSize.
    std::vector<uint8_t> src = source, dst = target;
    if (src.size() < sizeof(WAVEFORMATEX)) src.resize(sizeof(WAVEFORMATEX), 0);
    if (dst.size() < sizeof(WAVEFORMATEX)) dst.resize(sizeof(WAVEFORMATEX), 0);
    std::unique_ptr<AudioCompressor> c(new AudioCompressor);
    c->sourceBlock_ = sourceBlock > 0 ? sourceBlock : 1;
    HACMSTREAM direct = nullptr;
    // The wave formats passed here are local copies, needed only for the call; the stream handle
    // is what the object keeps.
    if (acmStreamOpen(&direct, nullptr, waveFormat(src), waveFormat(dst), nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) == MMSYSERR_NOERROR) {
        c->stages_.push_back(direct);
        out = std::move(c);
        return AVIERR_OK;
    }
    // The PCM the codec takes, made from the source first.
    WAVEFORMATEX pcm{};
    if (acmFormatSuggest(nullptr, waveFormat(dst), &pcm, sizeof pcm, 0) != MMSYSERR_NOERROR ||
        pcm.wFormatTag != WAVE_FORMAT_PCM)
        return AVIERR_NOCOMPRESSOR;
    HACMSTREAM first = nullptr, second = nullptr;
    if (acmStreamOpen(&first, nullptr, waveFormat(src), &pcm, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return AVIERR_NOCOMPRESSOR;
    // Stored before the second stream is opened, so that if that fails the destructor of c closes
    // this one.
    c->stages_.push_back(first);
    if (acmStreamOpen(&second, nullptr, &pcm, waveFormat(dst), nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return AVIERR_NOCOMPRESSOR;
    c->stages_.push_back(second);
    out = std::move(c);
    return AVIERR_OK;
}

AudioCompressor::~AudioCompressor() {
    for (HACMSTREAM s : stages_) acmStreamClose(s, 0);
}

// One stage over all of `bytes`: output that does not fit a piece waits in the stream for the
// next call, and input short of a whole block is kept here until more comes (or the end).
bool AudioCompressor::run(size_t stage, const uint8_t* in, size_t bytes, bool end,
                          std::vector<uint8_t>& out) {
    static uint8_t none = 0;
    std::vector<uint8_t>& input = pending_[stage];
    if (bytes) input.insert(input.end(), in, in + bytes);
    scratch_.resize(kOutputPiece);
    size_t at = 0;
    for (;;) {
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        // With no input left, as in a flush, the header still gets a valid address, with length 0.
        h.pbSrc = input.size() > at ? input.data() + at : &none;
        h.cbSrcLength = static_cast<DWORD>(input.size() - at);
        h.pbDst = scratch_.data();
        h.cbDstLength = static_cast<DWORD>(scratch_.size());
        if (acmStreamPrepareHeader(stages_[stage], &h, 0) != MMSYSERR_NOERROR) return false;
        const MMRESULT r = acmStreamConvert(stages_[stage], &h, end ? ACM_STREAMCONVERTF_END : 0);
        acmStreamUnprepareHeader(stages_[stage], &h, 0);
        if (r != MMSYSERR_NOERROR) return false;
        out.insert(out.end(), scratch_.begin(), scratch_.begin() + h.cbDstLengthUsed);
        at += h.cbSrcLengthUsed;
        // A completely filled piece says nothing about what is left, so the stream is asked again,
        // even with no input remaining. The loop goes on until a call gives less than 65536 bytes.
        if (h.cbDstLengthUsed == h.cbDstLength) continue;  // more may be waiting
        // Stops when all input is taken, or when the codec took none of it because the rest is too
        // short for it; without the second test that rest would loop forever.
        if (at >= input.size() || h.cbSrcLengthUsed == 0) break;
    }
    input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(at));
    return true;
}

bool AudioCompressor::convert(const uint8_t* in, int blocks, std::vector<uint8_t>& out) {
    const size_t bytes = static_cast<size_t>(blocks) * static_cast<size_t>(sourceBlock_);
    if (stages_.size() == 1) return run(0, in, bytes, false, out);
    between_.clear();
    return run(0, in, bytes, false, between_) &&
           run(1, between_.data(), between_.size(), false, out);
}

bool AudioCompressor::flush(std::vector<uint8_t>& out) {
    if (stages_.size() == 1) return run(0, nullptr, 0, true, out);
    between_.clear();
    // The end flag reaches the second stage only together with the first stage's last output, so
    // that this tail is still compressed before the second stream is closed off.
    return run(0, nullptr, 0, true, between_) &&
           run(1, between_.data(), between_.size(), true, out);
}

}  // namespace host::vfw
