// The stock filters' registration data, for the filter mapper: registerStockFilters writes each
// one (name, merit, pins and their types) through IFilterMapper2::RegisterFilter, so that
// intelligent connection finds them. Any thread.
#pragma once

#include <host/strmif.h>

// Every stock filter's setup data, ending with a null entry.
const AMOVIESETUP_FILTER* const* stockFilterSetups();
// Registers every stock filter with the mapper; the first failure is returned, after trying all.
HRESULT registerStockFilters(IFilterMapper2* mapper);
