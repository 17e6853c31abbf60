// A read-only stream whose samples live in memory: the picture or sound taken from the clipboard.
#pragma once

#include <host/avifile.h>

#include <cstdint>
#include <vector>

#include "streams/ComRef.h"

namespace host::vfw {

class MemoryStream final : public IAVIStream {
  public:
    // info.dwSampleSize 0: every entry of `samples` is one sample (a video frame); otherwise the
    // first entry holds all samples back to back. dwLength is set from them.
    static ComRef<IAVIStream> make(const AVISTREAMINFOW& info, std::vector<uint8_t> format,
                                   std::vector<std::vector<uint8_t>> samples);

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
    MemoryStream() = default;
    ~MemoryStream() = default;
    int64_t length() const;

    RefCount refs_;
    AVISTREAMINFOW info_{};
    std::vector<uint8_t> format_;
    std::vector<std::vector<uint8_t>> samples_;
};

}  // namespace host::vfw
