// The AVIFile functions on files.
#include <host/avifile.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "avi/AviFile.h"
#include "streams/StreamInfoText.h"

namespace {

std::atomic<LONG> initCount{0};

}  // namespace

extern "C" void WINAPI AVIFileInit(void) {
    // Nothing needs setting up; the count keeps calls paired as on the platform.
    ++initCount;
}

extern "C" void WINAPI AVIFileExit(void) {
    // A failed exchange reloads n, so the test against zero is made again with the current count.
    // Extra calls leave it at 0 instead of driving it negative, even when several threads exit at
    // once.
    LONG n = initCount.load();
    while (n > 0 && !initCount.compare_exchange_weak(n, n - 1)) {
    }
}

extern "C" HRESULT WINAPI AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode,
                                       LPCLSID lpHandler) {
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!szFile || !*szFile) return AVIERR_BADPARAM;
    // Only the AVI file handler exists.
    if (lpHandler && *lpHandler != CLSID_NULL) return REGDB_E_CLASSNOTREG;
    constexpr UINT kKnownModes = OF_WRITE | OF_READWRITE | 0x70 | OF_CREATE;
    // Unknown bits are refused rather than ignored.
    if (uMode & ~kKnownModes) return AVIERR_BADFLAGS;
    // These are separate bits, so both can be set at once, which asks for two access modes.
    // OF_READ is zero and cannot be tested for; it is what remains when neither is set.
    if ((uMode & OF_WRITE) && (uMode & OF_READWRITE)) return AVIERR_BADFLAGS;
    host::vfw::AviFile* file = nullptr;
    HRESULT hr = host::vfw::AviFile::open(szFile, uMode, &file);
    if (hr == AVIERR_OK) *ppfile = file;
    return hr;
}

extern "C" ULONG WINAPI AVIFileAddRef(PAVIFILE pfile) {
    return pfile ? pfile->AddRef() : 0;
}

extern "C" ULONG WINAPI AVIFileRelease(PAVIFILE pfile) {
    return pfile ? pfile->Release() : 0;
}

extern "C" HRESULT WINAPI AVIFileInfoA(PAVIFILE pfile, LPAVIFILEINFOA pfi, LONG lSize) {
    if (!pfile) return AVIERR_BADHANDLE;
    if (!pfi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    AVIFILEINFOW wide{};
    // The wide structure is fetched whole, since lSize measures the narrow one, whose text fields
    // take fewer bytes. The caller's size limits just the final copy.
    HRESULT hr = pfile->Info(&wide, sizeof wide);
    if (FAILED(hr)) return hr;
    AVIFILEINFOA narrow{};
    host::vfw::fileInfoToNarrow(wide, narrow);
    std::memcpy(pfi, &narrow, std::min<size_t>(sizeof narrow, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

extern "C" HRESULT WINAPI AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType,
                                           LONG lParam) {
    // Cleared before the handle is checked, so the caller's pointer is null after a bad handle
    // too.
    if (ppavi) *ppavi = nullptr;
    if (!pfile) return AVIERR_BADHANDLE;
    if (!ppavi) return AVIERR_BADPARAM;
    return pfile->GetStream(ppavi, fccType, lParam);
}

extern "C" HRESULT WINAPI AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi,
                                               LPAVISTREAMINFOA psi) {
    if (ppavi) *ppavi = nullptr;
    if (!pfile) return AVIERR_BADHANDLE;
    if (!ppavi || !psi) return AVIERR_BADPARAM;
    AVISTREAMINFOW wide{};
    // The object takes wide text only, so the narrow description is converted into a local copy
    // that lives for the length of the call.
    host::vfw::streamInfoToWide(*psi, wide);
    return pfile->CreateStream(ppavi, &wide);
}
