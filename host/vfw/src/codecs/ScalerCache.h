// One libswscale context kept for a conversion and made again only when the conversion asked for
// changes. sws_getCachedContext cannot be used for this: the context records some formats under
// other names (RGB with an unused fourth byte as RGB with alpha, the full-range YUV layouts as
// the plain ones), so it compares unequal on every call and the context, filters and buffers are
// built anew for each picture, which costs as much as converting it. Not thread-safe: one per
// converting thread.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace host::vfw {

class ScalerCache {
  public:
    ScalerCache() = default;
    ~ScalerCache();
    ScalerCache(const ScalerCache&) = delete;
    ScalerCache& operator=(const ScalerCache&) = delete;

    // The context for the conversion, or null when libswscale cannot make it. `made` (when
    // given) tells whether the context is new, so that settings made on the old one (colour
    // ranges) are made again.
    SwsContext* get(int sourceWidth, int sourceHeight, AVPixelFormat source, int targetWidth,
                    int targetHeight, AVPixelFormat target, int flags, bool* made = nullptr);

  private:
    struct Key {
        int sourceWidth = 0;
        int sourceHeight = 0;
        AVPixelFormat source = AV_PIX_FMT_NONE;
        int targetWidth = 0;
        int targetHeight = 0;
        AVPixelFormat target = AV_PIX_FMT_NONE;
        int flags = 0;
        bool operator==(const Key&) const = default;
    };
    SwsContext* context_ = nullptr;
    Key key_;
};

}  // namespace host::vfw
