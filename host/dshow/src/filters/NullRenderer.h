// The Null Renderer: takes a stream of any type and renders each sample by letting it go at its
// time on the graph clock, so a graph runs, seeks and completes without showing or playing
// anything. Late video samples are dropped and counted as a renderer's are.
#pragma once

#include "base/RendererBase.h"

class NullRenderer final : public RendererBase {
  public:
    explicit NullRenderer(IUnknown* outer);

    HRESULT checkMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT renderSample(IMediaSample* sample) override;
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;
};
