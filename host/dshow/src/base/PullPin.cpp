/*
 * Reads a byte range from an upstream IAsyncReader on a thread of the pin's own and hands each
 * filled sample to the derived pin. checkPeer takes the reader, finishConnection takes the
 * allocator and the length, and activate commits the allocator before it starts the thread that
 * draws on it. seek and deactivate end that thread by flushing the reader and joining, under
 * control_, which keeps them from starting or ending it at the same time.
 */
#include "base/PullPin.h"

#include <host/vfwmsgs.h>

#include <algorithm>

namespace {

constexpr LONGLONG kUnits = 10000000;

}  // namespace

PullPin::PullPin(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name)
    : PinBase(filter, lock, name, PINDIR_INPUT) {}

PullPin::~PullPin() {
    // The thread uses reader_ and allocator_, so it must end before their references go.
    stopThread();
    releasePeer();
}

HRESULT PullPin::checkPeer(IPin* peer) {
    HRESULT hr = PinBase::checkPeer(peer);
    if (FAILED(hr)) {
        return hr;
    }
    IAsyncReader* reader = nullptr;
    if (FAILED(peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) ||
        !reader) {
        return VFW_E_NO_TRANSPORT;
    }
    // A reader kept from an earlier check gives up its reference here, so the pin holds one at a
    // time.
    if (reader_) {
        reader_->Release();
    }
    reader_ = reader;
    return S_OK;
}

HRESULT PullPin::finishConnection(IPin*) {
    if (!reader_) {
        return VFW_E_NO_TRANSPORT;
    }
    ALLOCATOR_PROPERTIES properties = requestedProperties();
    HRESULT hr = reader_->RequestAllocator(nullptr, &properties, &allocator_);
    if (FAILED(hr)) {
        allocator_ = nullptr;
        return hr;
    }
    LONGLONG available = 0;
    hr = reader_->Length(&length_, &available);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PullPin::releasePeer() {
    if (allocator_) {
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (reader_) {
        reader_->Release();
        reader_ = nullptr;
    }
    length_ = 0;
    return S_OK;
}

ALLOCATOR_PROPERTIES PullPin::requestedProperties() {
    return ALLOCATOR_PROPERTIES{4, 65536, 1, 0};
}

bool PullPin::pullsWhileActive() {
    return true;
}

void PullPin::endOfPull() {}

void PullPin::pullFailed(HRESULT) {}

HRESULT PullPin::activate() {
    if (!pullsWhileActive()) {
        return S_OK;
    }
    if (!allocator_) {
        return VFW_E_NO_ALLOCATOR;
    }
    HRESULT hr = allocator_->Commit();
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard<std::mutex> hold(control_);
    active_ = true;
    startThread();
    return S_OK;
}

HRESULT PullPin::deactivate() {
    {
        std::lock_guard<std::mutex> hold(control_);
        active_ = false;
        stopThread();
    }
    return allocator_ && pullsWhileActive() ? allocator_->Decommit() : S_OK;
}

HRESULT PullPin::seek(LONGLONG start, LONGLONG stop) {
    if (start < 0 || stop < start) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> hold(control_);
    stopThread();
    // Kept even when no thread runs: the next activate starts at start_, not where the last pull
    // left off.
    start_ = start;
    stop_ = stop;
    if (active_ && pullsWhileActive()) {
        startThread();
    }
    return S_OK;
}

void PullPin::startThread() {
    quit_.store(false);
    const LONGLONG start = start_;
    // stop_ defaults to the largest LONGLONG, so the length sets the real end. A start at or past
    // it reads nothing and goes straight to endOfPull.
    const LONGLONG stop = std::min(stop_, length_);
    thread_ = std::thread([this, start, stop] { pull(start, stop); });
}

void PullPin::stopThread() {
    if (!thread_.joinable()) {
        return;
    }
    // Set before the flush, so that a thread whose request comes back finds it and leaves without
    // reporting a failed read.
    quit_.store(true);
    // A flush gives back the request the thread waits for.
    reader_->BeginFlush();
    thread_.join();
    reader_->EndFlush();
}

void PullPin::pull(LONGLONG start, LONGLONG stop) {
    ALLOCATOR_PROPERTIES agreed = {};
    allocator_->GetProperties(&agreed);
    const LONGLONG chunk = std::max<LONG>(agreed.cbBuffer, 1);
    LONGLONG position = start;
    while (position < stop && !quit_.load()) {
        IMediaSample* sample = nullptr;
        HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            // Decommitted: the pin is stopping.
            return;
        }
        // With 65536-byte buffers and a stop of 150000 the requests are [0, 65536), [65536,
        // 131072) and [131072, 150000); the last one has times 1,310,720,000,000 to
        // 1,500,000,000,000.
        const LONGLONG end = std::min(position + chunk, stop);
        REFERENCE_TIME first = position * kUnits, last = end * kUnits;
        sample->SetTime(&first, &last);
        hr = reader_->Request(sample, 0);
        if (SUCCEEDED(hr)) {
            IMediaSample* done = nullptr;
            DWORD_PTR user = 0;
            hr = reader_->WaitForNext(INFINITE, &done, &user);
            if (done && done != sample) {
                // Only one request is ever in flight, so the sample back is the one asked for.
                done->Release();
                hr = E_UNEXPECTED;
            }
        }
        if (quit_.load() || hr == VFW_E_WRONG_STATE) {
            sample->Release();
            return;
        }
        if (FAILED(hr)) {
            sample->Release();
            pullFailed(hr);
            return;
        }
        // Taken before the derived pin gets the sample, which it may change.
        const LONG read = sample->GetActualDataLength();
        hr = receivePulled(sample);
        sample->Release();
        if (hr != S_OK) {
            return;
        }
        if (read <= 0) {
            break;
        }
        // Advances by what came, not by what was asked, so a short read is followed by a request
        // for the rest.
        position += read;
    }
    if (!quit_.load()) {
        endOfPull();
    }
}
