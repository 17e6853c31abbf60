/*
 * Keeps the setup data of the stock filters in one null-terminated list and registers each entry
 * of that list with a filter mapper.
 */
#include "filters/StockFilters.h"

#include "filters/AcmWrapper.h"
#include "filters/AsyncFileSource.h"
#include "filters/AudioCompressor.h"
#include "filters/AudioDecoder.h"
#include "filters/AudioRenderer.h"
#include "filters/AvDemuxFilter.h"
#include "filters/AviDecompressor.h"
#include "filters/AviMux.h"
#include "filters/AviSplitter.h"
#include "filters/ColourConverter.h"
#include "filters/FileWriter.h"
#include "filters/InfiniteTee.h"
#include "filters/NullRenderer.h"
#include "filters/SampleConverter.h"
#include "filters/VideoCompressor.h"
#include "filters/VideoDecoder.h"
#include "filters/VideoRenderer.h"

// One line a filter, so that adding one is a one-line change.
// clang-format off
const AMOVIESETUP_FILTER* const* stockFilterSetups() {
    // Callers walk this list until the null entry, so it must stay last. The entries are addresses
    // of the filters' own static records, not copies.
    static const AMOVIESETUP_FILTER* const setups[] = {
        &AsyncFileSource::kSetup,
        &NullRenderer::kSetup,
        &InfiniteTee::kSetup,
        &AviSplitter::kSetup,
        &AvDemuxFilter::kSetup,
        &VideoRenderer::kSetup,
        &AudioRenderer::kSetup,
        &AviDecompressor::kSetup,
        &VideoDecoder::kSetup,
        &AcmWrapper::kSetup,
        &AudioDecoder::kSetup,
        &ColourConverter::kSetup,
        &SampleConverter::kSetup,
        &VideoCompressor::kSetup,
        &AudioCompressor::kSetup,
        &AviMux::kSetup,
        &FileWriter::kSetup,
        nullptr,
    };
    return setups;
}
// clang-format on

HRESULT registerStockFilters(IFilterMapper2* mapper) {
    // Tested first, as the loop calls through the pointer without looking again.
    if (!mapper) {
        return E_POINTER;
    }
    HRESULT first = S_OK;
    for (const AMOVIESETUP_FILTER* const* setup = stockFilterSetups(); *setup; ++setup) {
        // Version 1 tells the mapper to read the pins through cPins and rgPins, which share a
        // union with the version 2 members.
        REGFILTER2 data = {};
        data.dwVersion = 1;
        data.dwMerit = (*setup)->dwMerit;
        data.cPins = (*setup)->nPins;
        data.rgPins = (*setup)->lpPin;
        HRESULT hr = mapper->RegisterFilter(*(*setup)->clsID, (*setup)->strName, nullptr, nullptr,
                                            nullptr, &data);
        // Only the first failure is kept and the loop goes on, so one refused filter does not keep
        // the later ones out.
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}
