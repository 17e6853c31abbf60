// The base of the framework's pins: connection with media type agreement, disconnection,
// information, media type enumeration, segments and the quality sink.
//
// A pin has no reference count of its own: a reference to a pin is a reference to its filter.
// The derived pin says which types it takes (acceptsMediaType) and offers (offeredMediaType) and
// supplies BeginFlush and EndFlush. Every IPin method may be called from any thread; state and
// connection are guarded by the filter's lock. Connect holds that lock while it calls the peer.
#pragma once

#include <dshowbase/ComObjectBase.h>
#include <dshowbase/MediaTypes.h>
#include <host/strmif.h>

class FilterBase;

class PinBase : public ComObjectBase, public IPin, public IQualityControl {
  public:
    PinBase(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name, PIN_DIRECTION direction);
    ~PinBase() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IPin and IQualityControl; else IUnknown.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    // References count on the filter.
    ULONG innerAddRef() override;
    ULONG innerRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* peer, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** out) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* self, Quality quality) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // Changes whenever the offered types change, so that type enumerators notice.
    virtual LONG typeVersion();
    // State changes of the filter, for connected pins.
    virtual HRESULT activate();
    virtual HRESULT deactivate();
    virtual HRESULT startRunning(REFERENCE_TIME start);
    // S_OK when the pin takes the type, S_FALSE (or a failure) when not.
    virtual HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT adoptMediaType(const AM_MEDIA_TYPE* type);
    // Refuses a peer of the same direction.
    virtual HRESULT checkPeer(IPin* peer);
    // Undoes what checkPeer and finishConnection set up.
    virtual HRESULT releasePeer();
    // The last step of a connection, with the peer stored; a failure undoes it.
    virtual HRESULT finishConnection(IPin* peer);
    // The type at position into type: S_OK, VFW_S_NO_MORE_ITEMS past the last, E_INVALIDARG
    // below 0.
    virtual HRESULT offeredMediaType(int position, MediaTypeRecord* type) = 0;

    bool isConnected() const { return peer_ != nullptr; }
    IPin* peer() const { return peer_; }
    const WCHAR* name() const { return name_; }
    PIN_DIRECTION direction() const { return direction_; }
    FilterBase* filter() const { return filter_; }
    const MediaTypeRecord& connectionType() const { return connectionType_; }
    REFERENCE_TIME segmentStart() const { return segmentStart_; }
    REFERENCE_TIME segmentStop() const { return segmentStop_; }
    double segmentRate() const { return segmentRate_; }

  protected:
    void incrementTypeVersion();

    WCHAR* name_ = nullptr;
    IPin* peer_ = nullptr;
    MediaTypeRecord connectionType_;
    PIN_DIRECTION direction_;
    CRITICAL_SECTION* lock_;
    FilterBase* filter_;
    IQualityControl* qualitySink_ = nullptr;
    LONG typeVersion_ = 1;
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0x7FFFFFFFFFFFFFFFLL;
    double segmentRate_ = 1.0;

  private:
    // Connected already, or the filter not stopped.
    HRESULT checkConnectable() const;
    HRESULT agreeMediaType(IPin* peer, const AM_MEDIA_TYPE* type);
    HRESULT tryMediaTypes(IPin* peer, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
    HRESULT attemptConnection(IPin* peer, const AM_MEDIA_TYPE* type);
    void dropPeer();
};
