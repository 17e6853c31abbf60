// File Source (Async): IFileSourceFilter over a host file and one output pin, "Output", whose
// IAsyncReader reads the file for a parser downstream, in queued requests or synchronously.
//
// Every method may be called from any thread. Reads of the file are serialised (one position
// per file); queued requests are read when the caller collects them with WaitForNext, in the
// order they were made.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>
#include "base/FileNamePersist.h"
#include "base/FilterLock.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class AsyncFileSource;

class AsyncReaderPin final : public PinBase {
  public:
    AsyncReaderPin(AsyncFileSource* source, CRITICAL_SECTION* lock);

    // IAsyncReader, then the pin interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // IPin flushes do not reach an output pin: E_UNEXPECTED.
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  private:
    // The reader has flush methods of the same names as the pin's, so it is an object of its
    // own whose IUnknown is the pin's.
    class Reader final : public IAsyncReader {
      public:
        explicit Reader(AsyncReaderPin* pin) : pin_(pin) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            return pin_->QueryInterface(iid, out);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return pin_->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return pin_->Release(); }

        // The preferred allocator when it takes the properties, else a memory allocator.
        STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                      IMemAllocator** actual) override;
        // The sample's start and stop times are byte positions times 10,000,000.
        STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
        // S_OK, or S_FALSE when the file ended inside the request (the sample's length and stop
        // time say how much was read); VFW_E_WRONG_STATE for a request given back by a flush;
        // VFW_E_TIMEOUT when nothing was queued within the timeout.
        STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
        STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
        // S_FALSE when the file ends before length bytes.
        STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
        STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
        // Queued requests come back from WaitForNext with VFW_E_WRONG_STATE, and new ones are
        // refused, until EndFlush.
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;

      private:
        struct Pending {
            IMediaSample* sample;
            DWORD_PTR user;
        };
        HRESULT readInto(IMediaSample* sample);

        AsyncReaderPin* pin_;
        std::mutex mutex_;
        std::condition_variable queued_;
        std::deque<Pending> pending_;
        bool flushing_ = false;
    };

    AsyncFileSource* source_;
    Reader reader_{this};
};

class AsyncFileSource final : private FilterLockHolder,
                              public FilterBase,
                              public IFileSourceFilter,
                              private FileNamePersist::Owner {
  public:
    explicit AsyncFileSource(IUnknown* outer);
    ~AsyncFileSource() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IFileSourceFilter, IPersistStream (the file name, so that a saved graph reads the same
    // file), then the filter interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // Opens the file for reading. The type given is the pin's; without one the stream's subtype
    // is told from the file's first bytes (AVI and WAVE files; anything else has none). A second
    // Load is refused with E_UNEXPECTED: the pin may be connected to the first file's parser.
    // A file that cannot be opened gives the system's code (HRESULT_FROM_WIN32).
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    // The name as loaded and the pin's type; E_FAIL before a file is loaded.
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;

    // The pin exists once a file is loaded.
    int pinCount() override;
    PinBase* pinAt(int index) override;
    const AMOVIESETUP_FILTER* setupData() override;

    // Reads up to length bytes at position; *read says how many came.
    HRESULT readAt(LONGLONG position, LONG length, BYTE* buffer, LONG* read);
    LONGLONG length() const { return length_; }
    const MediaTypeRecord& streamType() const { return type_; }

    static const AMOVIESETUP_FILTER kSetup;

  private:
    FileNamePersist::Saved persistedState() override;
    // Loads the file as Load does, with the stream type it had.
    HRESULT loadPersistedState(const FileNamePersist::Saved& saved) override;

    AsyncReaderPin pin_;
    FileNamePersist persist_;
    std::mutex io_;
    HANDLE file_ = nullptr;
    LONGLONG length_ = 0;
    WCHAR* fileName_ = nullptr;
    MediaTypeRecord type_;
};
