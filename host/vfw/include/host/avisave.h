// Saving streams into a new AVI file: AVISaveV with one set of compression options per stream.
//
// Each stream is copied sample for sample unless its options ask for something else. A video
// stream whose options name a handler other than its own (or 'DIB ' for a compressed stream) is
// decoded and compressed by the codec installed under that handler, with dwQuality (0..10000,
// 4294967295 for the codec's default), a key frame every dwKeyFrameEvery frames with
// AVICOMPRESSF_KEYFRAMES and dwBytesPerSecond with AVICOMPRESSF_DATARATE (0 or 4294967295 in
// either: the codec's default); no codec under the handler gives AVIERR_NOCOMPRESSOR, frames that
// cannot be decoded AVIERR_CANTCOMPRESS. A compressed video stream saved with its own handler is
// copied as it is, except where an edit made a segment start on a frame that is not a key frame:
// from there to the segment's next key frame the frames are compressed again with the stream's
// own codec, a key frame first, so that the file decodes as the edited stream reads.
// An audio stream whose options carry a format (lpFormat, cbFormat) other than its own is
// converted into it when both are PCM (8, 16, 24 or 32 bits, or 32-bit float), or compressed into
// it through the audio codec manager (acmStream*) when the source is PCM; a compressed source
// gives AVIERR_UNSUPPORTED, a format no installed driver makes AVIERR_NOCOMPRESSOR.
// Options without AVICOMPRESSF_VALID, or none at all, copy.
// A file stream has one format: frames of an edited video stream that came from a stream of
// another format are converted into the stream's first format (uncompressed, 16 bits or more),
// and a frame that cannot be (another size, a palette of its own) gives AVIERR_BADFORMAT.
//
// The streams are interleaved: every dwInterleaveEvery frames of the first video stream (the
// first options with AVICOMPRESSF_INTERLEAVE say how many; 1 otherwise), or every second when
// there is no video, each stream's samples up to that time are written.
//
// The file is written under a temporary name beside the target and takes the target's name only
// when it is complete, so a failed or stopped save leaves no partial file there (an existing file
// of that name stays as it was). A new file gets the mode any new file gets (0666 less the umask);
// a file saved over keeps its mode. Buffers follow the sizes of the samples read, never the
// streams' suggested buffer sizes.
//
// Threads: the progress function is called on the caller's thread, with percentages from 0 to
// 100; a non-zero answer stops the save with AVIERR_USERABORT.
#pragma once

#include <host/avifile.h>

#define AVICOMPRESSF_INTERLEAVE 0x00000001
#define AVICOMPRESSF_DATARATE 0x00000002
#define AVICOMPRESSF_KEYFRAMES 0x00000004
#define AVICOMPRESSF_VALID 0x00000008

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    LPVOID lpFormat;
    DWORD cbFormat;
    LPVOID lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
} AVICOMPRESSOPTIONS, *LPAVICOMPRESSOPTIONS;

typedef BOOL(CALLBACK* AVISAVECALLBACK)(int);

// A new read-only stream giving psSource compressed as lpOptions ask: video frames by fccHandler
// (dwQuality, dwKeyFrameEvery and dwBytesPerSecond as for AVISaveV), compressed as they are read;
// PCM sound into lpFormat (cbFormat bytes) through the audio codec manager, all of it at once.
// pclsidHandler: null. AVIERR_NOCOMPRESSOR when no codec makes what is asked, AVIERR_CANTCOMPRESS
// when the source's frames cannot be decoded, AVIERR_BADPARAM for a quality above 10000 other
// than -1, AVIERR_UNSUPPORTED for sound that is not PCM and for other stream types.
// Threads: any thread; calls on the new stream are serialised.
HRESULT WINAPI AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource,
                                       AVICOMPRESSOPTIONS* lpOptions, CLSID* pclsidHandler);

// pclsidHandler: null (the AVI file handler). plpOptions, or one of its entries, may be null.
HRESULT WINAPI AVISaveVA(LPCSTR szFile, CLSID* pclsidHandler, AVISAVECALLBACK lpfnCallback,
                         int nStreams, PAVISTREAM* ppavi, LPAVICOMPRESSOPTIONS* plpOptions);

#ifdef __cplusplus
}
#endif

#define AVISaveV AVISaveVA

#ifdef __cplusplus
static_assert(sizeof(AVICOMPRESSOPTIONS) == 56, "AVICOMPRESSOPTIONS layout");
static_assert(offsetof(AVICOMPRESSOPTIONS, lpFormat) == 24, "AVICOMPRESSOPTIONS layout");
static_assert(offsetof(AVICOMPRESSOPTIONS, dwInterleaveEvery) == 52, "AVICOMPRESSOPTIONS layout");
#endif
