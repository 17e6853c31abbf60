// Whole-graph clean-ups and rendering helpers, written against the standard graph interfaces.
//
// Each walks the graph first and collects what it will change, and changes it only after the
// walk: changing a graph under its own enumerator would put the enumerator out of step. Single
// Disconnect, RemoveFilter and Render failures do not stop the operation. They run on the
// caller's thread and are meant not to overlap with other changes of the same graph.
#pragma once

#include <host/strmif.h>

namespace kmm::graph {

// Removes every filter from the graph. S_OK for an empty graph; the graph's EnumFilters failure
// at once; otherwise the first RemoveFilter failure (or E_OUTOFMEMORY when a filter could not be
// listed and stays), S_OK when every filter went.
HRESULT RemoveAllFilters(IFilterGraph* graph);

// Before rendering into a graph that held something: breaks every connection on both sides and
// removes the filters that have no pin (or whose pins cannot be listed). Afterwards no pin is
// connected and every remaining filter has a pin. Returns the EnumFilters failure at once, else
// the first Disconnect or RemoveFilter failure, else S_OK.
HRESULT PreRenderCleanup(IFilterGraph* graph);

// After rendering: removes every filter that has pins, none of them connected. Filters without
// pins, or whose pins cannot be listed, stay. Returns as PreRenderCleanup does.
HRESULT PostRenderCleanup(IFilterGraph* graph);

// PreRenderCleanup, RenderFile, PostRenderCleanup: rendering a new file into a graph that held
// one leaves only the new chain. Returns RenderFile's result; the clean-ups' results are not
// part of it.
HRESULT RenderFileClean(IGraphBuilder* graph, LPCWSTR file);

// Renders every output pin of every filter. The pins are collected over the whole graph first,
// so the filters that rendering adds are not walked (their outputs are connected already).
// Render's results are ignored. E_POINTER for a null graph, a failure of setting up or of the
// walk, else S_OK (also for a graph without filters).
HRESULT RenderOutputPins(IGraphBuilder* graph);

}  // namespace kmm::graph
