/*
 * A renderer that accepts every media type and does nothing with the samples, leaving the rest of
 * a renderer's work to RendererBase.
 */
#include "filters/NullRenderer.h"

#include "base/FilterCreate.h"

#include <host/comclass.h>
#include <host/uuids.h>

namespace {

const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
// The first flag, rendered, is TRUE: the stream ends at this pin.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType}};

}  // namespace

// Never chosen by intelligent connection: a stream is rendered by it only when asked for.
const AMOVIESETUP_FILTER NullRenderer::kSetup = {&CLSID_NullRenderer, u"Null Renderer",
                                                 MERIT_DO_NOT_USE, 1, kPins};

NullRenderer::NullRenderer(IUnknown* outer) : RendererBase(outer, CLSID_NullRenderer, u"In") {}

// The type is not even looked at, so no connection is refused here.
HRESULT NullRenderer::checkMediaType(const AM_MEDIA_TYPE*) {
    return S_OK;
}

// Success without touching the data counts as rendered.
HRESULT NullRenderer::renderSample(IMediaSample*) {
    return S_OK;
}

const AMOVIESETUP_FILTER* NullRenderer::setupData() {
    return &kSetup;
}

HRESULT createNullRenderer(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<NullRenderer>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_NullRenderer, createNullRenderer)
