// Format blocks of video and audio media types: VIDEOINFOHEADER for FORMAT_VideoInfo, and the
// wave format of the multimedia layer for FORMAT_WaveFormatEx.
#pragma once

#include <host/dib.h>
#include <host/mmreg.h>
#include <host/strmif.h>
#include <stddef.h>

#ifdef __cplusplus

typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48 && sizeof(VIDEOINFOHEADER) == 88,
              "VIDEOINFOHEADER layout");

// The bitmap header of a VIDEOINFOHEADER format block and the bytes that follow it.
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))
#define SIZE_PREHEADER (offsetof(VIDEOINFOHEADER, bmiHeader))

// The format block of FORMAT_MPEGVideo (MPEG-1 video): the sequence header follows the fields.
typedef struct tagMPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];
} MPEG1VIDEOINFO;
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96, "MPEG1VIDEOINFO layout");
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader[0]) + (pv)->cbSequenceHeader)
// Playback statistics of a renderer: frames shown and frames dropped for lateness since the
// stream started; the timing figures are in milliseconds.
DEFINE_GUID(IID_IQualProp, 0x1BD0ECB0, 0xF8E2, 0x11CE, 0xAA, 0xC6, 0x00, 0x20, 0xAF, 0x0B, 0x99,
            0xA3);
struct IQualProp : public IUnknown {
    STDMETHOD(get_FramesDroppedInRenderer)(int* pcFrames) PURE;
    STDMETHOD(get_FramesDrawn)(int* pcFramesDrawn) PURE;
    STDMETHOD(get_AvgFrameRate)(int* piAvgFrameRate) PURE;
    STDMETHOD(get_Jitter)(int* iJitter) PURE;
    STDMETHOD(get_AvgSyncOffset)(int* piAvg) PURE;
    STDMETHOD(get_DevSyncOffset)(int* piDev) PURE;
};

#endif  // __cplusplus
