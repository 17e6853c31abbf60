/*
 * Turns positioned writes arriving on an input pin into a finished file. Activating the pin
 * creates a temporary file, writes and seeks move one shared cursor through it, and end of stream
 * fixes its length and moves it onto the target; deactivation or destruction removes one that was
 * never completed. The pin forwards its stream calls to the filter, which holds all the state. The
 * filter's lock covers the chosen name and type, while io_ covers the open file, its cursor, its
 * length and the first write failure. A non-null file_ marks a run in progress.
 */
#include "filters/FileWriter.h"

#include "base/FilterCreate.h"

#include <dshowbase/ScopedLock.h>
#include <dshowbase/WideStrings.h>
#include <host/comclass.h>
#include <host/kernel.h>
#include <host/objbase.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "avi/FileIo.h"

namespace {

const AMOVIESETUP_MEDIATYPE kStreamType = {&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"in"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kStreamType}};

std::string utf8(const std::u16string& text) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminating null, so "a.avi" gives 6. A count of 1 is an empty text
    // and 0 a failed conversion; openTemporary() refuses the empty result of either.
    if (bytes <= 1) return {};
    std::vector<char> out(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    return std::string(out.data());
}

// Why a file could not be made, as the platform's codes say it.
HRESULT createFailure(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return E_ACCESSDENIED;
        case ENOENT:
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case ENOSPC:
            return STG_E_MEDIUMFULL;
        // Also taken when errno is still 0, which openTemporary() sets before it tries to create
        // the file.
        default:
            return STG_E_CANTSAVE;
    }
}

}  // namespace

// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter; an application has to
// add it itself.
const AMOVIESETUP_FILTER FileWriter::kSetup = {&CLSID_FileWriter, u"File writer", MERIT_DO_NOT_USE,
                                               1, kPins};

// ---- input pin ---------------------------------------------------------------------------

FileWriterInputPin::FileWriterInputPin(FileWriter* writer, CRITICAL_SECTION* lock)
    : PinBase(writer, lock, u"in", PINDIR_INPUT), writer_(writer) {}

HRESULT FileWriterInputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream))
        return handOut(static_cast<IStream*>(this), out);
    return PinBase::innerQueryInterface(iid, out);
}

HRESULT FileWriterInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    // S_FALSE is a success code, so callers must compare with S_OK instead of using SUCCEEDED.
    return IsEqualGUID(type->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

// The pin proposes no types of its own; the upstream pin has to bring one.
HRESULT FileWriterInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT FileWriterInputPin::activate() {
    return writer_->openTemporary();
}

HRESULT FileWriterInputPin::deactivate() {
    // After a completed run file_ is already null, so this leaves the finished target alone.
    writer_->discard();
    return S_OK;
}

STDMETHODIMP FileWriterInputPin::EndOfStream() {
    // The upstream caller gets the outcome of the whole file here, including an earlier write
    // failure. A second end of stream in the same run gives VFW_E_WRONG_STATE.
    return writer_->complete();
}

STDMETHODIMP FileWriterInputPin::BeginFlush() {
    // Writes reach the file on the caller's thread, so no queue needs emptying, and bytes already
    // written stay.
    return S_OK;
}

STDMETHODIMP FileWriterInputPin::EndFlush() {
    return S_OK;
}

STDMETHODIMP FileWriterInputPin::Read(void* data, ULONG size, ULONG* read) {
    return writer_->read(data, size, read);
}

STDMETHODIMP FileWriterInputPin::Write(const void* data, ULONG size, ULONG* written) {
    return writer_->write(data, size, written);
}

STDMETHODIMP FileWriterInputPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    return writer_->seek(move, origin, position);
}

STDMETHODIMP FileWriterInputPin::SetSize(ULARGE_INTEGER) {
    return E_NOTIMPL;
}

STDMETHODIMP FileWriterInputPin::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                        ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

STDMETHODIMP FileWriterInputPin::Commit(DWORD) {
    // Success here publishes nothing: the target changes only in complete().
    return S_OK;
}

STDMETHODIMP FileWriterInputPin::Revert() {
    return E_NOTIMPL;
}

STDMETHODIMP FileWriterInputPin::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP FileWriterInputPin::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP FileWriterInputPin::Stat(STATSTG* stat, DWORD) {
    return writer_->stat(stat);
}

STDMETHODIMP FileWriterInputPin::Clone(IStream** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// ---- the filter --------------------------------------------------------------------------

FileWriter::FileWriter(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_FileWriter),
      pin_(this, filterLock.get()),
      persist_(owner(), CLSID_FileWriter, this) {}

FileWriter::~FileWriter() {
    discard();
}

HRESULT FileWriter::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IFileSinkFilter))
        return handOut(static_cast<IFileSinkFilter*>(this), out);
    if (IsEqualIID(iid, IID_IPersistStream)) return handOut(&persist_, out);
    return FilterBase::innerQueryInterface(iid, out);
}

STDMETHODIMP FileWriter::GetClassID(CLSID* classId) {
    return FilterBase::GetClassID(classId);
}

STDMETHODIMP FileWriter::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) {
    if (!fileName) return E_POINTER;
    if (!*fileName) return E_INVALIDARG;
    ScopedLock hold(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (type) {
        // Copied before the name is touched, so a failed copy leaves the earlier file name in
        // place.
        HRESULT hr = type_.assign(type);
        if (FAILED(hr)) return hr;
    } else {
        type_.reset();
    }
    haveType_ = type != nullptr;
    fileName_ = fileName;
    persist_.markDirty();
    return S_OK;
}

STDMETHODIMP FileWriter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    ScopedLock hold(lock_);
    // Done before the name check so that the caller's record is initialised even when E_FAIL comes
    // back.
    if (type) initMediaTypeRecord(type);
    if (fileName_.empty()) return E_FAIL;
    HRESULT hr = wideDuplicate(fileName_.c_str(), fileName);
    if (FAILED(hr)) return hr;
    if (type && haveType_) {
        hr = copyMediaTypeInto(type, &type_);
        if (FAILED(hr)) {
            // The caller gets both name and type or neither, and so has nothing to free after a
            // failure.
            CoTaskMemFree(*fileName);
            *fileName = nullptr;
        }
    }
    return hr;
}

const AMOVIESETUP_FILTER* FileWriter::setupData() {
    return &kSetup;
}

FileNamePersist::Saved FileWriter::persistedState() {
    ScopedLock hold(lock_);
    FileNamePersist::Saved saved;
    saved.name = fileName_;
    if (haveType_) {
        saved.majortype = type_.majortype;
        saved.subtype = type_.subtype;
    }
    return saved;
}

HRESULT FileWriter::loadPersistedState(const FileNamePersist::Saved& saved) {
    ScopedLock hold(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    fileName_ = saved.name;
    type_.reset();
    // A null major type stands for "no type was set". Only the major type and subtype are
    // restored; a format block given to SetFileName does not survive saving and loading.
    haveType_ = !IsEqualGUID(saved.majortype, GUID_NULL);
    if (haveType_) {
        type_.majortype = saved.majortype;
        type_.subtype = saved.subtype;
    }
    return S_OK;
}

HRESULT FileWriter::openTemporary() {
    // Called under the filter's lock as the filter leaves the stopped state.
    if (fileName_.empty()) return E_FAIL;
    std::string target = utf8(fileName_);
    if (target.empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(io_);
    // Activation during a run keeps the open file, its cursor and its contents.
    if (file_) return S_OK;
    auto file = std::make_unique<host::vfw::PosixFile>();
    std::string temporary;
    // Cleared so that a failure which sets no errno is not reported with the code of some older
    // error.
    errno = 0;
    if (!host::vfw::createSiblingTemp(target, *file, temporary)) return createFailure(errno);
    // Members change only once the temporary exists, so a failed creation leaves no run open.
    file_ = std::move(file);
    target_ = std::move(target);
    temporary_ = std::move(temporary);
    position_ = 0;
    end_ = 0;
    failure_ = S_OK;
    return S_OK;
}

HRESULT FileWriter::complete() {
    std::lock_guard<std::mutex> hold(io_);
    if (!file_) return VFW_E_WRONG_STATE;
    // A failed write earlier in the run skips both the truncate and the replacement, leaving only
    // the removal of the temporary.
    HRESULT hr = failure_;
    // Zeros at the end that were left as holes still belong to the file.
    if (SUCCEEDED(hr) && !file_->truncate(end_)) hr = STG_E_WRITEFAULT;
    file_->close();
    file_.reset();
    if (SUCCEEDED(hr) && !host::vfw::replaceWith(temporary_, target_)) hr = STG_E_CANTSAVE;
    if (FAILED(hr)) ::unlink(temporary_.c_str());
    temporary_.clear();
    return hr;
}

void FileWriter::discard() {
    std::lock_guard<std::mutex> hold(io_);
    // Once complete() has run, the temporary has been renamed or unlinked, so there is nothing
    // left to delete.
    if (!file_) return;
    file_->close();
    file_.reset();
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

HRESULT FileWriter::write(const void* data, ULONG size, ULONG* written) {
    if (written) *written = 0;
    if (!data && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(io_);
    if (!file_) return VFW_E_WRONG_STATE;
    // The first failure sticks until the next openTemporary(), so a later write that would succeed
    // cannot hide a gap.
    if (FAILED(failure_)) return failure_;
    // Past everything written so far zeros need no blocks: a sparse stream stays sparse.
    const bool fresh = position_ >= end_;
    // With end_ at 100, a write at 100 or 4096 goes the sparse way. One at 96 is written in full,
    // even if it runs past 100, because zeros skipped there would leave old bytes showing.
    const bool ok =
        fresh ? file_->writeSparseAt(position_, data, size) : file_->writeAt(position_, data, size);
    if (!ok) {
        failure_ = errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
        return failure_;
    }
    position_ += size;
    // Rewriting 8 bytes at 0 in a 100-byte file moves the cursor to 8 and leaves end_ at 100.
    // After a failed write neither value moves.
    end_ = std::max(end_, position_);
    if (written) *written = size;
    return S_OK;
}

HRESULT FileWriter::read(void* data, ULONG size, ULONG* read) {
    if (read) *read = 0;
    if (!data && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(io_);
    if (!file_) return VFW_E_WRONG_STATE;
    // With the cursor at 90, end_ at 100 and a request for 64, 10 bytes are wanted. At or past the
    // end the answer is S_OK with a count of 0.
    const uint64_t available = position_ < end_ ? end_ - position_ : 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, available));
    int64_t got = file_->readSomeAt(position_, data, wanted);
    if (got < 0) return STG_E_READFAULT;
    position_ += static_cast<uint64_t>(got);
    if (read) *read = static_cast<ULONG>(got);
    return S_OK;
}

HRESULT FileWriter::seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    std::lock_guard<std::mutex> hold(io_);
    if (!file_) return VFW_E_WRONG_STATE;
    int64_t base = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(end_);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    // With end_ at 100, STREAM_SEEK_END and -20 give 80. Going to 500 is allowed too, but end_
    // stays 100 until something is written there.
    const int64_t target = base + move.QuadPart;
    if (target < 0) return STG_E_SEEKERROR;
    position_ = static_cast<uint64_t>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
}

HRESULT FileWriter::stat(STATSTG* out) {
    if (!out) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(io_);
    *out = STATSTG{};
    out->type = STGTY_STREAM;
    // The size is the furthest byte written, whatever the cursor. It needs no open file: after
    // complete() the last run's length is still reported.
    out->cbSize.QuadPart = end_;
    return S_OK;
}

HRESULT createFileWriter(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<FileWriter>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_FileWriter, createFileWriter)
