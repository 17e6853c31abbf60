// The AVIFile functions on editable streams.
#include <host/avifile.h>

#include <new>

#include "streams/ComRef.h"
#include "streams/EditStream.h"
#include "streams/StreamInfoText.h"

namespace {

// Relies on QueryInterface nulling its out pointer on refusal: the HRESULT is dropped, and callers
// learn that a stream is not editable from the empty reference. The pointer is used unchecked, so
// each caller rejects a null stream first.
host::vfw::ComRef<IAVIEditStream> editOf(PAVISTREAM pavi) {
    host::vfw::ComRef<IAVIEditStream> edit;
    pavi->QueryInterface(IID_IAVIEditStream, reinterpret_cast<void**>(edit.put()));
    return edit;
}

}  // namespace

extern "C" HRESULT WINAPI CreateEditableStream(PAVISTREAM* ppsEditable, PAVISTREAM psSource) {
    if (!ppsEditable) return AVIERR_BADPARAM;
    *ppsEditable = nullptr;
    if (!psSource) {
        auto* empty = new (std::nothrow) host::vfw::EditStream;
        if (!empty) return AVIERR_MEMORY;
        *ppsEditable = static_cast<IAVIStream*>(empty);
        return AVIERR_OK;
    }
    // An editable stream is copied, not wrapped.
    if (auto edit = editOf(psSource)) return edit->Clone(ppsEditable);
    // The clone branch above has already returned for editable sources, which keeps the rule that
    // over() only gets a stream that is not editable itself.
    host::vfw::EditStream* stream = nullptr;
    HRESULT hr = host::vfw::EditStream::over(psSource, &stream);
    if (hr == AVIERR_OK) *ppsEditable = static_cast<IAVIStream*>(stream);
    return hr;
}

extern "C" HRESULT WINAPI EditStreamCut(PAVISTREAM pavi, LONG* plStart, LONG* plLength,
                                        PAVISTREAM* ppResult) {
    // Cleared before the checks so that a refused call leaves no stale pointer behind. A null
    // ppResult is not refused here but passed on to Cut.
    if (ppResult) *ppResult = nullptr;
    if (!pavi) return AVIERR_BADHANDLE;
    auto edit = editOf(pavi);
    if (!edit) return AVIERR_UNSUPPORTED;
    return edit->Cut(plStart, plLength, ppResult);
}

extern "C" HRESULT WINAPI EditStreamCopy(PAVISTREAM pavi, LONG* plStart, LONG* plLength,
                                         PAVISTREAM* ppResult) {
    if (ppResult) *ppResult = nullptr;
    if (!pavi) return AVIERR_BADHANDLE;
    auto edit = editOf(pavi);
    if (!edit) return AVIERR_UNSUPPORTED;
    return edit->Copy(plStart, plLength, ppResult);
}

extern "C" HRESULT WINAPI EditStreamPaste(PAVISTREAM pavi, LONG* plPos, LONG* plLength,
                                          PAVISTREAM pstream, LONG lStart, LONG lEnd) {
    // Only the target has to offer the edit interface. The pasted stream is handed on as it is, so
    // a plain stream gets past this function too.
    if (!pavi || !pstream) return AVIERR_BADHANDLE;
    auto edit = editOf(pavi);
    if (!edit) return AVIERR_UNSUPPORTED;
    return edit->Paste(plPos, plLength, pstream, lStart, lEnd);
}

extern "C" HRESULT WINAPI EditStreamClone(PAVISTREAM pavi, PAVISTREAM* ppResult) {
    if (ppResult) *ppResult = nullptr;
    if (!pavi) return AVIERR_BADHANDLE;
    // The handle is tested first, so a call with both pointers null reports AVIERR_BADHANDLE.
    if (!ppResult) return AVIERR_BADPARAM;
    auto edit = editOf(pavi);
    if (!edit) return AVIERR_UNSUPPORTED;
    return edit->Clone(ppResult);
}

extern "C" HRESULT WINAPI EditStreamSetInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA lpInfo,
                                             LONG cbInfo) {
    if (!pavi) return AVIERR_BADHANDLE;
    if (!lpInfo) return AVIERR_BADPARAM;
    // The conversion takes the whole ANSI structure, so a shorter one is refused. The cast keeps
    // the comparison signed; against a bare sizeof, a cbInfo of -1 would turn into a huge unsigned
    // number and pass.
    if (cbInfo < static_cast<LONG>(sizeof(AVISTREAMINFOA))) return AVIERR_BADSIZE;
    auto edit = editOf(pavi);
    if (!edit) return AVIERR_UNSUPPORTED;
    AVISTREAMINFOW wide{};
    host::vfw::streamInfoToWide(*lpInfo, wide);
    // The size given is that of the wide structure, not cbInfo, because the text fields take more
    // bytes once widened.
    return edit->SetInfo(&wide, sizeof wide);
}
