// The AVIFile functions on streams.
#include <host/avifile.h>

#include <algorithm>
#include <cstring>

#include "streams/SampleTime.h"
#include "streams/StreamInfoText.h"

namespace {

// False for a null stream as well as a failing Info, so the callers below need one test for both
// and answer -1.
bool infoOf(PAVISTREAM pavi, AVISTREAMINFOW& info) {
    return pavi && SUCCEEDED(pavi->Info(&info, sizeof info));
}

}  // namespace

extern "C" ULONG WINAPI AVIStreamAddRef(PAVISTREAM pavi) {
    return pavi ? pavi->AddRef() : 0;
}

extern "C" ULONG WINAPI AVIStreamRelease(PAVISTREAM pavi) {
    return pavi ? pavi->Release() : 0;
}

// Streams only report the wide structure, so this asks for that and converts it to the narrow one.
extern "C" HRESULT WINAPI AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize) {
    if (!pavi) return AVIERR_BADHANDLE;
    if (!psi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    AVISTREAMINFOW wide{};
    HRESULT hr = pavi->Info(&wide, sizeof wide);
    if (FAILED(hr)) return hr;
    AVISTREAMINFOA narrow{};
    host::vfw::streamInfoToNarrow(wide, narrow);
    // Copies no more than the caller's size and no more than the structure holds. A shorter size
    // gets the leading fields, zero gets nothing and still succeeds, and bytes beyond the
    // structure are left untouched.
    std::memcpy(psi, &narrow, std::min<size_t>(sizeof narrow, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

// A null lpFormat is passed on rather than refused, because callers such as planStream use it to
// ask for the size first.
extern "C" HRESULT WINAPI AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat,
                                              LONG* lpcbFormat) {
    if (!pavi) return AVIERR_BADHANDLE;
    if (!lpcbFormat) return AVIERR_BADPARAM;
    return pavi->ReadFormat(lPos, lpFormat, lpcbFormat);
}

extern "C" HRESULT WINAPI AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat,
                                             LONG cbFormat) {
    if (!pavi) return AVIERR_BADHANDLE;
    return pavi->SetFormat(lPos, lpFormat, cbFormat);
}

extern "C" HRESULT WINAPI AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples,
                                        LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                                        LONG* plSamples) {
    // The counts are cleared before the handle is checked, so a caller that ignores the error
    // still finds zeros.
    if (plBytes) *plBytes = 0;
    if (plSamples) *plSamples = 0;
    if (!pavi) return AVIERR_BADHANDLE;
    return pavi->Read(lStart, lSamples, lpBuffer, cbBuffer, plBytes, plSamples);
}

extern "C" HRESULT WINAPI AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples,
                                         LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags,
                                         LONG* plSampWritten, LONG* plBytesWritten) {
    // Cleared first for the same reason as in AVIStreamRead.
    if (plSampWritten) *plSampWritten = 0;
    if (plBytesWritten) *plBytesWritten = 0;
    if (!pavi) return AVIERR_BADHANDLE;
    return pavi->Write(lStart, lSamples, lpBuffer, cbBuffer, dwFlags, plSampWritten,
                       plBytesWritten);
}

extern "C" LONG WINAPI AVIStreamStart(PAVISTREAM pavi) {
    AVISTREAMINFOW info{};
    return infoOf(pavi, info) ? static_cast<LONG>(info.dwStart) : -1;
}

// verify in Save.cpp compares this with the number of samples written, so the -1 given for a
// failed Info also counts as a mismatch there.
extern "C" LONG WINAPI AVIStreamLength(PAVISTREAM pavi) {
    AVISTREAMINFOW info{};
    return infoOf(pavi, info) ? static_cast<LONG>(info.dwLength) : -1;
}

// Rate and scale are asked from the stream on each call, so a changed header takes effect at once.
extern "C" LONG WINAPI AVIStreamSampleToTime(PAVISTREAM pavi, LONG lSample) {
    AVISTREAMINFOW info{};
    if (!infoOf(pavi, info)) return -1;
    return host::vfw::sampleToTime(lSample, info.dwRate, info.dwScale);
}

extern "C" LONG WINAPI AVIStreamTimeToSample(PAVISTREAM pavi, LONG lTime) {
    AVISTREAMINFOW info{};
    if (!infoOf(pavi, info)) return -1;
    return host::vfw::timeToSample(lTime, info.dwRate, info.dwScale);
}

// A null stream gives -1, the same answer CompressedStream gives when nothing is found.
extern "C" LONG WINAPI AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags) {
    return pavi ? pavi->FindSample(lPos, lFlags) : -1;
}
