/*
 * Serves the bytes of one host file to a parser through a pin that appears once a file is open.
 * Load opens the file, settles the stream type and stores the handle; after that the pin's reader
 * turns sample times into byte ranges and fetches them through readAt, which queued and
 * synchronous reads share. Request only checks and queues a sample, and the disk read happens on
 * the thread that calls WaitForNext. The filter lock covers loading, io_ covers the file position,
 * and the reader's mutex_ covers the queue and the flush flag.
 */
#include "filters/AsyncFileSource.h"

#include "base/FilterCreate.h"
#include "mapper/FilterRegistry.h"

#include <dshowbase/MemoryAllocator.h>
#include <dshowbase/WideStrings.h>
#include <host/comclass.h>
#include <host/objbase.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <string.h>

#include <chrono>
#include <vector>

namespace {

constexpr LONGLONG kUnits = 10000000;

const AMOVIESETUP_MEDIATYPE kStreamType = {&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE,
                                  &CLSID_NULL, nullptr, 1, &kStreamType}};

// The byte range a sample asks for through its times.
HRESULT requestedRange(IMediaSample* sample, LONGLONG fileLength, LONGLONG* position,
                       LONG* length) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    // Times of 40,960,000,000 and 81,920,000,000 give position 4096 and length 4096. The range may
    // run past the end of the file; the read then comes back short.
    const LONGLONG first = start / kUnits;
    const LONGLONG end = stop / kUnits;
    // Empty and reversed ranges are refused, and so is one larger than the sample's buffer, since
    // readInto writes the whole length there. The size test also means the cast to LONG below
    // loses nothing.
    if (first < 0 || end <= first || end - first > sample->GetSize()) {
        return E_INVALIDARG;
    }
    // A request that starts at or past the end has nothing to read: the caller learns it at
    // once rather than from an empty sample later.
    if (first >= fileLength) {
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    }
    *position = first;
    *length = static_cast<LONG>(end - first);
    return S_OK;
}

}  // namespace

const AMOVIESETUP_FILTER AsyncFileSource::kSetup = {&CLSID_AsyncReader, u"File Source (Async.)",
                                                    MERIT_UNLIKELY, 1, kPins};

// ---- the pin -----------------------------------------------------------------------------

AsyncReaderPin::AsyncReaderPin(AsyncFileSource* source, CRITICAL_SECTION* lock)
    : PinBase(source, lock, u"Output", PINDIR_OUTPUT), source_(source) {}

HRESULT AsyncReaderPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    // The reader is a separate object, but its QueryInterface and reference counts go to the pin,
    // so holding an IAsyncReader counts as holding the pin.
    if (IsEqualIID(iid, IID_IAsyncReader)) {
        return ComObjectBase::handOut(&reader_, out);
    }
    return PinBase::innerQueryInterface(iid, out);
}

// Only the major type and subtype are compared; the format block plays no part. A refusal is
// S_FALSE, not an error.
HRESULT AsyncReaderPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    const AM_MEDIA_TYPE& ours = source_->streamType();
    if (!IsEqualGUID(type->majortype, ours.majortype)) {
        return S_FALSE;
    }
    // A reader asking for any subtype of the stream takes this one.
    if (!IsEqualGUID(type->subtype, GUID_NULL) && !IsEqualGUID(type->subtype, ours.subtype)) {
        return S_FALSE;
    }
    return S_OK;
}

// The one type is read from the source on each call, so it is the one Load settled on. Positions
// past it end the enumeration with a success code, while a negative one is the caller's error.
HRESULT AsyncReaderPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return type->assign(&source_->streamType());
}

STDMETHODIMP AsyncReaderPin::Reader::RequestAllocator(IMemAllocator* preferred,
                                                      ALLOCATOR_PROPERTIES* properties,
                                                      IMemAllocator** actual) {
    if (!properties || !actual) {
        return E_POINTER;
    }
    *actual = nullptr;
    // Reads go through the host's file calls into any buffer, so no alignment is needed.
    ALLOCATOR_PROPERTIES wanted = *properties;
    if (wanted.cbAlign < 1) {
        wanted.cbAlign = 1;
    }
    ALLOCATOR_PROPERTIES agreed = {};
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &agreed))) {
        // The caller gets a reference of its own here, as it does with the allocator created
        // below, so it releases *actual the same way in both cases. *properties then holds what
        // was agreed, which can differ from what was asked.
        preferred->AddRef();
        *actual = preferred;
        *properties = agreed;
        return S_OK;
    }
    IMemAllocator* allocator = nullptr;
    HRESULT hr =
        MemoryAllocator::create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    if (FAILED(hr)) {
        return hr;
    }
    hr = allocator->SetProperties(&wanted, &agreed);
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    *actual = allocator;
    *properties = agreed;
    return S_OK;
}

STDMETHODIMP AsyncReaderPin::Reader::Request(IMediaSample* sample, DWORD_PTR user) {
    if (!sample) {
        return E_POINTER;
    }
    LONGLONG position = 0;
    LONG length = 0;
    // The range is checked now so that a bad request fails at once, but it is not kept: readInto
    // works it out again from the sample's times. Those times must therefore stay unchanged while
    // the sample is queued.
    HRESULT hr = requestedRange(sample, pin_->source_->length(), &position, &length);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (flushing_) {
        return VFW_E_WRONG_STATE;
    }
    // Taken only after the flush test, so a refused request leaves the reference count as it was.
    sample->AddRef();
    pending_.push_back({sample, user});
    queued_.notify_all();
    return S_OK;
}

HRESULT AsyncReaderPin::Reader::readInto(IMediaSample* sample) {
    LONGLONG position = 0;
    LONG length = 0;
    HRESULT hr = requestedRange(sample, pin_->source_->length(), &position, &length);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) {
        return hr;
    }
    LONG read = 0;
    hr = pin_->source_->readAt(position, length, buffer, &read);
    if (FAILED(hr)) {
        return hr;
    }
    sample->SetActualDataLength(read);
    // In a 10,000-byte file, a request for 4096 bytes at 8192 reads 1808, and the stop time is
    // pulled back to byte 10,000.
    if (read < length) {
        REFERENCE_TIME start = position * kUnits;
        REFERENCE_TIME stop = (position + read) * kUnits;
        sample->SetTime(&start, &stop);
        return S_FALSE;
    }
    return S_OK;
}

STDMETHODIMP AsyncReaderPin::Reader::WaitForNext(DWORD timeout, IMediaSample** sample,
                                                 DWORD_PTR* user) {
    if (!sample || !user) {
        return E_POINTER;
    }
    *sample = nullptr;
    *user = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    // A flush counts as ready, so that a waiter with an empty queue wakes instead of sleeping
    // until a request comes.
    auto ready = [this] { return flushing_ || !pending_.empty(); };
    if (timeout == INFINITE) {
        queued_.wait(hold, ready);
    } else if (!queued_.wait_for(hold, std::chrono::milliseconds(timeout), ready)) {
        return VFW_E_TIMEOUT;
    }
    // Past the wait, an empty queue can only mean a flush. *sample stays null, which tells this
    // case from a queued request being given back.
    if (pending_.empty()) {
        return VFW_E_WRONG_STATE;
    }
    Pending next = pending_.front();
    pending_.pop_front();
    // The flag is copied under the lock, and the lock is dropped before the read so that Request
    // and BeginFlush do not wait for the disk.
    const bool flushing = flushing_;
    hold.unlock();
    // The queue's own reference goes; the caller kept the one it requested with.
    next.sample->Release();
    *sample = next.sample;
    *user = next.user;
    // The sample and user value are already set, so the caller gets its sample back even when the
    // read fails.
    return flushing ? VFW_E_WRONG_STATE : readInto(next.sample);
}

STDMETHODIMP AsyncReaderPin::Reader::SyncReadAligned(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    return readInto(sample);
}

STDMETHODIMP AsyncReaderPin::Reader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer) {
        return E_POINTER;
    }
    if (position < 0 || length < 0) {
        return E_INVALIDARG;
    }
    // Unlike the reads that take a sample, a position at or past the end is no error here: readAt
    // reports 0 bytes and the result is S_FALSE, or S_OK if length is 0 too.
    LONG read = 0;
    HRESULT hr = pin_->source_->readAt(position, length, buffer, &read);
    if (FAILED(hr)) {
        return hr;
    }
    return read == length ? S_OK : S_FALSE;
}

STDMETHODIMP AsyncReaderPin::Reader::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) {
        return E_POINTER;
    }
    *total = pin_->source_->length();
    *available = *total;
    return S_OK;
}

STDMETHODIMP AsyncReaderPin::Reader::BeginFlush() {
    std::lock_guard<std::mutex> hold(mutex_);
    flushing_ = true;
    // Without this a thread waiting with no timeout would sleep through the flush. The queue is
    // not emptied here; each WaitForNext call during the flush hands one sample back unread.
    queued_.notify_all();
    return S_OK;
}

STDMETHODIMP AsyncReaderPin::Reader::EndFlush() {
    std::lock_guard<std::mutex> hold(mutex_);
    flushing_ = false;
    return S_OK;
}

// ---- the filter --------------------------------------------------------------------------

AsyncFileSource::AsyncFileSource(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_AsyncReader),
      pin_(this, filterLock.get()),
      persist_(owner(), CLSID_AsyncReader, this) {}

AsyncFileSource::~AsyncFileSource() {
    if (file_) {
        CloseHandle(file_);
    }
    delete[] fileName_;
}

HRESULT AsyncFileSource::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IFileSourceFilter)) {
        return handOut(static_cast<IFileSourceFilter*>(this), out);
    }
    if (IsEqualIID(iid, IID_IPersistStream)) {
        return handOut(&persist_, out);
    }
    return FilterBase::innerQueryInterface(iid, out);
}

FileNamePersist::Saved AsyncFileSource::persistedState() {
    ScopedLock hold(lock_);
    FileNamePersist::Saved saved;
    if (fileName_) {
        saved.name = fileName_;
        saved.majortype = type_.majortype;
        saved.subtype = type_.subtype;
    }
    return saved;
}

HRESULT AsyncFileSource::loadPersistedState(const FileNamePersist::Saved& saved) {
    // A source saved before a file was loaded stays without one.
    if (saved.name.empty()) return S_OK;
    // A saved state without a major type holds no stream type, so Load tells it from the file's
    // bytes.
    if (IsEqualGUID(saved.majortype, GUID_NULL)) return Load(saved.name.c_str(), nullptr);
    // The type its connection was made with, so that the saved connection is made again.
    AM_MEDIA_TYPE type;
    initMediaTypeRecord(&type);
    type.majortype = saved.majortype;
    type.subtype = saved.subtype;
    return Load(saved.name.c_str(), &type);
}

// No member is changed until every step that can fail has passed, so a failed Load leaves the
// source empty and free to try again. Each failure after the open closes the handle, and frees the
// name once it exists.
STDMETHODIMP AsyncFileSource::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) {
    if (!fileName) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    if (file_) {
        return E_UNEXPECTED;
    }
    // The length of -1 makes the count include the terminating zero, so path needs no extra byte.
    // A count of 0 means the name could not be converted.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return E_INVALIDARG;
    }
    std::vector<char> path(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, fileName, -1, path.data(), bytes, nullptr, nullptr);
    HANDLE file = CreateFileA(path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !file) {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    WCHAR* name = new (std::nothrow) WCHAR[wideLength(fileName) + 1];
    if (!name) {
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    wideCopy(name, fileName);
    MediaTypeRecord streamType;
    if (type) {
        HRESULT hr = streamType.assign(type);
        if (FAILED(hr)) {
            delete[] name;
            CloseHandle(file);
            return hr;
        }
    } else {
        streamType.majortype = MEDIATYPE_Stream;
        streamType.subtype = GUID_NULL;
        // The subtype the file types give its first bytes, as the graph's AddSourceFilter
        // chooses it: a saved graph's connection of this pin names that subtype.
        std::vector<BYTE> head(4096);
        DWORD got = 0;
        // A failed read is not an error: the subtype stays GUID_NULL. The read moves the file
        // position, which does no harm because readAt seeks before it reads.
        if (ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr)) {
            CLSID source = CLSID_NULL;
            GUID subtype = GUID_NULL;
            if (sourceForFileStart(head.data(), got, &source, &subtype))
                streamType.subtype = subtype;
        }
    }
    {
        // readAt tests file_ under io_, not under the filter lock, so the handle and its length
        // are set together under io_.
        std::lock_guard<std::mutex> io(io_);
        file_ = file;
        length_ = size.QuadPart;
    }
    fileName_ = name;
    type_ = streamType;
    // The pin count has just gone from 0 to 1; the new version tells pin enumerators handed out
    // earlier that they are stale.
    incrementPinVersion();
    return S_OK;
}

STDMETHODIMP AsyncFileSource::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) {
    if (!fileName) {
        return E_POINTER;
    }
    *fileName = nullptr;
    ScopedLock hold(lock_);
    if (!fileName_) {
        if (type) {
            initMediaTypeRecord(type);
        }
        return E_FAIL;
    }
    HRESULT hr = wideDuplicate(fileName_, fileName);
    if (FAILED(hr)) {
        return hr;
    }
    if (type) {
        hr = copyMediaTypeInto(type, &type_);
        // If the type cannot be copied, the name goes too, so the caller has nothing to free after
        // a failure.
        if (FAILED(hr)) {
            CoTaskMemFree(*fileName);
            *fileName = nullptr;
        }
    }
    return hr;
}

// The pin object exists from construction but is shown only once a file is open, since its type
// and its reads depend on Load.
int AsyncFileSource::pinCount() {
    ScopedLock hold(lock_);
    return file_ ? 1 : 0;
}

PinBase* AsyncFileSource::pinAt(int index) {
    ScopedLock hold(lock_);
    return file_ && index == 0 ? &pin_ : nullptr;
}

const AMOVIESETUP_FILTER* AsyncFileSource::setupData() {
    return &kSetup;
}

HRESULT AsyncFileSource::readAt(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
    *read = 0;
    // The handle has a single position, so the seek and the reads after it must stay under one
    // lock. A failure part-way leaves *read at 0, even when earlier passes filled some of the
    // buffer.
    std::lock_guard<std::mutex> hold(io_);
    if (!file_) {
        return VFW_E_NOT_CONNECTED;
    }
    // Starting at or past the end succeeds with 0 bytes; callers compare *read with length to
    // notice it.
    if (position >= length_ || length == 0) {
        return S_OK;
    }
    LARGE_INTEGER to = {};
    to.QuadPart = position;
    if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    LONG total = 0;
    // ReadFile may return fewer bytes than asked, so each pass goes on where the last one stopped.
    // A pass that brings nothing is the end of the file and leaves a short total.
    while (total < length) {
        DWORD got = 0;
        if (!ReadFile(file_, buffer + total, static_cast<DWORD>(length - total), &got, nullptr)) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (got == 0) {
            break;
        }
        total += static_cast<LONG>(got);
    }
    *read = total;
    return S_OK;
}

HRESULT createAsyncFileSource(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AsyncFileSource>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_AsyncReader, createAsyncFileSource)
