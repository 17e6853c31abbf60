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

#endif  // __cplusplus
