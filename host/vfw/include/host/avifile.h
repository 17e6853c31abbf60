// AVI files and streams of the host platform: the AVIFile functions, the file, stream, editable
// stream and frame reader interfaces, and their structures and constants.
//
// Files are real AVI files (AVI 1.0 and OpenDML, so any size). A file opened for writing is
// never changed in place: its new contents go to a file beside it, which replaces it when the
// file's last reference is released. Editable streams are lists of segments over their source
// streams; edits copy no sample data.
//
// Threads: every function and method may be called from any thread; a file, a stream and a
// frame reader may be used by several threads at once (calls on one object are serialised).
// A frame returned by a frame reader stays valid until that reader's next call.
#pragma once

#include <host/com.h>
#include <host/dib.h>
#include <host/types.h>

// ---- open modes (shared with the kernel's OpenFile family) ------------------------------------
#ifndef OF_READ
#define OF_READ 0x00000000
#define OF_WRITE 0x00000001
#define OF_READWRITE 0x00000002
#define OF_SHARE_COMPAT 0x00000000
#define OF_SHARE_EXCLUSIVE 0x00000010
#define OF_SHARE_DENY_WRITE 0x00000020
#define OF_SHARE_DENY_READ 0x00000030
#define OF_SHARE_DENY_NONE 0x00000040
#define OF_PARSE 0x00000100
#define OF_DELETE 0x00000200
#define OF_VERIFY 0x00000400
#define OF_CANCEL 0x00000800
#define OF_CREATE 0x00001000
#define OF_PROMPT 0x00002000
#define OF_EXIST 0x00004000
#define OF_REOPEN 0x00008000
#endif

// ---- results ------------------------------------------------------------------------------------
#define MAKE_AVIERR(error) MAKE_SCODE(SEVERITY_ERROR, FACILITY_ITF, 0x4000 + (error))
#define AVIERR_OK 0L
#define AVIERR_UNSUPPORTED MAKE_AVIERR(101)
#define AVIERR_BADFORMAT MAKE_AVIERR(102)
#define AVIERR_MEMORY MAKE_AVIERR(103)
#define AVIERR_INTERNAL MAKE_AVIERR(104)
#define AVIERR_BADFLAGS MAKE_AVIERR(105)
#define AVIERR_BADPARAM MAKE_AVIERR(106)
#define AVIERR_BADSIZE MAKE_AVIERR(107)
#define AVIERR_BADHANDLE MAKE_AVIERR(108)
#define AVIERR_FILEREAD MAKE_AVIERR(109)
#define AVIERR_FILEWRITE MAKE_AVIERR(110)
#define AVIERR_FILEOPEN MAKE_AVIERR(111)
#define AVIERR_COMPRESSOR MAKE_AVIERR(112)
#define AVIERR_NOCOMPRESSOR MAKE_AVIERR(113)
#define AVIERR_READONLY MAKE_AVIERR(114)
#define AVIERR_NODATA MAKE_AVIERR(115)
#define AVIERR_BUFFERTOOSMALL MAKE_AVIERR(116)
#define AVIERR_CANTCOMPRESS MAKE_AVIERR(117)
#define AVIERR_USERABORT MAKE_AVIERR(198)
#define AVIERR_ERROR MAKE_AVIERR(199)

// ---- stream types and chunk identifiers
// ----------------------------------------------------------
#define streamtypeVIDEO MAKEFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO MAKEFOURCC('a', 'u', 'd', 's')
#define streamtypeMIDI MAKEFOURCC('m', 'i', 'd', 's')
#define streamtypeTEXT MAKEFOURCC('t', 'x', 't', 's')

#define ckidSTREAMHANDLERDATA MAKEFOURCC('s', 't', 'r', 'd')
#define ckidSTREAMNAME MAKEFOURCC('s', 't', 'r', 'n')

// ---- index flags (AVIStreamWrite) ---------------------------------------------------------------
#define AVIIF_LIST 0x00000001L
#define AVIIF_KEYFRAME 0x00000010L
#define AVIIF_FIRSTPART 0x00000020L
#define AVIIF_LASTPART 0x00000040L
#define AVIIF_MIDPART (AVIIF_LASTPART | AVIIF_FIRSTPART)
#define AVIIF_NOTIME 0x00000100L
#define AVIIF_COMPUSE 0x0FFF0000L

// AVIStreamRead: as many samples as is convenient.
#define AVISTREAMREAD_CONVENIENT (-1L)

// ---- AVIStreamFindSample ------------------------------------------------------------------------
#define FIND_DIR 0x0000000FL
#define FIND_NEXT 0x00000001L
#define FIND_PREV 0x00000004L
#define FIND_FROM_START 0x00000008L
#define FIND_TYPE 0x000000F0L
#define FIND_KEY 0x00000010L
#define FIND_ANY 0x00000020L
#define FIND_FORMAT 0x00000040L
#define FIND_RET 0x0000F000L
#define FIND_POS 0x00000000L
#define FIND_LENGTH 0x00001000L
#define FIND_OFFSET 0x00002000L
#define FIND_SIZE 0x00003000L
#define FIND_INDEX 0x00004000L

// ---- information records
// --------------------------------------------------------------------------
#define AVISTREAMINFO_DISABLED 0x00000001
#define AVISTREAMINFO_FORMATCHANGES 0x00010000

#define AVIFILEINFO_HASINDEX 0x00000010
#define AVIFILEINFO_MUSTUSEINDEX 0x00000020
#define AVIFILEINFO_ISINTERLEAVED 0x00000100
#define AVIFILEINFO_WASCAPTUREFILE 0x00010000
#define AVIFILEINFO_COPYRIGHTED 0x00020000

#define AVIFILECAPS_CANREAD 0x00000001
#define AVIFILECAPS_CANWRITE 0x00000002
#define AVIFILECAPS_ALLKEYFRAMES 0x00000010
#define AVIFILECAPS_NOCOMPRESSION 0x00000020

// AVIStreamGetFrameOpen: the format that displays best instead of a given one.
#define AVIGETFRAMEF_BESTDISPLAYFMT 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _AVISTREAMINFOW {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    WCHAR szName[64];
} AVISTREAMINFOW, *LPAVISTREAMINFOW;

typedef struct _AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
} AVISTREAMINFOA, *LPAVISTREAMINFOA;

typedef struct _AVIFILEINFOW {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    WCHAR szFileType[64];
} AVIFILEINFOW, *LPAVIFILEINFOW;

typedef struct _AVIFILEINFOA {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    char szFileType[64];
} AVIFILEINFOA, *LPAVIFILEINFOA;

// The library is built with narrow strings: the plain names are the A forms.
typedef AVISTREAMINFOA AVISTREAMINFO;
typedef LPAVISTREAMINFOA LPAVISTREAMINFO;
typedef AVIFILEINFOA AVIFILEINFO;
typedef LPAVIFILEINFOA LPAVIFILEINFO;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

// ---- interfaces ---------------------------------------------------------------------------------
DEFINE_GUID(IID_IAVIFile, 0x00020020, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IAVIStream, 0x00020021, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IAVIStreaming, 0x00020022, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IGetFrame, 0x00020023, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IAVIEditStream, 0x00020024, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x46);

struct IAVIStream : public IUnknown {
    STDMETHOD(Create)(LPARAM lParam1, LPARAM lParam2) PURE;
    STDMETHOD(Info)(AVISTREAMINFOW* psi, LONG lSize) PURE;
    STDMETHOD_(LONG, FindSample)(LONG lPos, LONG lFlags) PURE;
    STDMETHOD(ReadFormat)(LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) PURE;
    STDMETHOD(SetFormat)(LONG lPos, LPVOID lpFormat, LONG cbFormat) PURE;
    STDMETHOD(Read)
    (LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
     LONG* plSamples) PURE;
    STDMETHOD(Write)
    (LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten,
     LONG* plBytesWritten) PURE;
    STDMETHOD(Delete)(LONG lStart, LONG lSamples) PURE;
    STDMETHOD(ReadData)(DWORD fcc, LPVOID lp, LONG* lpcb) PURE;
    STDMETHOD(WriteData)(DWORD fcc, LPVOID lp, LONG cb) PURE;
    STDMETHOD(SetInfo)(AVISTREAMINFOW* plInfo, LONG cbInfo) PURE;
};
typedef IAVIStream* PAVISTREAM;

struct IAVIFile : public IUnknown {
    STDMETHOD(Info)(AVIFILEINFOW* pfi, LONG lSize) PURE;
    STDMETHOD(GetStream)(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) PURE;
    STDMETHOD(CreateStream)(PAVISTREAM* ppStream, AVISTREAMINFOW* psi) PURE;
    STDMETHOD(WriteData)(DWORD ckid, LPVOID lpData, LONG cbData) PURE;
    STDMETHOD(ReadData)(DWORD ckid, LPVOID lpData, LONG* lpcbData) PURE;
    STDMETHOD(EndRecord)() PURE;
    STDMETHOD(DeleteStream)(DWORD fccType, LONG lParam) PURE;
};
typedef IAVIFile* PAVIFILE;

struct IAVIEditStream : public IUnknown {
    STDMETHOD(Cut)(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult) PURE;
    STDMETHOD(Copy)(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult) PURE;
    STDMETHOD(Paste)
    (LONG* plPos, LONG* plLength, PAVISTREAM pstream, LONG lStart, LONG lEnd) PURE;
    STDMETHOD(Clone)(PAVISTREAM* ppResult) PURE;
    STDMETHOD(SetInfo)(AVISTREAMINFOW* lpInfo, LONG cbInfo) PURE;
};
typedef IAVIEditStream* PAVIEDITSTREAM;

struct IGetFrame : public IUnknown {
    STDMETHOD_(LPVOID, GetFrame)(LONG lPos) PURE;
    STDMETHOD(Begin)(LONG lStart, LONG lEnd, LONG lRate) PURE;
    STDMETHOD(End)() PURE;
    STDMETHOD(SetFormat)
    (LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int x, int y, int dx, int dy) PURE;
};
typedef IGetFrame* PGETFRAME;

extern "C" {

// ---- the library
// ----------------------------------------------------------------------------------
void WINAPI AVIFileInit(void);
void WINAPI AVIFileExit(void);

// ---- files
// ----------------------------------------------------------------------------------------
// lpHandler: null (the AVI file handler) or the handler class; other handlers are not offered.
HRESULT WINAPI AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler);
ULONG WINAPI AVIFileAddRef(PAVIFILE pfile);
ULONG WINAPI AVIFileRelease(PAVIFILE pfile);
HRESULT WINAPI AVIFileInfoA(PAVIFILE pfile, LPAVIFILEINFOA pfi, LONG lSize);
// fccType 0: the lParam-th stream of any type.
HRESULT WINAPI AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);
HRESULT WINAPI AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, LPAVISTREAMINFOA psi);

// ---- streams
// --------------------------------------------------------------------------------------
ULONG WINAPI AVIStreamAddRef(PAVISTREAM pavi);
ULONG WINAPI AVIStreamRelease(PAVISTREAM pavi);
HRESULT WINAPI AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize);
// With lpFormat null, *lpcbFormat receives the size of the format.
HRESULT WINAPI AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat);
HRESULT WINAPI AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat);
// With lpBuffer null, *plBytes and *plSamples receive what a read would give.
HRESULT WINAPI AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer,
                             LONG cbBuffer, LONG* plBytes, LONG* plSamples);
HRESULT WINAPI AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer,
                              LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten,
                              LONG* plBytesWritten);
LONG WINAPI AVIStreamStart(PAVISTREAM pavi);
LONG WINAPI AVIStreamLength(PAVISTREAM pavi);
// Milliseconds from samples and back by the stream's rate and scale; -1 on failure. A time is
// rounded up and a sample down, so every sample survives the round trip when a sample lasts
// at least a millisecond.
LONG WINAPI AVIStreamSampleToTime(PAVISTREAM pavi, LONG lSample);
LONG WINAPI AVIStreamTimeToSample(PAVISTREAM pavi, LONG lTime);
// The position of the sample FIND_* asks for, or -1.
LONG WINAPI AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags);

// ---- editable streams ---------------------------------------------------------------------------
// psSource null: an empty editable stream; an editable source is cloned.
HRESULT WINAPI CreateEditableStream(PAVISTREAM* ppsEditable, PAVISTREAM psSource);
HRESULT WINAPI EditStreamCut(PAVISTREAM pavi, LONG* plStart, LONG* plLength, PAVISTREAM* ppResult);
HRESULT WINAPI EditStreamCopy(PAVISTREAM pavi, LONG* plStart, LONG* plLength, PAVISTREAM* ppResult);
// Inserts lEnd samples of pstream from lStart (lEnd -1: to its end) at *plPos; *plLength
// receives the number of samples inserted.
HRESULT WINAPI EditStreamPaste(PAVISTREAM pavi, LONG* plPos, LONG* plLength, PAVISTREAM pstream,
                               LONG lStart, LONG lEnd);
HRESULT WINAPI EditStreamClone(PAVISTREAM pavi, PAVISTREAM* ppResult);
// Sets what describes the whole stream (rate, scale, start, quality, frame, name, priority,
// language). An empty stream made without a source also takes its type, handler, flags, sample
// size and buffer size from lpInfo, and from then on accepts pastes of that type only.
HRESULT WINAPI EditStreamSetInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA lpInfo, LONG cbInfo);

// ---- frame readers
// -------------------------------------------------------------------------------- lpbiWanted null:
// the stream's own format for uncompressed video; AVIGETFRAMEF_BESTDISPLAYFMT in its place: 32-bit
// RGB.
PGETFRAME WINAPI AVIStreamGetFrameOpen(PAVISTREAM pavi, LPBITMAPINFOHEADER lpbiWanted);
// A packed DIB (header, colour table, bits) valid until the reader's next call, or null.
LPVOID WINAPI AVIStreamGetFrame(PGETFRAME pg, LONG lPos);
HRESULT WINAPI AVIStreamGetFrameClose(PGETFRAME pg);

}  // extern "C"

#define AVIFileOpen AVIFileOpenA
#define AVIFileInfo AVIFileInfoA
#define AVIFileCreateStream AVIFileCreateStreamA
#define AVIStreamInfo AVIStreamInfoA
#define EditStreamSetInfo EditStreamSetInfoA

static_assert(sizeof(AVISTREAMINFOA) == 140, "AVISTREAMINFOA layout");
static_assert(sizeof(AVISTREAMINFOW) == 204, "AVISTREAMINFOW layout");
static_assert(offsetof(AVISTREAMINFOA, rcFrame) == 52, "AVISTREAMINFOA layout");
static_assert(offsetof(AVISTREAMINFOA, szName) == 76, "AVISTREAMINFOA layout");
static_assert(sizeof(AVIFILEINFOA) == 108, "AVIFILEINFOA layout");
static_assert(sizeof(AVIFILEINFOW) == 172, "AVIFILEINFOW layout");

#endif  // __cplusplus
