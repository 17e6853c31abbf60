// The video codec manager of the host platform: the table of installed codecs, opening a codec
// instance, its information, the decompression messages and one-call image decompression.
//
// Installed codecs ('vidc'): the uncompressed DIB entry ('DIB '), which decompresses (converts)
// uncompressed BI_RGB pictures of 1, 4, 8, 16 (5-5-5), 24 and 32 bits into the same format, or
// into 24- or 32-bit BI_RGB, in either row order, and "compresses" by copying; then MJPG, FMP4
// (also XVID, DIVX, DX50, MP4V), H264 (also X264, AVC1), HFYU, FFV1, ULRG (also ULY0, ULY2),
// cvid, CRAM (also MSVC, WHAM) and ZMBV, which compress and decompress; then, decompression only,
// every other four-character code the FFmpeg libraries decode in AVI files, described by their
// decoder's name. Handler codes compare without regard to case.
//
// Compressed codecs decompress into BI_RGB of 16 (5-5-5), 24 or 32 bits, either row order, or
// into the YUV layouts I420, IYUV, YV12 (V plane before U), NV12 (12 bits) and YUY2, UYVY (16
// bits, even widths), stored top row first with chroma planes of half the width and height
// rounded up, any picture size (scaled), and compress from the same formats of the picture's own
// size. ICM_DECOMPRESS_GET_FORMAT suggests 24-bit BI_RGB. A decoder's pictures already in the
// layout asked for are copied as they are; 4:2:0 pictures given to an encoder of full-range
// (JPEG) 4:2:0 are changed in range only, as libswscale would.
// Decoders with delay (pictures reordered) may answer ICM_DECOMPRESS with ICERR_DONTDRAW while
// they hold a picture back; an input with biSizeImage 0 then hands out the next held picture, or
// the last picture again when none is held. An input of biSizeImage 0 with
// ICDECOMPRESS_NULLFRAME is a frame that did not change: the last picture again, nothing handed
// out. ICDECOMPRESS_HURRYUP decodes without writing the picture. ICDECOMPRESS_PREROLL decodes a
// frame that only brings the decoder up to date: its picture is never handed out (it answers
// ICERR_DONTDRAW, or an error for a frame that does not decode), so the next picture out is the
// first of a frame sent without the flag. Encoders
// never hold a picture back: each ICM_COMPRESS gives the frame it was given.
//
// Threads: every function may be called from any thread; calls on one instance are serialised.
// A handle that is closed, or never was one, gives ICERR_BADHANDLE (or null/0), never a crash.
#pragma once

#include <host/dib.h>
#include <host/mmsystem.h>
#include <host/types.h>

#ifdef __cplusplus
extern "C" {
#endif

HOST_DECLARE_HANDLE(HIC);

// ---- codec types and handlers -------------------------------------------------------------------
#define ICTYPE_VIDEO mmioFOURCC('v', 'i', 'd', 'c')
#define ICTYPE_AUDIO mmioFOURCC('a', 'u', 'd', 'c')

// ---- open modes ---------------------------------------------------------------------------------
#define ICMODE_COMPRESS 1
#define ICMODE_DECOMPRESS 2
#define ICMODE_FASTDECOMPRESS 3
#define ICMODE_QUERY 4
#define ICMODE_FASTCOMPRESS 5
#define ICMODE_DRAW 8

// ---- results ------------------------------------------------------------------------------------
#define ICERR_OK 0L
#define ICERR_DONTDRAW 1L
#define ICERR_NEWPALETTE 2L
#define ICERR_GOTOKEYFRAME 3L
#define ICERR_STOPDRAWING 4L
#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADFORMAT (-2L)
#define ICERR_MEMORY (-3L)
#define ICERR_INTERNAL (-4L)
#define ICERR_BADFLAGS (-5L)
#define ICERR_BADPARAM (-6L)
#define ICERR_BADSIZE (-7L)
#define ICERR_BADHANDLE (-8L)
#define ICERR_CANTUPDATE (-9L)
#define ICERR_ABORT (-10L)
#define ICERR_ERROR (-100L)
#define ICERR_BADBITDEPTH (-200L)
#define ICERR_BADIMAGESIZE (-201L)

// ---- information --------------------------------------------------------------------------------
// ICINFO.dwFlags: what the codec can do.
#define VIDCF_QUALITY 0x0001
#define VIDCF_CRUNCH 0x0002
#define VIDCF_TEMPORAL 0x0004
#define VIDCF_COMPRESSFRAMES 0x0008
#define VIDCF_DRAW 0x0010
#define VIDCF_FASTTEMPORALC 0x0020
#define VIDCF_FASTTEMPORALD 0x0080

#define ICVERSION 0x0104

typedef struct {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
} ICINFO;

// ---- messages -----------------------------------------------------------------------------------
#define ICM_USER 0x4000
#define ICM_RESERVED_LOW 0x5000
#define ICM_RESERVED ICM_RESERVED_LOW

// lParam1: ICINFO*, lParam2: its size. Answers the number of bytes filled.
#define ICM_GETINFO (ICM_RESERVED + 2)
// lParam1: DWORD* that receives the value. ICERR_UNSUPPORTED where the codec has none.
#define ICM_GETDEFAULTQUALITY (ICM_RESERVED + 30)
#define ICM_GETDEFAULTKEYFRAMERATE (ICM_USER + 42)

// ---- compression --------------------------------------------------------------------------------
// lParam1: input BITMAPINFO*, lParam2: output BITMAPINFO* (null: any output the codec likes).
#define ICM_COMPRESS_QUERY (ICM_USER + 6)
// lParam1: input BITMAPINFO*, lParam2: output BITMAPINFO* to fill, or null to ask for its size.
#define ICM_COMPRESS_GET_FORMAT (ICM_USER + 4)
// lParam1, lParam2: input and output formats. The largest compressed frame, in bytes.
#define ICM_COMPRESS_GET_SIZE (ICM_USER + 5)
#define ICM_COMPRESS_BEGIN (ICM_USER + 7)
// lParam1: ICCOMPRESS*, lParam2: its size. Needs ICM_COMPRESS_BEGIN with the same formats.
#define ICM_COMPRESS (ICM_USER + 8)
#define ICM_COMPRESS_END (ICM_USER + 9)
// lParam1: ICCOMPRESSFRAMES*, lParam2: its size. Before ICM_COMPRESS_BEGIN: the rate, quality,
// key frame rate and data rate of the sequence to come.
#define ICM_COMPRESS_FRAMES_INFO (ICM_USER + 70)

// Qualities run from 0 to 10000; -1 asks for the codec's default.
#define ICQUALITY_LOW 0
#define ICQUALITY_HIGH 10000
#define ICQUALITY_DEFAULT (-1)

// ICCOMPRESS.dwFlags: make this frame a key frame.
#define ICCOMPRESS_KEYFRAME 0x00000001L

typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;  // biSizeImage receives the compressed size
    LPVOID lpOutput;                // at least ICM_COMPRESS_GET_SIZE bytes
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPDWORD lpckid;     // may be null; receives the chunk's two-character code, or 0
    LPDWORD lpdwFlags;  // may be null; receives AVIIF_KEYFRAME for a key frame, else 0
    LONG lFrameNum;
    DWORD dwFrameSize;  // a size to aim at, 0 for none (not used: see ICM_COMPRESS_FRAMES_INFO)
    // 0..10000, or ICQUALITY_DEFAULT for the sequence's. Codecs with a quantiser per frame (MJPG,
    // FMP4) follow it frame by frame; H.264 takes its quality at ICM_COMPRESS_BEGIN.
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;  // the previous frame, for codecs that want it (null otherwise)
    LPVOID lpPrev;
} ICCOMPRESS;

// ICCOMPRESSFRAMES.dwFlags
#define ICCOMPRESSFRAMES_PADDING 0x00000001

typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPARAM lOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPARAM lInput;
    LONG lStartFrame;
    LONG lFrameCount;
    LONG lQuality;   // 0..10000, or -1
    LONG lDataRate;  // bytes per second, 0 for no limit
    LONG lKeyRate;   // a key frame every lKeyRate frames, 0 for the codec's choice
    DWORD dwRate;    // frames per second is dwRate / dwScale
    DWORD dwScale;
    DWORD dwOverheadPerFrame;
    DWORD dwReserved2;
    LONG(CALLBACK* GetData)(LPARAM lInput, LONG lFrame, LPVOID lpBits, LONG len);
    LONG(CALLBACK* PutData)(LPARAM lOutput, LONG lFrame, LPVOID lpBits, LONG len);
} ICCOMPRESSFRAMES;

// lParam1: input BITMAPINFO*, lParam2: output BITMAPINFO* (null: any output the codec likes).
#define ICM_DECOMPRESS_QUERY (ICM_USER + 11)
// lParam1: input BITMAPINFO*, lParam2: output BITMAPINFO* to fill, or null to ask for its size
// (answered as a positive number of bytes).
#define ICM_DECOMPRESS_GET_FORMAT (ICM_USER + 10)
#define ICM_DECOMPRESS_BEGIN (ICM_USER + 12)
// lParam1: ICDECOMPRESS*, lParam2: its size. Needs ICM_DECOMPRESS_BEGIN with the same formats.
#define ICM_DECOMPRESS (ICM_USER + 13)
#define ICM_DECOMPRESS_END (ICM_USER + 14)

// ICDECOMPRESS.dwFlags
#define ICDECOMPRESS_HURRYUP 0x80000000L
#define ICDECOMPRESS_UPDATE 0x40000000L
#define ICDECOMPRESS_PREROLL 0x20000000L
#define ICDECOMPRESS_NULLFRAME 0x10000000L
#define ICDECOMPRESS_NOTKEYFRAME 0x08000000L

typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
} ICDECOMPRESS;

// ---- functions --------------------------------------------------------------------------------

// fccType 0: codecs of any type. fccHandler below 65536 is an index among the codecs of that type
// (0, 1, 2, ... until FALSE); otherwise a handler code. Fills dwSize, fccType, fccHandler,
// dwFlags, the versions, the name, the description and the driver name.
BOOL WINAPI ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo);
// Null when no installed codec of that type has the handler, or it cannot work in that mode.
HIC WINAPI ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
// ICERR_OK, or ICERR_BADHANDLE.
LRESULT WINAPI ICClose(HIC hic);
// The number of bytes of *picinfo filled (at most cb), 0 for a bad handle or argument.
LRESULT WINAPI ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);
// ICERR_UNSUPPORTED for messages the codec does not know.
LRESULT WINAPI ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
// The first codec of the type (fccHandler 0: of any handler, tried first when given) that opens in
// wFlags (ICMODE_DECOMPRESS, ICMODE_FASTDECOMPRESS or ICMODE_QUERY: decompresses lpbiIn into
// lpbiOut; ICMODE_COMPRESS or ICMODE_FASTCOMPRESS: compresses it) and accepts the formats.
HIC WINAPI ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER lpbiIn,
                    LPBITMAPINFOHEADER lpbiOut, WORD wFlags);
DWORD WINAPI ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData,
                          LPBITMAPINFOHEADER lpbi, LPVOID lpBits);
// One ICM_COMPRESS. lpbiOutput->biSizeImage receives the size of the compressed frame.
DWORD WINAPI ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                        LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid,
                        LPDWORD lpdwFlags, LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                        LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev);

// One picture in one call; a compressed input states the size of its data in biSizeImage.
// hic null: the manager finds a codec for the formats. lpbiOut null:
// the codec's own output format for the input (the DIB entry: the input's format). lpBits null:
// the bits follow the input's header and colour table. Returns a new movable global memory block
// holding a packed DIB (a 40-byte header with biSizeImage and biClrUsed set, the colour table, the
// bits), owned by the caller (GlobalFree), or null.
HANDLE WINAPI ICImageDecompress(HIC hic, UINT uiFlags, LPBITMAPINFO lpbiIn, LPVOID lpBits,
                                LPBITMAPINFO lpbiOut);
// One picture compressed as a key frame. hic null: the manager finds a codec that compresses into
// lpbiOut (which then names the codec in biCompression). lpbiOut null: the codec's own output
// format. lQuality 0..10000 or ICQUALITY_DEFAULT. plSize, if given, holds the largest size
// wanted (0: any) and receives the size made. Returns a new movable global memory block holding
// the output format (header and what follows it) then the compressed bytes, with biSizeImage
// set, owned by the caller (GlobalFree), or null.
HANDLE WINAPI ICImageCompress(HIC hic, UINT uiFlags, LPBITMAPINFO lpbiIn, LPVOID lpBits,
                              LPBITMAPINFO lpbiOut, LONG lQuality, LONG* plSize);

#ifdef __cplusplus
}
#endif

#define ICDecompressQuery(hic, lpbiInput, lpbiOutput) \
    ICSendMessage(hic, ICM_DECOMPRESS_QUERY, (DWORD_PTR)(lpbiInput), (DWORD_PTR)(lpbiOutput))
#define ICDecompressGetFormat(hic, lpbiInput, lpbiOutput)                        \
    ((LONG)ICSendMessage(hic, ICM_DECOMPRESS_GET_FORMAT, (DWORD_PTR)(lpbiInput), \
                         (DWORD_PTR)(lpbiOutput)))
#define ICDecompressGetFormatSize(hic, lpbi) ICDecompressGetFormat(hic, lpbi, 0)
#define ICDecompressBegin(hic, lpbiInput, lpbiOutput) \
    ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, (DWORD_PTR)(lpbiInput), (DWORD_PTR)(lpbiOutput))
#define ICDecompressEnd(hic) ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0)
#define ICLocateDecompressor(fccType, fccHandler, lpbiIn, lpbiOut) \
    ICLocate(fccType, fccHandler, lpbiIn, lpbiOut, ICMODE_DECOMPRESS)
#define ICLocateCompressor(fccType, fccHandler, lpbiIn, lpbiOut) \
    ICLocate(fccType, fccHandler, lpbiIn, lpbiOut, ICMODE_COMPRESS)

#define ICCompressQuery(hic, lpbiInput, lpbiOutput) \
    ICSendMessage(hic, ICM_COMPRESS_QUERY, (DWORD_PTR)(lpbiInput), (DWORD_PTR)(lpbiOutput))
#define ICCompressGetFormat(hic, lpbiInput, lpbiOutput)                        \
    ((LONG)ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, (DWORD_PTR)(lpbiInput), \
                         (DWORD_PTR)(lpbiOutput)))
#define ICCompressGetFormatSize(hic, lpbi) ICCompressGetFormat(hic, lpbi, 0)
#define ICCompressGetSize(hic, lpbiInput, lpbiOutput)                         \
    ((DWORD)ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, (DWORD_PTR)(lpbiInput), \
                          (DWORD_PTR)(lpbiOutput)))
#define ICCompressBegin(hic, lpbiInput, lpbiOutput) \
    ICSendMessage(hic, ICM_COMPRESS_BEGIN, (DWORD_PTR)(lpbiInput), (DWORD_PTR)(lpbiOutput))
#define ICCompressEnd(hic) ICSendMessage(hic, ICM_COMPRESS_END, 0, 0)
#define ICGetDefaultQuality(hic, pdw) \
    ICSendMessage(hic, ICM_GETDEFAULTQUALITY, (DWORD_PTR)(LPDWORD)(pdw), 0)
#define ICGetDefaultKeyFrameRate(hic, pdw) \
    ICSendMessage(hic, ICM_GETDEFAULTKEYFRAMERATE, (DWORD_PTR)(LPDWORD)(pdw), 0)

#ifdef __cplusplus
static_assert(sizeof(ICINFO) == 568, "ICINFO layout");
static_assert(offsetof(ICINFO, szDescription) == 56, "ICINFO layout");
#endif
