/*
 * Ties a shared byte stream, the engine that reads it and the single pin into one filter, and
 * keeps the media type the pin offers. The engine gets only a raw pointer, so the shared pointer
 * held here keeps the stream alive. The type record is written, copied and compared under the
 * filter's lock, so a connecting parser cannot meet it half assigned.
 */
#include "memsource/MemorySourceFilter.h"

#include <host/uuids.h>

#include <new>

namespace kmm {

// engine_ takes stream_.get(), so stream_ must stay declared before it.
MemorySourceFilter::MemorySourceFilter(std::shared_ptr<ByteStream> stream)
    : FilterBase(nullptr, filterLock.get(), CLSID_AsyncReader),
      stream_(std::move(stream)),
      engine_(stream_.get()),
      pin_(this, &engine_) {}

MemorySourceFilter::~MemorySourceFilter() = default;

HRESULT MemorySourceFilter::create(std::shared_ptr<ByteStream> stream, MemorySourceFilter** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!stream) {
        return E_POINTER;
    }
    auto* filter = new (std::nothrow) MemorySourceFilter(std::move(stream));
    if (!filter) {
        return E_OUTOFMEMORY;
    }
    // A constructor returns no status, so the engine's events are checked here.
    if (!filter->engine_.ready()) {
        delete filter;
        return E_OUTOFMEMORY;
    }
    *out = filter;
    return S_OK;
}

PinBase* MemorySourceFilter::pinAt(int index) {
    return index == 0 ? &pin_ : nullptr;
}

HRESULT MemorySourceFilter::setOfferedType(const AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    ScopedLock hold(filterLock);
    return offeredType_.assign(type);
}

HRESULT MemorySourceFilter::copyOfferedType(MediaTypeRecord* type) {
    ScopedLock hold(filterLock);
    return type->assign(&offeredType_);
}

bool MemorySourceFilter::acceptsOfferedType(const AM_MEDIA_TYPE* type) {
    ScopedLock hold(filterLock);
    return IsEqualGUID(type->majortype, offeredType_.majortype) &&
           (IsEqualGUID(offeredType_.subtype, GUID_NULL) ||
            IsEqualGUID(type->subtype, offeredType_.subtype));
}

}  // namespace kmm
