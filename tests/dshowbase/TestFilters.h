// Small filters of the tests' own, built on the framework: pins whose offered and accepted types
// a test sets, and counters of the calls the framework makes on them.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>
#include <dshowbase/ScopedLock.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <memory>
#include <vector>

// Starts from an initialised record and sets just the three GUIDs, with no format block. Leaving
// out the format gives GUID_NULL, which makes the type partial and lets it serve as a matching
// pattern.
inline AM_MEDIA_TYPE makeType(const GUID& major, const GUID& sub, const GUID& format = GUID_NULL) {
    AM_MEDIA_TYPE type;
    initMediaTypeRecord(&type);
    type.majortype = major;
    type.subtype = sub;
    type.formattype = format;
    return type;
}

// The lists and result fields are the test's inputs to the overridden hooks, and the counters
// record the calls. The pin takes no lock itself when it uses them, so a test should fill the
// lists before other threads call the pin.
class TestPin : public PinBase {
  public:
    TestPin(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name, PIN_DIRECTION direction)
        : PinBase(filter, lock, name, direction) {}

    // Compares major type and subtype only, so a type with another format type or block is still
    // accepted. With an empty accepts list the answer is always refusal.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        ++acceptCalls;
        for (const MediaTypeRecord& accepted : accepts) {
            if (IsEqualGUID(accepted.majortype, type->majortype) &&
                IsEqualGUID(accepted.subtype, type->subtype)) {
                return S_OK;
            }
        }
        return refusal;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        // Running past the end is a success code and not an error: with two offers, positions 0
        // and 1 copy a type and position 2 ends the enumeration. Callers have to compare with S_OK
        // before using the type.
        if (position >= static_cast<int>(offers.size())) {
            return VFW_S_NO_MORE_ITEMS;
        }
        return type->assign(&offers[position]);
    }
    HRESULT activate() override {
        // Counted before the result is returned, so an activation set to fail is counted too.
        ++activations;
        return activateResult;
    }
    HRESULT deactivate() override {
        ++deactivations;
        return deactivateResult;
    }
    HRESULT startRunning(REFERENCE_TIME start) override {
        ++runs;
        // Keeps only the latest start time; an earlier one is overwritten.
        runStart = start;
        return S_OK;
    }
    HRESULT releasePeer() override {
        ++peerReleases;
        return S_OK;
    }
    HRESULT finishConnection(IPin*) override { return finishResult; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    void offer(const AM_MEDIA_TYPE& type) {
        // The record is created in place and then assigned, so it holds its own copy of the format
        // and the caller's type can be a local.
        offers.emplace_back();
        offers.back().assign(&type);
    }
    void accept(const AM_MEDIA_TYPE& type) {
        accepts.emplace_back();
        accepts.back().assign(&type);
    }
    // A change of the offered types, as a pin makes when its upstream format changes.
    void changeOffers() {
        // The list is emptied before the version moves, so code reacting to the new version finds
        // the change already made. Types added later through offer do not move the version again.
        offers.clear();
        incrementTypeVersion();
    }

    std::vector<MediaTypeRecord> offers;
    std::vector<MediaTypeRecord> accepts;
    // S_FALSE passes a SUCCEEDED test, so a refusal is recognised only by comparing with S_OK.
    HRESULT refusal = S_FALSE;
    HRESULT activateResult = S_OK;
    HRESULT deactivateResult = S_OK;
    HRESULT finishResult = S_OK;
    int acceptCalls = 0;
    int activations = 0;
    int deactivations = 0;
    int runs = 0;
    int peerReleases = 0;
    REFERENCE_TIME runStart = 0;
};

// The filter's lock comes first, so it exists before the filter base is given it.
struct FilterLockHolder {
    CriticalSection filterLock;
};

// The order of the bases must stay as it is. It also governs destruction: the pins, which were
// given the filter and its lock, go first, then FilterBase, and the lock last.
class TestFilter : private FilterLockHolder, public FilterBase {
  public:
    explicit TestFilter(const CLSID& classId = GUID_NULL)
        : FilterBase(nullptr, filterLock.get(), classId) {}

    // A filter with one reference, as a creator hands it out.
    static TestFilter* create() {
        auto* filter = new TestFilter();
        // This supplies the one reference the caller owns. The caller gives it back with
        // base()->Release() and does not delete the filter.
        static_cast<IBaseFilter*>(filter)->AddRef();
        return filter;
    }

    TestPin* addPin(const WCHAR* name, PIN_DIRECTION direction) {
        // Held over both steps, so a thread that takes the same lock never sees the new pin with
        // the old version.
        ScopedLock hold(filterLock);
        // Each pin has its own heap object, so the returned pointer stays valid when the vector
        // grows, until that pin is removed.
        pins.push_back(std::make_unique<TestPin>(this, filterLock.get(), name, direction));
        incrementPinVersion();
        return pins.back().get();
    }
    void removeLastPin() {
        ScopedLock hold(filterLock);
        // Needs at least one pin, since pop_back on an empty vector is undefined. It destroys the
        // pin, so pointers that addPin returned for it must no longer be used.
        pins.pop_back();
        incrementPinVersion();
    }

    int pinCount() override { return static_cast<int>(pins.size()); }
    PinBase* pinAt(int index) override {
        // An index outside the range gives null; the negative check comes first because the vector
        // index is unsigned.
        return index >= 0 && index < static_cast<int>(pins.size()) ? pins[index].get() : nullptr;
    }

    IBaseFilter* base() { return this; }
    LONG references() { return referenceCount(); }

    std::vector<std::unique_ptr<TestPin>> pins;
};
