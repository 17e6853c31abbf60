// The AVI file object behind IAVIFile, and the operations its streams call.
//
// A file opened for reading keeps the opened file's index in memory and reads chunks straight
// from it. A file opened for writing never writes into the file it names:
//  - a new file (OF_CREATE) is laid out as it is written in a temporary file beside the target,
//    with room left for the header list, which is written when the last reference goes;
//  - an existing file keeps its chunks where they are, new chunks go to a temporary data file,
//    and if anything changed a complete new file is written beside it at the end.
// Either way the finished file is flushed to disk and then renamed over the target, so a full
// disk or a crash leaves the old file as it was. A stream that never got a format is not
// written (it holds nothing, and a reader could not take it).
#pragma once

#include <host/avifile.h>

#include <memory>
#include <mutex>
#include <string>

#include "avi/AviModel.h"
#include "avi/AviSegmentWriter.h"
#include "avi/FileIo.h"
#include "streams/ComRef.h"

namespace host::vfw {

class AviFile final : public IAVIFile {
  public:
    static HRESULT open(const char* path, UINT mode, AviFile** file);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IAVIFile
    STDMETHOD(Info)(AVIFILEINFOW* pfi, LONG lSize) override;
    STDMETHOD(GetStream)(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) override;
    STDMETHOD(CreateStream)(PAVISTREAM* ppStream, AVISTREAMINFOW* psi) override;
    STDMETHOD(WriteData)(DWORD ckid, LPVOID lpData, LONG cbData) override;
    STDMETHOD(ReadData)(DWORD ckid, LPVOID lpData, LONG* lpcbData) override;
    STDMETHOD(EndRecord)() override;
    STDMETHOD(DeleteStream)(DWORD fccType, LONG lParam) override;

    // For the streams, by stream number.
    HRESULT streamInfo(size_t stream, AVISTREAMINFOW* psi, LONG size);
    LONG findSample(size_t stream, LONG pos, LONG flags);
    HRESULT readFormat(size_t stream, LPVOID format, LONG* size);
    HRESULT setFormat(size_t stream, LPVOID format, LONG size);
    HRESULT read(size_t stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                 LONG* bytes, LONG* samplesRead);
    HRESULT write(size_t stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                  DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
    HRESULT readStreamData(size_t stream, DWORD fcc, LPVOID data, LONG* size);
    HRESULT writeStreamData(size_t stream, DWORD fcc, LPVOID data, LONG size);

    // The size at which written files go on in a new RIFF form; tests lower it to make
    // OpenDML files without writing gigabytes. 0 restores the default.
    static void setFormLimitForTesting(uint64_t limit);
    static uint64_t formLimit();

  private:
    AviFile() = default;
    ~AviFile();

    HRESULT openExisting(const char* path, UINT mode);
    HRESULT openNew(const char* path, UINT mode);
    const PosixFile& fileOf(const SampleChunk& chunk);
    bool readChunk(const SampleChunk& chunk, uint64_t from, void* buffer, size_t size);
    HRESULT appendChunk(size_t stream, const void* data, uint32_t size, bool key);
    HRESULT startLayout();
    // Writes what changed and puts the result in place of the target (the last release).
    void commit();
    bool commitLaidOut();
    bool rewriteInto(PosixFile& out);
    // The lock for reading the model: a file opened for reading only never changes after it is
    // open, so its readers, many per frame, share it without one.
    std::unique_lock<std::mutex> lockForReading() {
        return writable_ ? std::unique_lock<std::mutex>(mutex_) : std::unique_lock<std::mutex>();
    }

    RefCount refs_;
    std::mutex mutex_;
    FileModel model_;
    std::string path_;
    bool writable_ = false;
    bool created_ = false;
    bool modified_ = false;
    ShareLock shareLock_;
    PosixFile original_;
    // The temporary file beside the target: the new file itself (created files) or the chunks
    // added to an existing one.
    PosixFile data_;
    std::string dataPath_;
    uint64_t dataEnd_ = 0;
    std::unique_ptr<AviSegmentWriter> writer_;
};

}  // namespace host::vfw
