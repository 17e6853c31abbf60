// Movies on the clipboard, and the file made of streams that carries one there.
//
// The clipboard holds a movie as the bytes of an AVI file in global memory under the registered
// format "KRVID10N AVI movie". AVIGetFromClipboard opens that first; failing it, a CF_DIB
// picture opens as a file with one video stream of one frame (BI_RGB, bottom-up, a full colour
// table at 8 bits or fewer, 15 frames per second, handler 'DIB '), and failing that, a CF_WAVE
// sound (a RIFF WAVE) as a file with one audio stream. A movie from the clipboard is a snapshot:
// later clipboard changes do not reach it, and its streams stay readable after its file is
// released (an edit may keep pasted samples of them).
//
// Threads: any thread; the clipboard is opened for the call only (with no owner window).
#pragma once

#include <host/avifile.h>

#ifdef __cplusplus
extern "C" {
#endif

// A read-only file holding the given streams (each gets a reference of the file's own).
HRESULT WINAPI AVIMakeFileFromStreams(PAVIFILE* ppfile, int nStreams, PAVISTREAM* papStreams);
// Replaces the clipboard's content with the movie of every stream of the file.
HRESULT WINAPI AVIPutFileOnClipboard(PAVIFILE pf);
// AVIERR_NODATA when the clipboard holds none of the three formats.
HRESULT WINAPI AVIGetFromClipboard(PAVIFILE* lppf);

#ifdef __cplusplus
}
#endif
