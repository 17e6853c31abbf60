/*
 * Keeps one libswscale context with the key it was made for and replaces it when any part of the
 * key differs. The cache owns the context, so a pointer from an earlier get() is dead after such a
 * change.
 */
#include "codecs/ScalerCache.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace host::vfw {

ScalerCache::~ScalerCache() {
    sws_freeContext(context_);
}

SwsContext* ScalerCache::get(int sourceWidth, int sourceHeight, AVPixelFormat source,
                             int targetWidth, int targetHeight, AVPixelFormat target, int flags,
                             bool* made) {
    const Key key{sourceWidth, sourceHeight, source, targetWidth, targetHeight, target, flags};
    if (made) *made = false;
    if (context_ && key == key_) return context_;
    sws_freeContext(context_);
    context_ = sws_getContext(sourceWidth, sourceHeight, source, targetWidth, targetHeight, target,
                              flags, nullptr, nullptr, nullptr);
    // Stored even after a failure; the null context makes the next call try again.
    key_ = key;
    if (made) *made = context_ != nullptr;
    return context_;
}

}  // namespace host::vfw
