/*
 * Implements a media sample: a view of one buffer owned by an allocator, plus times, flags, a
 * length and an optional media type. Samples are recycled: when the last reference goes, Release
 * wipes the per-use state and hands the sample back to the allocator instead of deleting it.
 * flags_ holds the public AM_SAMPLE bits as well as the private kMediaTimeValid bit, which
 * GetProperties hides and SetProperties preserves. The individual setters and SetProperties write
 * the same members. Apart from the reference count, nothing here is locked.
 */
#include <dshowbase/MediaSample.h>

#include <dshowbase/AllocatorBase.h>
#include <dshowbase/MediaTypes.h>
#include <host/kernel.h>
#include <host/vfwmsgs.h>

#include <stddef.h>
#include <string.h>

namespace {

// A field of AM_SAMPLE2_PROPERTIES is used only when the given size covers all of it.
#define COVERS(n, field)                             \
    ((n) >= offsetof(AM_SAMPLE2_PROPERTIES, field) + \
                sizeof(static_cast<AM_SAMPLE2_PROPERTIES*>(nullptr)->field))

constexpr size_t kPropertiesSize = sizeof(AM_SAMPLE2_PROPERTIES);

}  // namespace

MediaSample::MediaSample(AllocatorBase* allocator, BYTE* buffer, LONG size)
    : buffer_(buffer), size_(size), allocator_(allocator) {}

MediaSample::~MediaSample() {
    destroyMediaType(mediaType_);
}

STDMETHODIMP MediaSample::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IMediaSample2) ||
        IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaSample::AddRef() {
    return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

STDMETHODIMP_(ULONG) MediaSample::Release() {
    // The acquire-release order makes writes by other holders visible to the thread that drops the
    // last reference, before it clears the sample.
    LONG n = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        if (mediaType_) {
            destroyMediaType(mediaType_);
            mediaType_ = nullptr;
        }
        // Clearing the flags also invalidates the stream and media times, so their old values can
        // stay in place. The actual length is not reset and carries over to the next use.
        flags_ = 0;
        typeSpecificFlags_ = 0;
        streamId_ = 0;
        // The allocator may go with this sample's return: nothing of this object is touched
        // after it.
        allocator_->ReleaseBuffer(this);
    }
    // Uses the local count, because the object may no longer exist here.
    return static_cast<ULONG>(n);
}

STDMETHODIMP MediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) {
        return E_POINTER;
    }
    *buffer = buffer_;
    return S_OK;
}

STDMETHODIMP_(LONG) MediaSample::GetSize() {
    return size_;
}

STDMETHODIMP MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) {
        return E_POINTER;
    }
    // A valid stop is stored only along with a start, so this bit alone is enough to return both.
    if (flags_ & AM_SAMPLE_STOPVALID) {
        *start = start_;
        *stop = stop_;
        return S_OK;
    }
    if (flags_ & AM_SAMPLE_TIMEVALID) {
        *start = start_;
        *stop = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    return VFW_E_SAMPLE_TIME_NOT_SET;
}

STDMETHODIMP MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    // A null start withdraws both times, whatever stop is.
    if (!start) {
        flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    start_ = *start;
    flags_ |= AM_SAMPLE_TIMEVALID;
    if (stop) {
        stop_ = *stop;
        flags_ |= AM_SAMPLE_STOPVALID;
    } else {
        // Drops the stop left by an earlier call, which would otherwise be paired with the new
        // start.
        flags_ &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

void MediaSample::setFlag(DWORD flag, BOOL value) {
    if (value) {
        flags_ |= flag;
    } else {
        flags_ &= ~flag;
    }
}

STDMETHODIMP MediaSample::IsSyncPoint() {
    return (flags_ & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

STDMETHODIMP MediaSample::SetSyncPoint(BOOL value) {
    setFlag(AM_SAMPLE_SPLICEPOINT, value);
    return S_OK;
}

STDMETHODIMP MediaSample::IsPreroll() {
    return (flags_ & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

STDMETHODIMP MediaSample::SetPreroll(BOOL value) {
    setFlag(AM_SAMPLE_PREROLL, value);
    return S_OK;
}

STDMETHODIMP MediaSample::IsDiscontinuity() {
    return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP MediaSample::SetDiscontinuity(BOOL value) {
    setFlag(AM_SAMPLE_DATADISCONTINUITY, value);
    return S_OK;
}

STDMETHODIMP_(LONG) MediaSample::GetActualDataLength() {
    return actualLength_;
}

STDMETHODIMP MediaSample::SetActualDataLength(LONG length) {
    // Checked against the buffer size, so a length equal to size_ is the largest accepted.
    if (length > size_) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    // A negative length would make readers of the sample read before or past the buffer.
    if (length < 0) {
        return E_INVALIDARG;
    }
    actualLength_ = length;
    return S_OK;
}

STDMETHODIMP MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) {
        return E_POINTER;
    }
    // No type on the sample means no change of format; that is S_FALSE with a null pointer rather
    // than an error.
    if (!mediaType_) {
        *type = nullptr;
        return S_FALSE;
    }
    *type = duplicateMediaType(mediaType_);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    // The old type is destroyed before the new one is copied. The argument must therefore not be
    // the sample's own mediaType_, and running out of memory leaves the sample without a type.
    destroyMediaType(mediaType_);
    mediaType_ = nullptr;
    flags_ &= ~AM_SAMPLE_TYPECHANGED;
    if (!type) {
        return S_OK;
    }
    mediaType_ = duplicateMediaType(type);
    if (!mediaType_) {
        return E_OUTOFMEMORY;
    }
    flags_ |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop) {
        return E_POINTER;
    }
    if (!(flags_ & kMediaTimeValid)) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *start = mediaStart_;
    *stop = mediaStart_ + mediaStopDelta_;
    return S_OK;
}

STDMETHODIMP MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start) {
        flags_ &= ~kMediaTimeValid;
        return S_OK;
    }
    if (!stop) {
        return E_POINTER;
    }
    // The stop is kept as a 32-bit difference: one that does not fit would come back wrong.
    LONGLONG delta = *stop - *start;
    // With a start of 0, a stop of 2,147,483,647 still fits and 2,147,483,648 is refused. A stop
    // before the start is allowed.
    if (delta < INT32_MIN || delta > INT32_MAX) {
        return E_INVALIDARG;
    }
    mediaStart_ = *start;
    mediaStopDelta_ = static_cast<LONG>(delta);
    flags_ |= kMediaTimeValid;
    return S_OK;
}

STDMETHODIMP MediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (size == 0) {
        return S_OK;
    }
    if (!properties) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES record = {};
    // A caller with a shorter structure gets just its leading part, and cbData tells how many
    // bytes are filled in.
    size_t n = size < kPropertiesSize ? size : kPropertiesSize;
    record.cbData = static_cast<DWORD>(n);
    record.dwTypeSpecificFlags = typeSpecificFlags_;
    record.dwSampleFlags = flags_ & ~kMediaTimeValid;
    record.lActual = actualLength_;
    record.tStart = start_;
    record.tStop = stop_;
    record.dwStreamId = streamId_;
    // Unlike in GetMediaType, this is the sample's own pointer and not a copy; the caller must not
    // free it, and it is valid only as long as the sample keeps that type.
    record.pMediaType = mediaType_;
    record.pbBuffer = buffer_;
    record.cbBuffer = size_;
    memcpy(properties, &record, n);
    return S_OK;
}

// Works in two phases: everything that can fail is checked or allocated first, and only then are
// members changed, so a refused call leaves the sample as it was.
STDMETHODIMP MediaSample::SetProperties(DWORD size, const BYTE* properties) {
    if (size < sizeof(DWORD)) {
        return S_OK;
    }
    if (!properties) {
        return E_POINTER;
    }
    DWORD dataSize;
    memcpy(&dataSize, properties, sizeof(dataSize));
    // The smaller of the two sizes counts. With size 48 and cbData 16, n is 16: the flags and
    // lActual are covered, while tStart and later fields are ignored. A cbData of 0 covers
    // nothing, and the call succeeds without a change.
    size_t n = size < dataSize ? size : dataSize;
    if (n > kPropertiesSize || dataSize > kPropertiesSize) {
        return E_INVALIDARG;
    }
    // Only the n bytes the caller vouches for are read.
    AM_SAMPLE2_PROPERTIES record = {};
    memcpy(&record, properties, n);

    if (COVERS(n, dwSampleFlags)) {
        if (record.dwSampleFlags & ~kSettableFlags) {
            return E_INVALIDARG;
        }
        // Turning the time on for a sample that has none needs the times in the same call, or
        // stale values would become valid. Coverage of tStop implies tStart, which lies before it.
        if ((record.dwSampleFlags & AM_SAMPLE_TIMEVALID) && !(flags_ & AM_SAMPLE_TIMEVALID) &&
            !COVERS(n, tStop)) {
            return E_INVALIDARG;
        }
    }
    // The buffer cannot be exchanged; the field may only be null or repeat the current pointer.
    if (COVERS(n, pbBuffer) && record.pbBuffer && record.pbBuffer != buffer_) {
        return E_INVALIDARG;
    }
    // Likewise the size may only be 0 or the current one. Since it must also not be below lActual,
    // a 0 gets through only with an actual length of 0.
    if (COVERS(n, cbBuffer) &&
        ((record.cbBuffer != 0 && record.cbBuffer != size_) || record.cbBuffer < record.lActual)) {
        return E_INVALIDARG;
    }
    // An actual length outside the buffer would send readers past it, as SetActualDataLength
    // refuses too.
    if (COVERS(n, lActual) && record.lActual > size_) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    if (COVERS(n, lActual) && record.lActual < 0) {
        return E_INVALIDARG;
    }
    AM_MEDIA_TYPE* newType = nullptr;
    // The type is replaced only when the caller also sets the type-changed flag; otherwise
    // pMediaType is ignored and the current type stays.
    bool replaceType = COVERS(n, pMediaType) && (record.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    if (replaceType) {
        if (!record.pMediaType) {
            return E_POINTER;
        }
        // Copied before the old type is destroyed further down, so a caller may pass back the
        // pointer it got from GetProperties.
        newType = duplicateMediaType(record.pMediaType);
        if (!newType) {
            return E_OUTOFMEMORY;
        }
    }

    if (COVERS(n, dwStreamId)) {
        streamId_ = record.dwStreamId;
    }
    if (COVERS(n, dwSampleFlags)) {
        // The private bit comes from the old flags, because this structure carries no media times.
        flags_ = (record.dwSampleFlags & ~kMediaTimeValid) | (flags_ & kMediaTimeValid);
        typeSpecificFlags_ = record.dwTypeSpecificFlags;
    } else if (COVERS(n, dwTypeSpecificFlags)) {
        typeSpecificFlags_ = record.dwTypeSpecificFlags;
    }
    if (COVERS(n, lActual)) {
        actualLength_ = record.lActual;
    }
    if (COVERS(n, tStop)) {
        stop_ = record.tStop;
    }
    if (COVERS(n, tStart)) {
        start_ = record.tStart;
    }
    if (replaceType) {
        destroyMediaType(mediaType_);
        mediaType_ = newType;
    }
    return S_OK;
}
