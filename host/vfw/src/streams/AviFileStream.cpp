/*
 * Passes the work of a stream on to the AVI file it belongs to, adding the stream's number to each
 * forwarded call. The object keeps no position, format or samples of its own, so what the file
 * returns goes straight back to the caller. Its only state of its own is the reference count that
 * decides when it is deleted. Creating through the interface, deleting samples and changing the
 * header are refused without asking the file.
 */
#include "streams/AviFileStream.h"

namespace host::vfw {

// share takes a new reference, so the file stays open while a stream of it exists, even after the
// caller has released the file itself. That is why writeFile in Save.cpp drops its target streams
// before it drops the file.
AviFileStream::AviFileStream(AviFile* file, size_t number)
    : file_(ComRef<AviFile>::share(file)), number_(number) {}

// The pointer handed out carries a reference the caller must release. An unknown interface sets
// the pointer to null.
STDMETHODIMP AviFileStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAVIStream) {
        *ppv = static_cast<IAVIStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) AviFileStream::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) AviFileStream::Release() {
    // The count is kept in a local because refs_ no longer exists after the delete. Deleting the
    // stream also gives back its reference on the file.
    ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP AviFileStream::Create(LPARAM, LPARAM) {
    return AVIERR_UNSUPPORTED;
}

STDMETHODIMP AviFileStream::Info(AVISTREAMINFOW* psi, LONG lSize) {
    return file_->streamInfo(number_, psi, lSize);
}

STDMETHODIMP_(LONG) AviFileStream::FindSample(LONG lPos, LONG lFlags) {
    return file_->findSample(number_, lPos, lFlags);
}

STDMETHODIMP AviFileStream::ReadFormat(LONG, LPVOID lpFormat, LONG* lpcbFormat) {
    // Formats do not change along a stream.
    return file_->readFormat(number_, lpFormat, lpcbFormat);
}

STDMETHODIMP AviFileStream::SetFormat(LONG, LPVOID lpFormat, LONG cbFormat) {
    return file_->setFormat(number_, lpFormat, cbFormat);
}

STDMETHODIMP AviFileStream::Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                                 LONG* plBytes, LONG* plSamples) {
    return file_->read(number_, lStart, lSamples, lpBuffer, cbBuffer, plBytes, plSamples);
}

STDMETHODIMP AviFileStream::Write(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                                  DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten) {
    return file_->write(number_, lStart, lSamples, lpBuffer, cbBuffer, dwFlags, plSampWritten,
                        plBytesWritten);
}

STDMETHODIMP AviFileStream::Delete(LONG, LONG) {
    // Files only grow at their end; editable streams remove samples.
    return AVIERR_UNSUPPORTED;
}

STDMETHODIMP AviFileStream::ReadData(DWORD fcc, LPVOID lp, LONG* lpcb) {
    return file_->readStreamData(number_, fcc, lp, lpcb);
}

STDMETHODIMP AviFileStream::WriteData(DWORD fcc, LPVOID lp, LONG cb) {
    return file_->writeStreamData(number_, fcc, lp, cb);
}

STDMETHODIMP AviFileStream::SetInfo(AVISTREAMINFOW*, LONG) {
    // A file stream's header is set when it is created; editable streams change theirs.
    return AVIERR_UNSUPPORTED;
}

}  // namespace host::vfw
