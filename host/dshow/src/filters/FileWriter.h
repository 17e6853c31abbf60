// The File Writer: a renderer of byte streams that writes what its input pin is given at the
// positions it is given, into the file named through IFileSinkFilter.
//
// The upstream filter (the AVI multiplexer) writes through the input pin's IStream: Seek, then
// Write, from its streaming threads. The file is written in one pass into a new file beside the
// target; end of stream on the input completes it and only then gives it the target's name. A run
// that is stopped before end of stream, or whose writing failed, deletes that file again, so the
// target is never left half written and no stray file stays behind. A file that was at the
// target before is left as it was until a complete one replaces it.
//
// Every IBaseFilter, IPin, IFileSinkFilter and IPersistStream method may be called from any
// thread; the IStream methods come on the upstream streaming threads.
#pragma once

#include "base/FileNamePersist.h"
#include "base/FilterLock.h"

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>
#include <host/storage.h>

#include <memory>
#include <mutex>
#include <string>

class FileWriter;
namespace host::vfw {
class PosixFile;
}

class FileWriterInputPin final : public PinBase, public IStream {
  public:
    FileWriterInputPin(FileWriter* writer, CRITICAL_SECTION* lock);

    KRDSHOW_DELEGATING_IUNKNOWN
    // IStream, then the pin interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // Byte streams (MEDIATYPE_Stream) of any subtype.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // A peer that writes needs the stream before anything else: the pin offers no allocator.
    HRESULT activate() override;
    HRESULT deactivate() override;

    // Completes the file: its name becomes the target's. The result says whether it did.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // ISequentialStream, IStream over the file being written. Read, Seek and Stat work on what
    // was written; SetSize, CopyTo, Commit, Revert, the region locks and Clone are not offered.
    STDMETHODIMP Read(void* data, ULONG size, ULONG* read) override;
    STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                        ULARGE_INTEGER* written) override;
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream** out) override;

  private:
    FileWriter* writer_;
};

class FileWriter final : private FilterLockHolder,
                         public FilterBase,
                         public IFileSinkFilter,
                         private FileNamePersist::Owner {
  public:
    explicit FileWriter(IUnknown* outer);
    ~FileWriter() override;

    KRDSHOW_DELEGATING_IUNKNOWN
    // IFileSinkFilter, IPersistStream, then the filter interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    // The filter's class id, for IPersist on either path.
    STDMETHODIMP GetClassID(CLSID* classId) override;

    // IFileSinkFilter. The name is taken while the filter is stopped (else VFW_E_NOT_STOPPED);
    // null gives E_POINTER, an empty name E_INVALIDARG. The type, when given, is kept for
    // GetCurFile.
    STDMETHODIMP SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    // The name and type set; E_FAIL before a name was set.
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;

    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;

  private:
    friend class FileWriterInputPin;

    // The pin's work, under io_.
    HRESULT openTemporary();
    HRESULT complete();
    void discard();
    HRESULT write(const void* data, ULONG size, ULONG* written);
    HRESULT read(void* data, ULONG size, ULONG* read);
    HRESULT seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position);
    HRESULT stat(STATSTG* stat);

    FileNamePersist::Saved persistedState() override;
    HRESULT loadPersistedState(const FileNamePersist::Saved& saved) override;

    FileWriterInputPin pin_;
    FileNamePersist persist_;
    std::u16string fileName_;
    MediaTypeRecord type_;
    bool haveType_ = false;

    std::mutex io_;
    std::unique_ptr<host::vfw::PosixFile> file_;
    std::string target_;
    std::string temporary_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    HRESULT failure_ = S_OK;
};
