// A stream of an AVI file (IAVIStream): a reference on the file and the stream's number; the
// file does the work.
#pragma once

#include <host/avifile.h>

#include "avi/AviFile.h"
#include "streams/ComRef.h"

namespace host::vfw {

// Lives on the heap and is shared through its reference count. It starts with one reference, which
// belongs to whoever created it.
class AviFileStream final : public IAVIStream {
  public:
    // Takes its own reference on the file; the one the caller holds remains the caller's to
    // release.
    AviFileStream(AviFile* file, size_t number);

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
    // Private, so outside code can neither delete a stream nor put one on the stack; Release ends
    // its life.
    ~AviFileStream() = default;

    RefCount refs_;
    // Given back when the stream is destroyed, which may be what finally closes the file.
    ComRef<AviFile> file_;
    // Fixed for the object's life; each forwarded call names the stream by it.
    const size_t number_;
};

}  // namespace host::vfw
