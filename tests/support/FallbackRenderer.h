// Lets the filter graph end every video and audio stream it has no better renderer for in the
// stock Null Renderer, so that movies play through the graph whatever renderers are installed.
// Registered below the merit of real renderers, which win wherever they take a stream.
#pragma once

#include <host/dshow.h>
#include <host/objbase.h>

inline bool registerFallbackRenderer() {
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper))))
        return false;
    const REGPINTYPES types[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
    REGFILTERPINS2 pin{};
    pin.dwFlags = REG_PINFLAG_B_RENDERER;
    pin.nMediaTypes = 2;
    pin.lpMediaType = types;
    REGFILTER2 data{};
    data.dwVersion = 2;
    data.dwMerit = MERIT_UNLIKELY;
    data.cPins2 = 1;
    data.rgPins2 = &pin;
    HRESULT hr = mapper->RegisterFilter(CLSID_NullRenderer, u"Null Renderer", nullptr, nullptr,
                                        nullptr, &data);
    mapper->Release();
    return SUCCEEDED(hr);
}
