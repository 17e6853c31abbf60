/*
 * Creates, copies, compares and frees AM_MEDIA_TYPE structures, whose format block comes from the
 * COM task allocator and whose pUnk is a counted reference. Copying makes a new block and adds a
 * reference; clearing undoes both. MediaTypeRecord builds on these functions to own one such
 * structure. Throughout, a cbFormat of 0 means that no format block is owned, so size and pointer
 * have to change together.
 */
#include <dshowbase/MediaTypes.h>

#include <string.h>

void initMediaTypeRecord(AM_MEDIA_TYPE* type) {
    memset(type, 0, sizeof(*type));
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
}

HRESULT copyMediaTypeInto(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    HRESULT hr = S_OK;
    if (source->cbFormat > 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat) {
            memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        } else {
            target->cbFormat = 0;
            hr = E_OUTOFMEMORY;
        }
    } else {
        // A block without a size is not owned by the copy; a size without a block (a caller's
        // broken type) copies as no block at all.
        target->pbFormat = nullptr;
        target->cbFormat = 0;
    }
    // Done even when the block could not be allocated, so that the target can be passed to
    // clearMediaType after success and failure alike.
    if (target->pUnk) {
        target->pUnk->AddRef();
    }
    return hr;
}

void clearMediaType(AM_MEDIA_TYPE* type) {
    // Decided by the size, not the pointer: a block with size 0 is not freed.
    if (type->cbFormat != 0) {
        CoTaskMemFree(type->pbFormat);
        type->cbFormat = 0;
        type->pbFormat = nullptr;
    }
    if (type->pUnk) {
        type->pUnk->Release();
        type->pUnk = nullptr;
    }
}

void destroyMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        return;
    }
    clearMediaType(type);
    CoTaskMemFree(type);
}

AM_MEDIA_TYPE* duplicateMediaType(const AM_MEDIA_TYPE* source) {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) {
        return nullptr;
    }
    if (FAILED(copyMediaTypeInto(copy, source))) {
        // The failed copy has no block but does hold its pUnk reference, which is released here
        // along with the structure.
        destroyMediaType(copy);
        return nullptr;
    }
    return copy;
}

// A null subtype alone does not make a type partial.
bool isPartialType(const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->majortype, GUID_NULL) || IsEqualGUID(type->formattype, GUID_NULL);
}

// Null ids in partial act as wildcards. Video with a null subtype and a null format type matches
// any video type, whatever its subtype or format block.
bool matchesPartialType(const AM_MEDIA_TYPE* type, const AM_MEDIA_TYPE* partial) {
    if (!IsEqualGUID(partial->majortype, GUID_NULL) &&
        !IsEqualGUID(partial->majortype, type->majortype)) {
        return false;
    }
    if (!IsEqualGUID(partial->subtype, GUID_NULL) &&
        !IsEqualGUID(partial->subtype, type->subtype)) {
        return false;
    }
    if (IsEqualGUID(partial->formattype, GUID_NULL)) {
        return true;
    }
    if (!IsEqualGUID(partial->formattype, type->formattype) ||
        partial->cbFormat != type->cbFormat) {
        return false;
    }
    // Equal sizes were established above, so comparing partial's length stays within both blocks.
    return partial->cbFormat == 0 ||
           memcmp(partial->pbFormat, type->pbFormat, partial->cbFormat) == 0;
}

HRESULT MediaTypeRecord::assign(const AM_MEDIA_TYPE* source) {
    // Clearing first would destroy the source when a record is assigned to itself.
    if (source == this) {
        return S_OK;
    }
    clearMediaType(this);
    return copyMediaTypeInto(this, source);
}

void MediaTypeRecord::reset() {
    clearMediaType(this);
    initMediaTypeRecord(this);
}

void MediaTypeRecord::handOver(AM_MEDIA_TYPE* target) {
    *target = *static_cast<AM_MEDIA_TYPE*>(this);
    initMediaTypeRecord(this);
}
