// A video renderer of the tests' own: no pins, and an IVideoWindow and IBasicVideo that keep what
// they were told, so that a test sees what each renderer of a graph was asked to do. A renderer
// may be told to fail every placing call.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/ScopedLock.h>
#include <host/dshow.h>

// Stands in for a video renderer by turning interface calls into writes to one plain record, which
// a test presets and inspects directly. Setters go through set or place, which refuse while
// failing is true; getters go through get or read, which answer regardless. The remaining methods
// either accept a value without keeping it or return E_NOTIMPL. Objects come only from create, and
// the caller gives up its reference through base(). The record is not locked, so a test reads it
// when no call is running.
DEFINE_GUID(CLSID_FakeVideoRenderer, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xC0, 0x01);

// What the renderer was last told, in three separate rectangles: the window, the part of the video
// taken as source, and the destination. A refused call leaves it as it was.
struct RendererState {
    // Window handles in the integer form of the automation interfaces; 0 stands for no window.
    OAHWND owner = 0, drain = 0;
    // Visibility is kept as given, not reduced to OATRUE or OAFALSE. A test can therefore preset a
    // third value such as 7 and see whether a call arrived.
    LONG style = 0, styleEx = 0, visible = OAFALSE;
    LONG left = 0, top = 0, width = 0, height = 0;  // the window
    LONG srcLeft = 0, srcTop = 0, srcWidth = 0, srcHeight = 0;
    LONG dstLeft = 0, dstTop = 0, dstWidth = 0, dstHeight = 0;
    // The native video size, which the interfaces can only read. A test that wants another size
    // writes these fields itself.
    LONG videoWidth = 64, videoHeight = 48;
    // Counts refused calls too, so 0 means that the renderer was never asked to show or hide.
    int visibleCalls = 0;
};

// The lock comes first, so that it exists before the filter base is given it.
struct FakeRendererLock {
    // Held in a base class because members are constructed only after all bases, which would be
    // too late for FilterBase. Destruction runs the other way round, so the lock also outlives the
    // filter base.
    CriticalSection rendererLock;
};

class FakeVideoRenderer : private FakeRendererLock,
                          public FilterBase,
                          public IVideoWindow,
                          public IBasicVideo {
  public:
    // A renderer whose count is held by the caller (one reference).
    static FakeVideoRenderer* create() {
        auto* r = new FakeVideoRenderer();
        // This is the caller's reference, separate from the one a graph takes when the filter is
        // added. The caller must still release it after the graph is gone.
        static_cast<IBaseFilter*>(r)->AddRef();
        return r;
    }
    IBaseFilter* base() { return this; }

    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        // Each interface is cast to its own base, since the two have different method tables
        // within the object. Other interfaces, and a null out, go on to the filter base.
        if (out && IsEqualGUID(iid, IID_IVideoWindow))
            return handOut(static_cast<IVideoWindow*>(this), out);
        if (out && IsEqualGUID(iid, IID_IBasicVideo))
            return handOut(static_cast<IBasicVideo*>(this), out);
        return FilterBase::innerQueryInterface(iid, out);
    }
    // With no pins the renderer cannot be connected; it only has to be found in a graph by its
    // interfaces.
    int pinCount() override { return 0; }
    PinBase* pinAt(int) override { return nullptr; }

    RendererState s;
    // May be switched at any point in a test; values recorded earlier stay readable.
    bool failing = false;

    // IDispatch (both interfaces)
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }

    // IVideoWindow
    STDMETHODIMP put_Caption(BSTR) override { return S_OK; }
    STDMETHODIMP get_Caption(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_WindowStyle(LONG v) override { return set(s.style, v); }
    STDMETHODIMP get_WindowStyle(LONG* v) override { return get(s.style, v); }
    STDMETHODIMP put_WindowStyleEx(LONG v) override { return set(s.styleEx, v); }
    STDMETHODIMP get_WindowStyleEx(LONG* v) override { return get(s.styleEx, v); }
    STDMETHODIMP put_AutoShow(LONG) override { return S_OK; }
    STDMETHODIMP get_AutoShow(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_WindowState(LONG) override { return S_OK; }
    STDMETHODIMP get_WindowState(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_BackgroundPalette(LONG) override { return S_OK; }
    STDMETHODIMP get_BackgroundPalette(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Visible(LONG v) override {
        // Counted before set can refuse, so that an attempt on a failing renderer shows as well.
        ++s.visibleCalls;
        return set(s.visible, v);
    }
    STDMETHODIMP get_Visible(LONG* v) override { return get(s.visible, v); }
    STDMETHODIMP put_Left(LONG v) override { return set(s.left, v); }
    STDMETHODIMP get_Left(LONG* v) override { return get(s.left, v); }
    STDMETHODIMP put_Width(LONG v) override { return set(s.width, v); }
    STDMETHODIMP get_Width(LONG* v) override { return get(s.width, v); }
    STDMETHODIMP put_Top(LONG v) override { return set(s.top, v); }
    STDMETHODIMP get_Top(LONG* v) override { return get(s.top, v); }
    STDMETHODIMP put_Height(LONG v) override { return set(s.height, v); }
    STDMETHODIMP get_Height(LONG* v) override { return get(s.height, v); }
    STDMETHODIMP put_Owner(OAHWND v) override { return set(s.owner, v); }
    STDMETHODIMP get_Owner(OAHWND* v) override { return get(s.owner, v); }
    STDMETHODIMP put_MessageDrain(OAHWND v) override { return set(s.drain, v); }
    STDMETHODIMP get_MessageDrain(OAHWND* v) override { return get(s.drain, v); }
    STDMETHODIMP get_BorderColor(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_BorderColor(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullScreenMode(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_FullScreenMode(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetWindowForeground(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    // Writes the same four fields as the single setters, so the window can be placed either way
    // and read back either way.
    STDMETHODIMP SetWindowPosition(LONG l, LONG t, LONG w, LONG h) override {
        return place(s.left, s.top, s.width, s.height, l, t, w, h);
    }
    STDMETHODIMP GetWindowPosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
        return read(s.left, s.top, s.width, s.height, l, t, w, h);
    }
    STDMETHODIMP GetMinIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetRestorePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP HideCursor(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP IsCursorHidden(LONG*) override { return E_NOTIMPL; }

    // IBasicVideo
    STDMETHODIMP get_AvgTimePerFrame(REFTIME*) override { return E_NOTIMPL; }
    STDMETHODIMP get_BitRate(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_BitErrorRate(LONG*) override { return E_NOTIMPL; }
    // Reads the same field as GetVideoSize, so both ways of asking for the size agree.
    STDMETHODIMP get_VideoWidth(LONG* v) override { return get(s.videoWidth, v); }
    STDMETHODIMP get_VideoHeight(LONG* v) override { return get(s.videoHeight, v); }
    STDMETHODIMP put_SourceLeft(LONG v) override { return set(s.srcLeft, v); }
    STDMETHODIMP get_SourceLeft(LONG* v) override { return get(s.srcLeft, v); }
    STDMETHODIMP put_SourceWidth(LONG v) override { return set(s.srcWidth, v); }
    STDMETHODIMP get_SourceWidth(LONG* v) override { return get(s.srcWidth, v); }
    STDMETHODIMP put_SourceTop(LONG v) override { return set(s.srcTop, v); }
    STDMETHODIMP get_SourceTop(LONG* v) override { return get(s.srcTop, v); }
    STDMETHODIMP put_SourceHeight(LONG v) override { return set(s.srcHeight, v); }
    STDMETHODIMP get_SourceHeight(LONG* v) override { return get(s.srcHeight, v); }
    STDMETHODIMP put_DestinationLeft(LONG v) override { return set(s.dstLeft, v); }
    STDMETHODIMP get_DestinationLeft(LONG* v) override { return get(s.dstLeft, v); }
    STDMETHODIMP put_DestinationWidth(LONG v) override { return set(s.dstWidth, v); }
    STDMETHODIMP get_DestinationWidth(LONG* v) override { return get(s.dstWidth, v); }
    STDMETHODIMP put_DestinationTop(LONG v) override { return set(s.dstTop, v); }
    STDMETHODIMP get_DestinationTop(LONG* v) override { return get(s.dstTop, v); }
    STDMETHODIMP put_DestinationHeight(LONG v) override { return set(s.dstHeight, v); }
    STDMETHODIMP get_DestinationHeight(LONG* v) override { return get(s.dstHeight, v); }
    // Recorded exactly as given: nothing is clipped to the video size, and -1 is not replaced by a
    // default. Any defaults must be worked out by the caller beforehand.
    STDMETHODIMP SetSourcePosition(LONG l, LONG t, LONG w, LONG h) override {
        return place(s.srcLeft, s.srcTop, s.srcWidth, s.srcHeight, l, t, w, h);
    }
    STDMETHODIMP GetSourcePosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
        return read(s.srcLeft, s.srcTop, s.srcWidth, s.srcHeight, l, t, w, h);
    }
    STDMETHODIMP SetDefaultSourcePosition() override { return E_NOTIMPL; }
    // Kept apart from the window rectangle; moving the window does not change the destination.
    STDMETHODIMP SetDestinationPosition(LONG l, LONG t, LONG w, LONG h) override {
        return place(s.dstLeft, s.dstTop, s.dstWidth, s.dstHeight, l, t, w, h);
    }
    STDMETHODIMP GetDestinationPosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
        return read(s.dstLeft, s.dstTop, s.dstWidth, s.dstHeight, l, t, w, h);
    }
    STDMETHODIMP SetDefaultDestinationPosition() override { return E_NOTIMPL; }
    // Answers even while failing is set, so code that derives a rectangle from the video size gets
    // as far as the placing call that is refused.
    STDMETHODIMP GetVideoSize(LONG* w, LONG* h) override {
        *w = s.videoWidth;
        *h = s.videoHeight;
        return S_OK;
    }
    STDMETHODIMP GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentImage(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP IsUsingDefaultSource() override { return E_NOTIMPL; }
    STDMETHODIMP IsUsingDefaultDestination() override { return E_NOTIMPL; }

  private:
    // Private, so that a renderer cannot be made on the stack, where its reference count would
    // have no say over its lifetime. The filter base is given the address of a lock that is
    // already constructed.
    FakeVideoRenderer() : FilterBase(nullptr, rendererLock.get(), CLSID_FakeVideoRenderer) {}

    template <class T>
    HRESULT set(T& field, T value) {
        // Tested before the write, so a refused call leaves the old value for the test to find.
        if (failing) return E_FAIL;
        field = value;
        return S_OK;
    }
    // T is deduced from the field and from the pointer, so both must have the same type: a LONG
    // field cannot be read through an OAHWND pointer by mistake.
    template <class T>
    HRESULT get(const T& field, T* out) {
        if (!out) return E_POINTER;
        *out = field;
        return S_OK;
    }
    // The first four parameters are references to the fields of one rectangle, the last four the
    // new values. SetWindowPosition(1, 2, 3, 4) leaves left 1, top 2, width 3 and height 4. A
    // refusal changes none of them.
    HRESULT place(LONG& l, LONG& t, LONG& w, LONG& h, LONG nl, LONG nt, LONG nw, LONG nh) {
        if (failing) return E_FAIL;
        l = nl, t = nt, w = nw, h = nh;
        return S_OK;
    }
    HRESULT read(LONG l, LONG t, LONG w, LONG h, LONG* ol, LONG* ot, LONG* ow, LONG* oh) {
        // All four pointers are checked before the first write, so the caller gets the whole
        // rectangle or nothing.
        if (!ol || !ot || !ow || !oh) return E_POINTER;
        *ol = l, *ot = t, *ow = w, *oh = h;
        return S_OK;
    }
};
