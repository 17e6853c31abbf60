// The AVIFile functions on frame readers.
#include <host/avifile.h>

#include "frames/FrameReader.h"

extern "C" PGETFRAME WINAPI AVIStreamGetFrameOpen(PAVISTREAM pavi, LPBITMAPINFOHEADER lpbiWanted) {
    if (!pavi) return nullptr;
    return host::vfw::FrameReader::open(pavi, lpbiWanted);
}

extern "C" LPVOID WINAPI AVIStreamGetFrame(PGETFRAME pg, LONG lPos) {
    return pg ? pg->GetFrame(lPos) : nullptr;
}

extern "C" HRESULT WINAPI AVIStreamGetFrameClose(PGETFRAME pg) {
    if (!pg) return AVIERR_BADHANDLE;
    // Gives back the caller's reference. The reader is a COM object, so it lives on while another
    // holder keeps one, and this caller must not use pg again.
    pg->Release();
    return AVIERR_OK;
}
