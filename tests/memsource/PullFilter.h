// A small filter of the tests' own with one input pin that pulls, as a parser does: it asks the
// connecting output pin for IAsyncReader (unless told not to), takes an allocator from it and
// reads the whole stream with Request and WaitForNext, several reads in flight.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>
#include <dshowbase/ScopedLock.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <string>
#include <vector>

namespace memtest {

class PullPin : public PinBase {
  public:
    PullPin(FilterBase* filter, CRITICAL_SECTION* lock)
        : PinBase(filter, lock, u"Input", PINDIR_INPUT) {}
    ~PullPin() override { releasePeer(); }

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        if (!IsEqualGUID(type->majortype, MEDIATYPE_Stream)) return S_FALSE;
        return IsEqualGUID(subtype, GUID_NULL) || IsEqualGUID(subtype, type->subtype) ? S_OK
                                                                                      : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT finishConnection(IPin* peer) override {
        if (!askForReader) return S_OK;
        return peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    }
    HRESULT releasePeer() override {
        if (reader) reader->Release();
        reader = nullptr;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // Reads the whole stream in blocks of blockSize with `inFlight` reads queued at a time.
    // "" and the bytes in *out, or what went wrong.
    std::string pullAll(LONG blockSize, LONG inFlight, std::vector<BYTE>* out) {
        if (!reader) return "not connected";
        LONGLONG total = 0;
        LONGLONG available = 0;
        if (reader->Length(&total, &available) != S_OK) return "Length failed";
        out->assign(static_cast<size_t>(total), 0);
        ALLOCATOR_PROPERTIES wanted{inFlight, blockSize, 0, 0};
        IMemAllocator* allocator = nullptr;
        if (reader->RequestAllocator(nullptr, &wanted, &allocator) != S_OK) return "no allocator";
        std::string problem;
        if (allocator->Commit() != S_OK) problem = "Commit failed";
        LONGLONG next = 0;
        LONG outstanding = 0;
        while (problem.empty() && (next < total || outstanding > 0)) {
            while (next < total && outstanding < inFlight) {
                IMediaSample* sample = nullptr;
                if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) {
                    problem = "GetBuffer failed";
                    break;
                }
                // The last block runs past the end; the reader cuts it short.
                REFERENCE_TIME start = next * 10000000;
                REFERENCE_TIME stop = (next + blockSize) * 10000000;
                sample->SetTime(&start, &stop);
                HRESULT hr = reader->Request(sample, static_cast<DWORD_PTR>(next));
                if (hr != S_OK) {
                    sample->Release();
                    problem = "Request failed";
                    break;
                }
                next += blockSize;
                ++outstanding;
            }
            if (outstanding == 0) break;
            IMediaSample* sample = nullptr;
            DWORD_PTR position = 0;
            HRESULT hr = reader->WaitForNext(INFINITE, &sample, &position);
            if (!sample) {
                problem = "WaitForNext gave no sample";
                break;
            }
            --outstanding;
            BYTE* bytes = nullptr;
            sample->GetPointer(&bytes);
            const LONG got = sample->GetActualDataLength();
            const LONGLONG wantedHere = std::min<LONGLONG>(blockSize, total - position);
            if (hr != S_OK) {
                problem = "a read failed";
            } else if (got != wantedHere) {
                problem = "a read came back with " + std::to_string(got) + " bytes";
            } else {
                std::copy(bytes, bytes + got, out->begin() + position);
            }
            sample->Release();
        }
        // Whatever is still queued comes back before the allocator goes.
        while (outstanding > 0) {
            IMediaSample* sample = nullptr;
            DWORD_PTR position = 0;
            reader->WaitForNext(INFINITE, &sample, &position);
            if (sample) sample->Release();
            --outstanding;
        }
        allocator->Decommit();
        allocator->Release();
        return problem;
    }

    bool askForReader = true;
    GUID subtype = GUID_NULL;
    IAsyncReader* reader = nullptr;
};

struct PullFilterLock {
    CriticalSection filterLock;
};

class PullFilter : private PullFilterLock, public FilterBase {
  public:
    PullFilter() : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin(this, filterLock.get()) {}
    static PullFilter* create() {
        auto* filter = new PullFilter();
        static_cast<IBaseFilter*>(filter)->AddRef();
        return filter;
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin : nullptr; }
    IBaseFilter* base() { return this; }

    PullPin pin;
};

}  // namespace memtest
