// A read-only file made of streams that live elsewhere (AVIMakeFileFromStreams, and the movies
// taken from the clipboard). It holds a reference on each stream and answers from them.
#pragma once

#include <host/avifile.h>

#include <vector>

#include "streams/ComRef.h"

namespace host::vfw {

class StreamFile final : public IAVIFile {
  public:
    // AVIERR_MEMORY when the file cannot be made.
    static HRESULT make(std::vector<ComRef<IAVIStream>> streams, PAVIFILE* file);

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(Info)(AVIFILEINFOW* pfi, LONG lSize) override;
    STDMETHOD(GetStream)(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) override;
    STDMETHOD(CreateStream)(PAVISTREAM* ppStream, AVISTREAMINFOW* psi) override;
    STDMETHOD(WriteData)(DWORD ckid, LPVOID lpData, LONG cbData) override;
    STDMETHOD(ReadData)(DWORD ckid, LPVOID lpData, LONG* lpcbData) override;
    STDMETHOD(EndRecord)() override;
    STDMETHOD(DeleteStream)(DWORD fccType, LONG lParam) override;

  private:
    StreamFile() = default;
    ~StreamFile() = default;

    RefCount refs_;
    std::vector<ComRef<IAVIStream>> streams_;
};

}  // namespace host::vfw
