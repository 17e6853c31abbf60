// What the graph tests share: an apartment, the test classes, the mapper registrations a test
// makes (removed again at its end), and small helpers over pins and graphs.
#pragma once

#include <gtest/gtest.h>
#include <host/objbase.h>

#include <vector>

#include "GraphTestFilters.h"

inline IPin* pinOf(IBaseFilter* filter, const WCHAR* id) {
    IPin* pin = nullptr;
    filter->FindPin(id, &pin);
    if (pin) pin->Release();  // the filter keeps it alive
    return pin;
}

inline IBaseFilter* peerFilter(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) return nullptr;
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    peer->Release();
    if (info.pFilter) info.pFilter->Release();
    return info.pFilter;
}

inline CLSID classOf(IBaseFilter* filter) {
    CLSID id = GUID_NULL;
    if (filter) filter->GetClassID(&id);
    return id;
}

class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        addTestClasses();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IGraphBuilder, reinterpret_cast<void**>(&graph)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)));
    }
    void TearDown() override {
        if (graph) graph->Release();
        for (const CLSID& id : registered) mapper->UnregisterFilter(nullptr, nullptr, id);
        if (mapper) mapper->Release();
        for (IBaseFilter* f : held) f->Release();
        CoUninitialize();
    }

    // Registers a filter with one pin of the given direction and video subtype.
    void registerFilter(const CLSID& id, const WCHAR* name, DWORD merit,
                        std::vector<std::pair<bool, GUID>> pins /* output?, subtype */) {
        static std::vector<std::unique_ptr<REGPINTYPES>> types;
        std::vector<REGFILTERPINS2> regPins;
        for (auto& p : pins) {
            types.push_back(
                std::make_unique<REGPINTYPES>(REGPINTYPES{&MEDIATYPE_Video, &p.second}));
            REGFILTERPINS2 rp{};
            rp.dwFlags = p.first ? REG_PINFLAG_B_OUTPUT : 0;
            rp.nMediaTypes = 1;
            rp.lpMediaType = types.back().get();
            regPins.push_back(rp);
        }
        REGFILTER2 data{};
        data.dwVersion = 2;
        data.dwMerit = merit;
        data.cPins2 = static_cast<ULONG>(regPins.size());
        data.rgPins2 = regPins.data();
        ASSERT_EQ(S_OK, mapper->RegisterFilter(id, name, nullptr, nullptr, nullptr, &data));
        registered.push_back(id);
    }

    // Adds a filter the test made; the test keeps its own reference until the end.
    template <class F>
    F* add(F* filter, const WCHAR* name) {
        held.push_back(filter->base());
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter->base(), name)));
        return filter;
    }

    template <class I>
    I* as(const IID& iid) {
        I* out = nullptr;
        EXPECT_EQ(S_OK, graph->QueryInterface(iid, reinterpret_cast<void**>(&out)));
        if (out) out->Release();  // the graph lives as long as the test
        return out;
    }

    std::vector<IBaseFilter*> filtersInGraph() {
        std::vector<IBaseFilter*> out;
        IEnumFilters* e = nullptr;
        graph->EnumFilters(&e);
        IBaseFilter* f = nullptr;
        while (e && e->Next(1, &f, nullptr) == S_OK) {
            out.push_back(f);
            f->Release();
        }
        if (e) e->Release();
        return out;
    }

    IGraphBuilder* graph = nullptr;
    IFilterMapper2* mapper = nullptr;
    std::vector<CLSID> registered;
    std::vector<IBaseFilter*> held;
};
