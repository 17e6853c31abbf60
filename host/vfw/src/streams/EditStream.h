// An editable stream: IAVIStream over a list of segments of source streams, with the edits of
// IAVIEditStream. Reading reads through the segments; edits change only the list.
#pragma once

#include <host/avifile.h>

#include <mutex>
#include <vector>

#include "streams/ComRef.h"
#include "streams/EditSegments.h"
#include "streams/SegmentSource.h"

namespace host::vfw {

class EditStream final : public IAVIStream, public IAVIEditStream, public ISegmentSource {
  public:
    // An empty stream that takes its kind from the first paste.
    EditStream();
    // A stream of every sample of `source`, which must not be editable itself.
    static HRESULT over(IAVIStream* source, EditStream** out);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IAVIStream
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
    // IAVIEditStream
    STDMETHOD(Cut)(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult) override;
    STDMETHOD(Copy)(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult) override;
    STDMETHOD(Paste)
    (LONG* plPos, LONG* plLength, PAVISTREAM pstream, LONG lStart, LONG lEnd) override;
    STDMETHOD(Clone)(PAVISTREAM* ppResult) override;
    // ISegmentSource
    HRESULT segmentsOf(LONG start, LONG length, SegmentList& out) override;
    HRESULT sourceOf(LONG pos, IAVIStream** source, LONG* sourcePos) override;
    HRESULT sources(std::vector<ComRef<IAVIStream>>& out) override;

  private:
    ~EditStream() = default;

    // Samples [*start, *start + *length) clipped to the stream, as offsets from its start.
    HRESULT rangeLocked(const LONG* start, const LONG* length, int64_t& offset,
                        int64_t& count) const;
    HRESULT extract(LONG* plStart, LONG* plLength, PAVISTREAM* ppResult, bool remove);
    HRESULT setInfo(const AVISTREAMINFOW* info, LONG size);
    LONG findLocked(int64_t offset, LONG flags);

    RefCount refs_;
    std::mutex mutex_;
    bool typed_ = false;  // the header and format are known
    AVISTREAMINFOW info_{};
    std::vector<uint8_t> format_;
    SegmentList list_;
    DWORD edits_ = 0;
};

}  // namespace host::vfw
