// A read-only video stream that gives another stream's frames compressed by a codec
// (AVIMakeCompressedStream): frames are decoded by a frame reader and compressed in order, so
// reading from the start to the end compresses each frame once. Going back starts the sequence
// again from the first frame, so every read of a frame gives the same bytes.
#pragma once

#include <host/avifile.h>
#include <host/avisave.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "streams/ComRef.h"
#include "streams/VideoCompressor.h"

namespace host::vfw {

class CompressedStream final : public IAVIStream {
  public:
    // AVIERR_NOCOMPRESSOR when no codec compresses under the options' handler, AVIERR_CANTCOMPRESS
    // when the source's frames cannot be read as pictures, AVIERR_BADFORMAT when the codec
    // cannot take them, AVIERR_BADPARAM for options out of range.
    static HRESULT make(IAVIStream* source, const AVICOMPRESSOPTIONS& options,
                        ComRef<IAVIStream>& out);

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(Create)(LPARAM lParam1, LPARAM lParam2) override;
    STDMETHOD(Info)(AVISTREAMINFOW* psi, LONG lSize) override;
    STDMETHOD_(LONG, FindSample)(LONG lPos, LONG lFlags) override;
    STDMETHOD(ReadFormat)(LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) override;
    STDMETHOD(SetFormat)(LONG lPos, LPVOID lpFormat, LONG cbFormat) override;
    STDMETHOD(Read)
    (LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
     LONG* plSamples) override;
    STDMETHOD(Write)
    (LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten,
     LONG* plBytesWritten) override;
    STDMETHOD(Delete)(LONG lStart, LONG lSamples) override;
    STDMETHOD(ReadData)(DWORD fcc, LPVOID lp, LONG* lpcb) override;
    STDMETHOD(WriteData)(DWORD fcc, LPVOID lp, LONG cb) override;
    STDMETHOD(SetInfo)(AVISTREAMINFOW* plInfo, LONG cbInfo) override;

  private:
    CompressedStream() = default;
    ~CompressedStream();

    // Compresses frames until frame `rel` (from the stream's start) is the one held.
    HRESULT compressThrough(int64_t rel);
    int64_t length() const { return info_.dwLength; }

    RefCount refs_;
    std::mutex mutex_;
    ComRef<IAVIStream> source_;
    PGETFRAME frames_ = nullptr;
    VideoCompressor compressor_;
    AVISTREAMINFOW info_{};
    int64_t next_ = 0;           // the next frame the sequence compresses
    std::vector<uint8_t> keys_;  // per frame compressed so far: 1 for a key frame
    std::vector<uint8_t> held_;  // frame next_ - 1, compressed
    uint32_t largest_ = 0;
};

// A read-only sound stream holding PCM `source` compressed into options.lpFormat through the
// audio codec manager. AVIERR_NOCOMPRESSOR when no driver makes that format, AVIERR_UNSUPPORTED
// for a source that is not PCM.
HRESULT makeCompressedSound(IAVIStream* source, const AVICOMPRESSOPTIONS& options,
                            ComRef<IAVIStream>& out);

}  // namespace host::vfw
