/*
 * Lets a downstream filter pull bytes from the memory source through IAsyncReader. While
 * connecting, the pin notes whether the peer asked for that interface and refuses the connection
 * if it did not. Afterwards the sample-based reads have their sample's times turned into a byte
 * range by one shared helper and go to the request engine, which does the reading; queued samples
 * come back through WaitForNext. Plain reads, lengths and flushes go straight to the engine.
 */
#include "memsource/MemoryOutputPin.h"

#include <dshowbase/MemoryAllocator.h>
#include <host/vfwmsgs.h>

#include "memsource/MemorySourceFilter.h"

namespace kmm {

MemoryOutputPin::MemoryOutputPin(MemorySourceFilter* filter, ReadRequestEngine* engine)
    : PinBase(filter, filter->lock(), u"Output", PINDIR_OUTPUT), reader_(filter), engine_(engine) {}

HRESULT MemoryOutputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IAsyncReader)) {
        queriedForReader_ = true;
        return handOut(static_cast<IAsyncReader*>(this), out);
    }
    return PinBase::innerQueryInterface(iid, out);
}

HRESULT MemoryOutputPin::checkPeer(IPin* peer) {
    // Cleared for each attempt, so that a query made by an earlier peer cannot let this one
    // through.
    queriedForReader_ = false;
    return PinBase::checkPeer(peer);
}

HRESULT MemoryOutputPin::finishConnection(IPin*) {
    return queriedForReader_ ? S_OK : VFW_E_NO_TRANSPORT;
}

HRESULT MemoryOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (position > 0) {
        // A success code: a caller walking the types must compare with it, since FAILED() does not
        // end the walk.
        return VFW_S_NO_MORE_ITEMS;
    }
    return reader_->copyOfferedType(type);
}

HRESULT MemoryOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    // S_FALSE also passes SUCCEEDED(), so a refusal shows only in a comparison with S_OK.
    return reader_->acceptsOfferedType(type) ? S_OK : S_FALSE;
}

STDMETHODIMP MemoryOutputPin::RequestAllocator(IMemAllocator* preferred,
                                               ALLOCATOR_PROPERTIES* props,
                                               IMemAllocator** actual) {
    if (!props || !actual) {
        return E_POINTER;
    }
    *actual = nullptr;
    DWORD unit = 1;
    engine_->alignment(&unit);
    // A multiple of the unit will do: with a unit of 512, 4096 fits, while 256 and 0 do not.
    const auto fits = [unit](LONG align) {
        return align > 0 && static_cast<DWORD>(align) % unit == 0;
    };
    // The caller's record stays as it gave it; the alignment the stream needs goes into ours.
    ALLOCATOR_PROPERTIES wanted = *props;
    if (!fits(wanted.cbAlign)) {
        wanted.cbAlign = static_cast<LONG>(unit);
    }
    ALLOCATOR_PROPERTIES agreed{};
    // An allocator may settle on other values than it was asked for, so the agreed alignment is
    // tested too.
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &agreed)) &&
        fits(agreed.cbAlign)) {
        // The caller receives a reference of its own here; an allocator made below passes on the
        // one it was created with.
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    IMemAllocator* made = nullptr;
    HRESULT hr =
        MemoryAllocator::create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&made));
    if (FAILED(hr)) {
        return hr;
    }
    agreed = {};
    hr = made->SetProperties(&wanted, &agreed);
    if (SUCCEEDED(hr) && fits(agreed.cbAlign)) {
        *actual = made;
        return S_OK;
    }
    made->Release();
    return FAILED(hr) ? hr : VFW_E_BADALIGN;
}

// Sample times are byte positions multiplied by kUnitsPerByte. The range is trimmed to the
// stream's end rounded up to the alignment, and the sample's stop time is rewritten to match.
HRESULT MemoryOutputPin::sampleToRead(IMediaSample* sample, LONGLONG* position, LONG* length,
                                      BYTE** buffer) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) {
        return hr;
    }
    LONGLONG span = 0;
    // Refuses a stop before the start, and times so far apart that their difference overflows.
    if (__builtin_sub_overflow(stop, start, &span) || span < 0) {
        return E_INVALIDARG;
    }
    const LONGLONG from = start / kUnitsPerByte;
    LONGLONG count = span / kUnitsPerByte;

    LONGLONG total = 0;
    LONGLONG available = 0;
    engine_->queryLength(&total, &available);
    if (from + count > total) {
        // Parsers ask for whole aligned blocks; the last one ends where the data does.
        DWORD unit = 1;
        engine_->alignment(&unit);
        // The mask works because the unit is a power of two. With 1000 bytes and a unit of 512 it
        // gives 1024: a read of 512 to 1536 is cut to 512 bytes, while 512 to 1024 stays whole.
        const LONGLONG rounded = (total + unit - 1) & ~static_cast<LONGLONG>(unit - 1);
        if (from + count > rounded) {
            if (from <= rounded) {
                count = rounded - from;
                REFERENCE_TIME end = rounded * kUnitsPerByte;
                sample->SetTime(&start, &end);
            } else {
                // Nothing there to read: the engine reports the start outside the data.
                count = 0;
            }
        }
    }
    // Tested after trimming, so the buffer need only hold what is left. It also keeps the count
    // within a LONG for the cast below.
    if (count > sample->GetSize()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    hr = sample->GetPointer(buffer);
    if (FAILED(hr)) {
        return hr;
    }
    *position = from;
    *length = static_cast<LONG>(count);
    return S_OK;
}

STDMETHODIMP MemoryOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (!sample) {
        return E_POINTER;
    }
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = sampleToRead(sample, &position, &length, &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    // The sample travels as the request's context, which WaitForNext casts back to IMediaSample.
    return engine_->request(position, length, TRUE, buffer, sample, user);
}

STDMETHODIMP MemoryOutputPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    if (!sample || !user) {
        return E_POINTER;
    }
    *sample = nullptr;
    *user = 0;
    void* context = nullptr;
    LONG actual = 0;
    HRESULT hr = engine_->waitForNext(timeout, &context, user, &actual);
    auto* done = static_cast<IMediaSample*>(context);
    if (SUCCEEDED(hr) && done) {
        done->SetActualDataLength(actual);
    }
    *sample = done;
    return hr;
}

STDMETHODIMP MemoryOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = sampleToRead(sample, &position, &length, &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    LONG actual = 0;
    hr = engine_->syncReadAligned(position, length, buffer, &actual);
    sample->SetActualDataLength(actual);
    return hr;
}

STDMETHODIMP MemoryOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    // Position and length are plain bytes here, without the scaling of sample times.
    return engine_->syncRead(position, length, buffer);
}

STDMETHODIMP MemoryOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    return engine_->queryLength(total, available);
}

STDMETHODIMP MemoryOutputPin::BeginFlush() {
    return engine_->beginFlush();
}

STDMETHODIMP MemoryOutputPin::EndFlush() {
    return engine_->endFlush();
}

}  // namespace kmm
