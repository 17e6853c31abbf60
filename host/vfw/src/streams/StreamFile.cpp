// A read-only file made of streams, and AVIMakeFileFromStreams.
#include "streams/StreamFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace host::vfw {

// Takes over the references in the vector, which the file then holds until it is destroyed. *file
// is written only on success, so callers clear it themselves beforehand.
HRESULT StreamFile::make(std::vector<ComRef<IAVIStream>> streams, PAVIFILE* file) {
    auto* f = new (std::nothrow) StreamFile;
    if (!f) return AVIERR_MEMORY;
    f->streams_ = std::move(streams);
    *file = f;
    return AVIERR_OK;
}

STDMETHODIMP StreamFile::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAVIFile) {
        *ppv = static_cast<IAVIFile*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) StreamFile::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) StreamFile::Release() {
    ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
}

// The file's timing and size come from its first video stream, or its first stream.
STDMETHODIMP StreamFile::Info(AVIFILEINFOW* pfi, LONG lSize) {
    if (!pfi) return AVIERR_BADPARAM;
    if (lSize < 0) return AVIERR_BADSIZE;
    AVIFILEINFOW info{};
    // Counts every stream, including those whose Info fails and which the loop then skips.
    info.dwStreams = static_cast<DWORD>(streams_.size());
    info.dwCaps = AVIFILECAPS_CANREAD;
    bool haveTiming = false, haveVideo = false;
    for (const ComRef<IAVIStream>& s : streams_) {
        AVISTREAMINFOW si{};
        if (FAILED(s->Info(&si, sizeof si))) continue;
        // The file suggests the largest buffer any of its streams asks for, whatever their type.
        info.dwSuggestedBufferSize = std::max(info.dwSuggestedBufferSize, si.dwSuggestedBufferSize);
        const bool video = si.fccType == streamtypeVIDEO;
        if (video && !haveVideo) {
            info.dwWidth = static_cast<DWORD>(si.rcFrame.right - si.rcFrame.left);
            info.dwHeight = static_cast<DWORD>(si.rcFrame.bottom - si.rcFrame.top);
        }
        // The first stream that answers sets the timing provisionally, and the first video stream
        // replaces it. For sound, video, video, the sound's timing is overwritten by the first
        // video's, and the second video changes neither timing nor size.
        if ((video && !haveVideo) || !haveTiming) {
            info.dwScale = si.dwScale;
            info.dwRate = si.dwRate;
            info.dwLength = si.dwLength;
            haveTiming = true;
        }
        // Updated last, because both tests above need to know whether a video stream came before
        // this one.
        haveVideo = haveVideo || video;
    }
    std::memcpy(pfi, &info, std::min<size_t>(sizeof info, static_cast<size_t>(lSize)));
    return AVIERR_OK;
}

STDMETHODIMP StreamFile::GetStream(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) {
    if (!ppStream) return AVIERR_BADPARAM;
    *ppStream = nullptr;
    if (lParam < 0) return AVIERR_BADPARAM;
    // The index counts only streams of the wanted type, or all of them when fccType is 0. Given
    // sound, video, video, asking for video 1 skips the sound, counts down past the first video
    // and returns the second.
    LONG n = lParam;
    for (const ComRef<IAVIStream>& s : streams_) {
        if (fccType != 0) {
            AVISTREAMINFOW si{};
            // A stream that cannot report its type is passed over without using up an index.
            if (FAILED(s->Info(&si, sizeof si)) || si.fccType != fccType) continue;
        }
        if (n-- == 0) {
            // This reference is the caller's to release; the file keeps its own, so the stream can
            // outlive the file.
            s->AddRef();
            *ppStream = s.get();
            return AVIERR_OK;
        }
    }
    return AVIERR_NODATA;
}

STDMETHODIMP StreamFile::CreateStream(PAVISTREAM* ppStream, AVISTREAMINFOW*) {
    if (ppStream) *ppStream = nullptr;
    return AVIERR_READONLY;
}

STDMETHODIMP StreamFile::WriteData(DWORD, LPVOID, LONG) {
    return AVIERR_READONLY;
}

STDMETHODIMP StreamFile::ReadData(DWORD, LPVOID, LONG* lpcbData) {
    if (!lpcbData) return AVIERR_BADPARAM;
    *lpcbData = 0;
    return AVIERR_NODATA;
}

STDMETHODIMP StreamFile::EndRecord() {
    return AVIERR_READONLY;
}

STDMETHODIMP StreamFile::DeleteStream(DWORD, LONG) {
    return AVIERR_READONLY;
}

}  // namespace host::vfw

extern "C" HRESULT WINAPI AVIMakeFileFromStreams(PAVIFILE* ppfile, int nStreams,
                                                 PAVISTREAM* papStreams) {
    using host::vfw::ComRef;
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (nStreams <= 0 || !papStreams) return AVIERR_BADPARAM;
    std::vector<ComRef<IAVIStream>> streams;
    // Growing the vector may throw, and the exception must not leave a C function, so it becomes
    // an error code.
    try {
        for (int i = 0; i < nStreams; ++i) {
            // One null entry refuses the whole call. The references gathered so far are dropped
            // with the local vector, and *ppfile stays null.
            if (!papStreams[i]) return AVIERR_BADPARAM;
            streams.push_back(ComRef<IAVIStream>::share(papStreams[i]));
        }
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    return host::vfw::StreamFile::make(std::move(streams), ppfile);
}
