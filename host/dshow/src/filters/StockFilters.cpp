#include "filters/StockFilters.h"

#include "filters/AsyncFileSource.h"
#include "filters/AudioRenderer.h"
#include "filters/AvDemuxFilter.h"
#include "filters/AviSplitter.h"
#include "filters/InfiniteTee.h"
#include "filters/NullRenderer.h"
#include "filters/VideoRenderer.h"

const AMOVIESETUP_FILTER* const* stockFilterSetups() {
    // One line a filter, so that adding one is a one-line change.
    static const AMOVIESETUP_FILTER* const setups[] = {
        &AsyncFileSource::kSetup,
        &NullRenderer::kSetup,
        &InfiniteTee::kSetup,
        &AviSplitter::kSetup,
        &AvDemuxFilter::kSetup,
        &VideoRenderer::kSetup,
        &AudioRenderer::kSetup,
        nullptr,
    };
    return setups;
}

HRESULT registerStockFilters(IFilterMapper2* mapper) {
    if (!mapper) {
        return E_POINTER;
    }
    HRESULT first = S_OK;
    for (const AMOVIESETUP_FILTER* const* setup = stockFilterSetups(); *setup; ++setup) {
        REGFILTER2 data = {};
        data.dwVersion = 1;
        data.dwMerit = (*setup)->dwMerit;
        data.cPins = (*setup)->nPins;
        data.rgPins = (*setup)->lpPin;
        HRESULT hr = mapper->RegisterFilter(*(*setup)->clsID, (*setup)->strName, nullptr, nullptr,
                                            nullptr, &data);
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}
