/*
 * Splits PCM into media samples that fit the pin's buffers and stamps them by counting samples
 * from a base time. timeAt sets that base and deliver advances the count, so timeAt belongs before
 * the deliver call whose first sound it dates. Both need the rate from setFormat first.
 */
#include "codec/PcmDelivery.h"

#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace host::codec {
namespace {

// Times this close to where the sound already is are the same time, rounded.
constexpr REFERENCE_TIME kJitter = 10'000;

}  // namespace

void PcmDelivery::reset() {
    timed_ = false;
    samplesSinceBase_ = 0;
    discontinuity_ = true;
}

void PcmDelivery::timeAt(REFERENCE_TIME time) {
    if (rate_ <= 0) return;
    // Times from damaged headers are kept where counting on from them cannot overflow.
    time = std::clamp<REFERENCE_TIME>(time, INT64_MIN / 4, INT64_MAX / 4);
    // Where the count has got to: at 44,100 Hz, 441 samples past the base are 100,000 units, or 10
    // ms. A time within kJitter of this keeps the old base.
    REFERENCE_TIME expected = base_ + samplesSinceBase_ * 10'000'000 / rate_;
    if (timed_ && time - expected <= kJitter && expected - time <= kJitter) return;
    if (timed_) discontinuity_ = true;
    base_ = time;
    samplesSinceBase_ = 0;
    timed_ = true;
}

HRESULT PcmDelivery::deliver(OutputPin& pin, const uint8_t* bytes, size_t length, bool preroll) {
    if (block_ <= 0 || rate_ <= 0) return E_UNEXPECTED;
    const size_t block = static_cast<size_t>(block_);
    while (length >= block) {
        IMediaSample* out = nullptr;
        HRESULT hr = pin.getDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* target = nullptr;
        out->GetPointer(&target);
        const size_t room = static_cast<size_t>(out->GetSize());
        // Whole blocks only: with 6-byte blocks, a 4,096-byte buffer takes 4,092. Zero means that
        // not even one block fits.
        const size_t n = std::min(length, room - room % block);
        if (n == 0) {
            out->Release();
            return VFW_E_BUFFER_OVERFLOW;
        }
        std::memcpy(target, bytes, n);
        out->SetActualDataLength(static_cast<LONG>(n));
        const int64_t samples = static_cast<int64_t>(n / block);
        if (timed_) {
            REFERENCE_TIME start = base_ + samplesSinceBase_ * 10'000'000 / rate_;
            // Computed from the base rather than by adding a length to start, so it equals the
            // next sample's start exactly.
            REFERENCE_TIME stop = base_ + (samplesSinceBase_ + samples) * 10'000'000 / rate_;
            out->SetTime(&start, &stop);
        } else {
            out->SetTime(nullptr, nullptr);
        }
        samplesSinceBase_ += samples;
        out->SetSyncPoint(TRUE);
        out->SetPreroll(preroll);
        out->SetDiscontinuity(discontinuity_);
        discontinuity_ = false;
        hr = pin.deliver(out);
        out->Release();
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        bytes += n;
        length -= n;
    }
    return S_OK;
}

}  // namespace host::codec
