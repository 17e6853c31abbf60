// The filter graph's application interfaces: run control, events, positions, audio and video.
//
// They derive from IDispatch on the platform, and filters and graphs loaded by path expect its
// four slots before their own methods. The slots are declared here without automation: callers
// use the methods directly, and an implementation may answer the dispatch slots with E_NOTIMPL.
// Platform `long` parameters are LONG here.
#pragma once

#include <host/com.h>
#include <host/strmif.h>

#ifdef __cplusplus

#ifndef HOST_BSTR_DEFINED
#define HOST_BSTR_DEFINED
// Declares the abstract COM interfaces through which an application drives a filter graph, along
// with the automation types their signatures need. A caller reaches them by QueryInterface on the
// graph object, changes its run state through one, collects what happened meanwhile from the event
// queue of another, and adjusts position, sound and picture through the rest. They hold no code or
// data, so the order of declaration is the binary contract: moving or inserting a method sends
// already built callers to the wrong slot.
typedef WCHAR* BSTR;
#endif

// Window handles travel as pointer-sized integers, because a plain LONG would cut a 64-bit handle
// in half.
typedef LONG_PTR OAHWND;
// The automation booleans of the window and video properties.
#ifndef OATRUE
#define OATRUE (-1)
// True is -1, all bits set, so a result must be tested against zero and not against 1 or the C++
// value true.
#define OAFALSE (0)
#endif
typedef LONG_PTR OAEVENT;
// Carries the FILTER_STATE values (0 stopped, 1 paused, 2 running) as a plain LONG, so a
// comparison with that enum needs no translation.
typedef LONG OAFilterState;
// Automation booleans, as the video window's Visible and AutoShow properties take them.
#define OATRUE (-1)
// C++ accepts a second definition of a macro only when its replacement is the same, so this pair
// has to stay identical to the guarded one above.
#define OAFALSE (0)
typedef LONG DISPID;
typedef DWORD LCID;

// Automation types, declared by the automation header; only pointers are passed here.
struct ITypeInfo;
struct tagVARIANT;
// Repeating a typedef for the same type is legal C++, so the automation header can be included as
// well, as long as the tag names here match its own.
typedef struct tagVARIANT VARIANT;
struct tagDISPPARAMS;
typedef struct tagDISPPARAMS DISPPARAMS;
struct tagEXCEPINFO;
typedef struct tagEXCEPINFO EXCEPINFO;

#ifndef HOST_IDISPATCH_DEFINED
#define HOST_IDISPATCH_DEFINED
DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
// These four methods follow the three of IUnknown and fill slots 3 to 6, counting from 0, so a
// derived interface's first own method lands in slot 7. The guard macro lets another header supply
// the same interface without a second definition.
struct IDispatch : public IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetIDsOfNames)
    (REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
#endif

DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
// Run, Pause and Stop can return before the filters have finished changing state, so a caller that
// depends on the new state asks GetState, which waits up to msTimeout.
struct IMediaControl : public IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    // The timeout is signed here, so INFINITE (0xFFFFFFFF) arrives as -1.
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    STDMETHOD(RenderFile)(BSTR strFilename) PURE;
    // The new filter comes back as an IDispatch pointer, not an IBaseFilter; the caller queries it
    // for the interface it wants and releases it.
    STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(StopWhenReady)() PURE;
};

DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
// Events wait in a queue: GetEvent takes one off, and its two parameters must then go to
// FreeEventParams with the same code, since depending on that code they may hold strings or
// references.
struct IMediaEvent : public IDispatch {
    // The handle belongs to the graph, so a caller waits on it but must not close it.
    STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
    STDMETHOD(GetEvent)
    (LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;
};

// SetNotifyFlags: no window messages for events.
#define AM_MEDIAEVENT_NONOTIFY 0x01

DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
// The six methods of IMediaEvent fill slots 7 to 12, which puts SetNotifyWindow in slot 13; adding
// a method to the base would shift these three.
struct IMediaEventEx : public IMediaEvent {
    // The posted message says only that events are waiting and hands back lInstanceData as its
    // lParam. One message may stand for several events, so the handler calls GetEvent with a zero
    // timeout until it fails.
    STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
    STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;
};

DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
// Times are REFTIME, seconds in a double, unlike the 100 ns units of IMediaSeeking: 1.5 here is
// 15,000,000 there. The getter and setter of a property do not follow one fixed order, so the list
// must not be tidied.
struct IMediaPosition : public IDispatch {
    STDMETHOD(get_Duration)(REFTIME* plength) PURE;
    STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
    STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
    STDMETHOD(put_Rate)(double dRate) PURE;
    STDMETHOD(get_Rate)(double* pdRate) PURE;
    STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
    STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;
};

DEFINE_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
// Volume runs from -10,000 (silence) to 0 (full) in hundredths of a decibel, so -600 is -6 dB,
// about half the amplitude. Balance runs from -10,000 to 10,000, with 0 in the centre.
struct IBasicAudio : public IDispatch {
    STDMETHOD(put_Volume)(LONG lVolume) PURE;
    STDMETHOD(get_Volume)(LONG* plVolume) PURE;
    STDMETHOD(put_Balance)(LONG lBalance) PURE;
    STDMETHOD(get_Balance)(LONG* plBalance) PURE;
};

DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
// BorderColor and FullScreenMode list the getter before the setter, while the properties above
// them list the setter first. Both take one pointer-sized argument at most, so a swap would still
// compile against a caller and fail only when run.
struct IVideoWindow : public IDispatch {
    STDMETHOD(put_Caption)(BSTR strCaption) PURE;
    STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
    STDMETHOD(put_WindowStyle)(LONG WindowStyle) PURE;
    STDMETHOD(get_WindowStyle)(LONG* WindowStyle) PURE;
    STDMETHOD(put_WindowStyleEx)(LONG WindowStyleEx) PURE;
    STDMETHOD(get_WindowStyleEx)(LONG* WindowStyleEx) PURE;
    STDMETHOD(put_AutoShow)(LONG AutoShow) PURE;
    STDMETHOD(get_AutoShow)(LONG* AutoShow) PURE;
    STDMETHOD(put_WindowState)(LONG WindowState) PURE;
    STDMETHOD(get_WindowState)(LONG* WindowState) PURE;
    STDMETHOD(put_BackgroundPalette)(LONG pBackgroundPalette) PURE;
    STDMETHOD(get_BackgroundPalette)(LONG* pBackgroundPalette) PURE;
    STDMETHOD(put_Visible)(LONG Visible) PURE;
    STDMETHOD(get_Visible)(LONG* pVisible) PURE;
    STDMETHOD(put_Left)(LONG Left) PURE;
    STDMETHOD(get_Left)(LONG* pLeft) PURE;
    STDMETHOD(put_Width)(LONG Width) PURE;
    STDMETHOD(get_Width)(LONG* pWidth) PURE;
    STDMETHOD(put_Top)(LONG Top) PURE;
    STDMETHOD(get_Top)(LONG* pTop) PURE;
    STDMETHOD(put_Height)(LONG Height) PURE;
    STDMETHOD(get_Height)(LONG* pHeight) PURE;
    STDMETHOD(put_Owner)(OAHWND Owner) PURE;
    STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
    STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
    STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
    STDMETHOD(get_BorderColor)(LONG* Color) PURE;
    STDMETHOD(put_BorderColor)(LONG Color) PURE;
    STDMETHOD(get_FullScreenMode)(LONG* FullScreenMode) PURE;
    STDMETHOD(put_FullScreenMode)(LONG FullScreenMode) PURE;
    STDMETHOD(SetWindowForeground)(LONG Focus) PURE;
    STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) PURE;
    // Takes a width and a height, not the right and bottom edges of a RECT: Left 10 with Width 320
    // ends at 330.
    STDMETHOD(SetWindowPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetWindowPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetMinIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetMaxIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetRestorePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(HideCursor)(LONG HideCursor) PURE;
    STDMETHOD(IsCursorHidden)(LONG* CursorHidden) PURE;
};

DEFINE_GUID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
struct IBasicVideo : public IDispatch {
    // Seconds per frame, whereas the format block counts 100 ns units: 25 frames a second is 0.04
    // here and 400,000 there.
    STDMETHOD(get_AvgTimePerFrame)(REFTIME* pAvgTimePerFrame) PURE;
    STDMETHOD(get_BitRate)(LONG* pBitRate) PURE;
    STDMETHOD(get_BitErrorRate)(LONG* pBitErrorRate) PURE;
    STDMETHOD(get_VideoWidth)(LONG* pVideoWidth) PURE;
    STDMETHOD(get_VideoHeight)(LONG* pVideoHeight) PURE;
    STDMETHOD(put_SourceLeft)(LONG SourceLeft) PURE;
    STDMETHOD(get_SourceLeft)(LONG* pSourceLeft) PURE;
    STDMETHOD(put_SourceWidth)(LONG SourceWidth) PURE;
    STDMETHOD(get_SourceWidth)(LONG* pSourceWidth) PURE;
    STDMETHOD(put_SourceTop)(LONG SourceTop) PURE;
    STDMETHOD(get_SourceTop)(LONG* pSourceTop) PURE;
    STDMETHOD(put_SourceHeight)(LONG SourceHeight) PURE;
    STDMETHOD(get_SourceHeight)(LONG* pSourceHeight) PURE;
    STDMETHOD(put_DestinationLeft)(LONG DestinationLeft) PURE;
    STDMETHOD(get_DestinationLeft)(LONG* pDestinationLeft) PURE;
    STDMETHOD(put_DestinationWidth)(LONG DestinationWidth) PURE;
    STDMETHOD(get_DestinationWidth)(LONG* pDestinationWidth) PURE;
    STDMETHOD(put_DestinationTop)(LONG DestinationTop) PURE;
    STDMETHOD(get_DestinationTop)(LONG* pDestinationTop) PURE;
    STDMETHOD(put_DestinationHeight)(LONG DestinationHeight) PURE;
    STDMETHOD(get_DestinationHeight)(LONG* pDestinationHeight) PURE;
    STDMETHOD(SetSourcePosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetSourcePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(SetDefaultSourcePosition)() PURE;
    STDMETHOD(SetDestinationPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetDestinationPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(SetDefaultDestinationPosition)() PURE;
    STDMETHOD(GetVideoSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetVideoPaletteEntries)
    (LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) PURE;
    // Called first with a null pDIBImage it stores the needed byte count in pBufferSize; the
    // second call fills a buffer of that size with a bitmap header followed by the pixels.
    STDMETHOD(GetCurrentImage)(LONG* pBufferSize, LONG* pDIBImage) PURE;
    // Answers through the success code, S_OK for yes and S_FALSE for no, so SUCCEEDED cannot tell
    // the two apart.
    STDMETHOD(IsUsingDefaultSource)() PURE;
    STDMETHOD(IsUsingDefaultDestination)() PURE;
};

#endif  // __cplusplus
