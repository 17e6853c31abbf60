// Volume and balance of sound playback: the system mixer's volume control on the wave-out line
// that feeds the speakers. They act on every sound the system plays, so the handle is not used.
#include <host/mmsystem.h>
#include <krvid10n.h>

#include <algorithm>

#include "audio/MixerControl.h"

namespace kmm {
namespace {

// The percentage 100 is 65500, not the control's full 65535.
constexpr uint32_t kLevelPerPercent = 655;

bool readLevel(uint32_t& left, uint32_t& right) {
    uint32_t packed = 0;
    if (!mixerControl(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                      MIXERCONTROL_CONTROLTYPE_VOLUME, 0, &packed))
        return false;
    left = packed >> 16;
    right = packed & 0xFFFF;
    return true;
}

void writeLevel(uint32_t left, uint32_t right) {
    uint32_t packed = left << 16 | right;
    mixerControl(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                 MIXERCONTROL_CONTROLTYPE_VOLUME, 1, &packed);
}

}  // namespace
}  // namespace kmm

// Volumes outside 0 .. 100 are clamped: above 100 the level would not fit the 16-bit control.
extern "C" KMM_API int K_MMSetVolume(MovieHandle*, int32_t volume) {
    uint32_t left = 0;
    uint32_t right = 0;
    if (!kmm::readLevel(left, right)) return RC_OK;
    const uint32_t level =
        static_cast<uint32_t>(std::clamp(volume, 0, 100)) * kmm::kLevelPerPercent;
    // The louder channel takes the new level and the other keeps its proportion to it.
    if (left == right) {
        left = right = level;
    } else if (left > right) {
        right = right * level / left;
        left = level;
    } else {
        left = left * level / right;
        right = level;
    }
    kmm::writeLevel(left, right);
    return RC_OK;
}

// Without a volume control the value is left as it was, as for the balance.
extern "C" KMM_API int K_MMGetVolume(MovieHandle*, int32_t* volume) {
    if (!volume) return RC_INVALID_PARAM;
    uint32_t left = 0;
    uint32_t right = 0;
    if (kmm::readLevel(left, right))
        *volume = static_cast<int32_t>(std::max(left, right) / kmm::kLevelPerPercent);
    return RC_OK;
}

// Balances outside -100 .. 100 are clamped to silencing one side.
extern "C" KMM_API int K_MMSetBalance(MovieHandle*, int32_t balance) {
    uint32_t left = 0;
    uint32_t right = 0;
    if (!kmm::readLevel(left, right)) return RC_OK;
    const int32_t b = std::clamp(balance, -100, 100);
    const uint32_t louder = std::max(left, right);
    // The louder channel keeps its loudness; the balance only lowers the other one.
    if (b == 0) {
        left = right = louder;
    } else if (b < 0) {
        left = louder;
        right = louder * static_cast<uint32_t>(100 + b) / 100;
    } else {
        left = louder * static_cast<uint32_t>(100 - b) / 100;
        right = louder;
    }
    kmm::writeLevel(left, right);
    return RC_OK;
}

extern "C" KMM_API int K_MMGetBalance(MovieHandle*, int32_t* balance) {
    if (!balance) return RC_INVALID_PARAM;
    uint32_t left = 0;
    uint32_t right = 0;
    if (!kmm::readLevel(left, right)) return RC_OK;
    const auto l = static_cast<int32_t>(left);
    const auto r = static_cast<int32_t>(right);
    if (l == r)
        *balance = 0;
    else if (l > r)
        *balance = r * 100 / l - 100;
    else
        *balance = 100 - l * 100 / r;
    return RC_OK;
}
