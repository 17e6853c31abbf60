// Pin enumerators: the pins of one filter by direction, and the pins of every filter of a graph.
//
// The graph-wide enumerators walk the graph's filters in its enumerator's order and, within each
// filter, its pins in their order. Every method of theirs may be called from any thread: each
// enumerator serialises its callers on a lock of its own. Once past the last filter Next gives
// S_FALSE until Reset. An error met while moving to the next filter (VFW_E_ENUM_OUT_OF_SYNC when
// the graph changed under the walk) is kept and returned by every Next until Reset; a call that
// fails hands out no pin.
#pragma once

#include <dshowbase/ScopedLock.h>
#include <host/strmif.h>

#include <new>

#include "graph/EnumWrappers.h"

namespace kmm::graph {

// The pins of one filter whose direction is D.
template <PIN_DIRECTION D>
class DirectionPinEnum : public FilteredPinEnum {
  public:
    using FilteredPinEnum::FilteredPinEnum;

  protected:
    bool accept(IPin*& pin) override {
        PIN_DIRECTION direction;
        return SUCCEEDED(pin->QueryDirection(&direction)) && direction == D;
    }
    PinEnumWrapper* cloneWith(IEnumPins* innerClone) override {
        return new (std::nothrow) DirectionPinEnum(innerClone);
    }
};

using OutputPinEnum = DirectionPinEnum<PINDIR_OUTPUT>;
using InputPinEnum = DirectionPinEnum<PINDIR_INPUT>;

// Base's pin walk carried over every filter of a graph: `inner` is the current filter's pin
// enumerator (null once the filters are used up or moving on failed), `filters` stands after the
// current filter, `status` is the result of the last move.
template <class Base>
class AllFilterPinEnum final : public Base {
  public:
    // Takes over the caller's reference on filters and moves to the first filter.
    explicit AllFilterPinEnum(IEnumFilters* filters) : Base(nullptr), filters_(filters) {
        moveToNextFilter();
    }
    ~AllFilterPinEnum() override { filters_->Release(); }

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!nextArgumentsValid(count, pins, fetched)) return E_POINTER;
        if (fetched) *fetched = 0;
        ScopedLock hold(lock_);
        if (!this->inner_) return status_;
        if (count == 0) return S_OK;
        ULONG total = 0;
        while (total < count) {
            ULONG got = 0;
            HRESULT hr = this->take(count - total, pins ? pins + total : nullptr, &got);
            total += got;
            if (FAILED(hr)) {
                releaseItems(pins, total);
                return hr;
            }
            if (total == count) break;
            moveToNextFilter();
            if (FAILED(status_)) {
                releaseItems(pins, total);
                return status_;
            }
            if (status_ != S_OK) break;  // past the last filter
        }
        if (fetched) *fetched = total;
        return total == count ? S_OK : S_FALSE;
    }

    STDMETHODIMP Skip(ULONG count) override {
        ScopedLock hold(lock_);
        if (!this->inner_) return status_;
        // The plain walk skips within the current filter; the filtered ones skip by Next, across
        // filters.
        return Base::Skip(count);
    }

    STDMETHODIMP Reset() override {
        ScopedLock hold(lock_);
        status_ = filters_->Reset();
        if (SUCCEEDED(status_)) moveToNextFilter();
        // An empty graph is reset as well as a full one: only a failure is reported.
        return FAILED(status_) ? status_ : S_OK;
    }

    STDMETHODIMP Clone(IEnumPins** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ScopedLock hold(lock_);
        IEnumFilters* filtersClone = nullptr;
        HRESULT hr = filters_->Clone(&filtersClone);
        if (FAILED(hr)) return hr;
        IEnumPins* innerClone = nullptr;
        if (this->inner_) {
            hr = this->inner_->Clone(&innerClone);
            if (FAILED(hr)) {
                filtersClone->Release();
                return hr;
            }
        }
        auto* clone = new (std::nothrow) AllFilterPinEnum(filtersClone, innerClone, status_);
        if (!clone) {
            filtersClone->Release();
            if (innerClone) innerClone->Release();
            return E_OUTOFMEMORY;
        }
        *out = clone;
        return S_OK;
    }

  private:
    AllFilterPinEnum(IEnumFilters* filters, IEnumPins* inner, HRESULT status)
        : Base(inner), status_(status), filters_(filters) {}

    void moveToNextFilter() {
        if (this->inner_) {
            this->inner_->Release();
            this->inner_ = nullptr;
        }
        IBaseFilter* filter = nullptr;
        ULONG one = 0;
        status_ = filters_->Next(1, &filter, &one);
        if (status_ == S_OK && (one == 0 || !filter)) status_ = S_FALSE;
        if (status_ != S_OK) return;
        IEnumPins* pins = nullptr;
        status_ = filter->EnumPins(&pins);
        filter->Release();
        if (SUCCEEDED(status_) && !pins) status_ = E_UNEXPECTED;
        if (FAILED(status_)) {
            if (pins) pins->Release();
            return;
        }
        status_ = S_OK;
        this->inner_ = pins;
    }

    HRESULT status_ = S_OK;
    IEnumFilters* filters_;
    CriticalSection lock_;
};

using AllPinEnum = AllFilterPinEnum<PinEnumWrapper>;
using AllOutputPinEnum = AllFilterPinEnum<OutputPinEnum>;
using AllInputPinEnum = AllFilterPinEnum<InputPinEnum>;

// New enumerators over the pins of every filter of graph, with one reference for the caller:
// all pins, the input pins, the output pins. E_POINTER for a null out pointer or graph, the
// graph's EnumFilters failure as it is, E_OUTOFMEMORY; *out is null on every failure. A graph
// without filters gives a valid enumerator that yields nothing. May be called from any thread the
// graph's EnumFilters may be called from.
HRESULT EnumAllPins(IFilterGraph* graph, IEnumPins** out);
HRESULT EnumInputPins(IFilterGraph* graph, IEnumPins** out);
HRESULT EnumOutputPins(IFilterGraph* graph, IEnumPins** out);

}  // namespace kmm::graph
