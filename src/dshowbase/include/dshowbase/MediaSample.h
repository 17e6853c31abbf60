// A media sample: one buffer of an allocator with its times, flags and optional media type.
//
// GetBuffer hands a sample out with one reference; its last Release clears its flags and type
// and gives it back to the allocator's free list (it is destroyed only with the allocator's
// buffers). AddRef and Release may be called from any thread; the other methods are not locked,
// because a sample belongs to one holder at a time.
#pragma once

#include <host/strmif.h>

#include <atomic>

class AllocatorBase;

class MediaSample : public IMediaSample2 {
  public:
    MediaSample(AllocatorBase* allocator, BYTE* buffer, LONG size);
    virtual ~MediaSample();
    MediaSample(const MediaSample&) = delete;
    MediaSample& operator=(const MediaSample&) = delete;

    // IUnknown: IMediaSample, IMediaSample2, IUnknown.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL value) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL value) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL value) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
    STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

    // Property flags; media-time validity is kept inside the sample and never reported.
    static constexpr DWORD kMediaTimeValid = 0x20;
    static constexpr DWORD kSettableFlags = 0x1DF;

  private:
    friend class AllocatorBase;
    void setFlag(DWORD flag, BOOL value);

    DWORD flags_ = 0;
    DWORD typeSpecificFlags_ = 0;
    BYTE* buffer_;
    LONG actualLength_ = 0;
    LONG size_;
    AllocatorBase* allocator_;
    MediaSample* nextFree_ = nullptr;
    // On the allocator's free list: a second return would hand the sample to two holders.
    bool free_ = true;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    LONGLONG mediaStart_ = 0;
    LONG mediaStopDelta_ = 0;
    AM_MEDIA_TYPE* mediaType_ = nullptr;
    DWORD streamId_ = 0;
    std::atomic<LONG> references_{0};
};
