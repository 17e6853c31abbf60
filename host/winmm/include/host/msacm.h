// The host platform's audio codec manager: the installed audio codec drivers (IMA ADPCM,
// Microsoft ADPCM, A-law, mu-law, GSM 6.10, MPEG layer 2 and layer 3, and the PCM converter),
// their format tags, suggested formats and conversion streams between two formats.
//
// A stream converts synchronously inside acmStreamConvert; asynchronous streams are not offered
// (ACM_STREAMOPENF_ASYNC gives MMSYSERR_NOTSUPPORTED). A stream converts in pieces: a
// compressed source is consumed in whole blocks (a partial block waits for the next call or for
// ACM_STREAMCONVERTF_END), and output that does not fit the destination is kept for the next
// call. The wave mapper (WAVE_MAPPER) plays every format a driver decodes (waveOutOpen) and
// records every format a driver encodes (waveInOpen).
//
// Threads: every function may be called from any thread; one stream is converted by one thread
// at a time (calls on one stream are serialised).
#pragma once

#include <host/mmsystem.h>

#ifdef __cplusplus
extern "C" {
#endif

HOST_DECLARE_HANDLE(HACMDRIVERID);
HOST_DECLARE_HANDLE(HACMDRIVER);
HOST_DECLARE_HANDLE(HACMSTREAM);
typedef HACMSTREAM* LPHACMSTREAM;

#define ACMERR_BASE 512
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define ACMERR_CANCELED (ACMERR_BASE + 3)

#define ACMDRIVERDETAILS_SUPPORTF_CODEC 0x00000001u
#define ACMDRIVERDETAILS_SUPPORTF_CONVERTER 0x00000002u
#define ACMDRIVERDETAILS_SUPPORTF_FILTER 0x00000004u

#define ACM_DRIVERENUMF_NOLOCAL 0x40000000u
#define ACM_DRIVERENUMF_DISABLED 0x80000000u

#define ACM_FORMATTAGDETAILSF_INDEX 0x00000000u
#define ACM_FORMATTAGDETAILSF_FORMATTAG 0x00000001u
#define ACM_FORMATTAGDETAILSF_LARGESTSIZE 0x00000002u
#define ACMFORMATTAGDETAILS_FORMATTAG_CHARS 48

#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000u
#define ACM_FORMATSUGGESTF_NCHANNELS 0x00020000u
#define ACM_FORMATSUGGESTF_NSAMPLESPERSEC 0x00040000u
#define ACM_FORMATSUGGESTF_WBITSPERSAMPLE 0x00080000u

#define ACM_STREAMOPENF_QUERY 0x00000001u
#define ACM_STREAMOPENF_ASYNC 0x00000002u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u

#define ACM_STREAMSIZEF_SOURCE 0x00000000u
#define ACM_STREAMSIZEF_DESTINATION 0x00000001u

#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMCONVERTF_START 0x00000010u
#define ACM_STREAMCONVERTF_END 0x00000020u

#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000u

// Return FALSE to end the enumeration.
typedef BOOL(CALLBACK* ACMDRIVERENUMCB)(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);

typedef struct tACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;  // the largest format record of the tag
    DWORD fdwSupport;
    DWORD cStandardFormats;
    CHAR szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
} ACMFORMATTAGDETAILSA, *LPACMFORMATTAGDETAILSA;

typedef struct tACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
} ACMSTREAMHEADER, *LPACMSTREAMHEADER;

typedef struct wavefilter_tag WAVEFILTER, *LPWAVEFILTER;

// Every installed driver, each with its ACMDRIVERDETAILS_SUPPORTF_ flags.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum);
// A format tag by index (over every driver when `had` is null) or by tag, or the tag whose
// format record is largest; ACMERR_NOTPOSSIBLE when there is no such tag.
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, LPACMFORMATTAGDETAILSA paftd, DWORD fdwDetails);
// The format a driver converts `pwfxSrc` to: PCM for a compressed source; for PCM, the tag asked
// for in pwfxDst with ACM_FORMATSUGGESTF_WFORMATTAG (otherwise PCM). The other flags keep the
// corresponding fields of pwfxDst. ACMERR_NOTPOSSIBLE when nothing fits, MMSYSERR_INVALPARAM
// when `cbwfxDst` cannot hold the suggestion.
MMRESULT acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                          DWORD cbwfxDst, DWORD fdwSuggest);
// ACMERR_NOTPOSSIBLE when no driver converts between the two formats. With
// ACM_STREAMOPENF_QUERY only answers.
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                       LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR dwCallback,
                       DWORD_PTR dwInstance, DWORD fdwOpen);
// With ACM_STREAMSIZEF_SOURCE: the destination bytes that `cbInput` source bytes can fill at
// most; with ACM_STREAMSIZEF_DESTINATION: the source bytes that fill at most `cbInput`.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare);
MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

#ifdef __cplusplus
}
#endif
