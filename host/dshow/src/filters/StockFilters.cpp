#include "filters/StockFilters.h"

#include "filters/AsyncFileSource.h"
#include "filters/AviMux.h"
#include "filters/AviSplitter.h"
#include "filters/FileWriter.h"
#include "filters/InfiniteTee.h"
#include "filters/NullRenderer.h"

const AMOVIESETUP_FILTER* const* stockFilterSetups() {
    static const AMOVIESETUP_FILTER* const setups[] = {&AsyncFileSource::kSetup,
                                                       &NullRenderer::kSetup,
                                                       &InfiniteTee::kSetup,
                                                       &AviSplitter::kSetup,
                                                       &AviMux::kSetup,
                                                       &FileWriter::kSetup,
                                                       nullptr};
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
