// What the filter mapper knows: the filters registered with a merit and their pins' media types,
// and the file types that choose a source filter by a file's first bytes.
//
// Two places feed it. The host's stock filters add themselves when libkrhost is loaded
// (HOST_DSHOW_FILTER, HostDshowAddFileType), into a process table that needs no registry; filters
// registered through IFilterMapper2 are kept in the host registry under
// HKEY_CLASSES_ROOT\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{clsid}, and file types
// under HKEY_CLASSES_ROOT\Media Type\{major}\{subtype} (values "0", "1", ... holding check bytes
// "offset,length,mask,value" and "Source Filter" holding the class id), as a filter's setup
// writes them. A registry entry wins over the table's entry of the same class id.
// Every function may be called from any thread.
#pragma once

#include <host/strmif.h>

#include <string>
#include <vector>

struct RegisteredPin {
    bool output = false;
    bool rendered = false;
    bool zero = false;
    bool many = false;
    std::vector<std::pair<GUID, GUID>> types;  // major type, subtype; GUID_NULL is any
};

struct RegisteredFilter {
    CLSID clsid{};
    std::u16string name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;
};

// Reads REGFILTER2 versions 1 and 2 (and AMOVIESETUP_FILTER through version 1). E_INVALIDARG
// for data it cannot read (null pins with a count, an unknown version).
HRESULT registeredFilterFrom(REFCLSID clsid, LPCWSTR name, const REGFILTER2* data,
                             RegisteredFilter* out);

// Stores the filter in the registry. Any thread.
HRESULT registryAddFilter(const RegisteredFilter& filter);
// Removes it from the registry and hides a table entry of the same id; S_FALSE when the mapper
// knew no such filter.
HRESULT registryRemoveFilter(REFCLSID clsid);
// The filter with that class id, from the registry or the table.
bool findRegisteredFilter(REFCLSID clsid, RegisteredFilter* out);

struct FilterQuery {
    DWORD minimumMerit = 0;  // filters of at least this merit
    bool exact = false;      // GUID_NULL in a registered type does not match everything
    bool inputNeeded = false;
    std::vector<std::pair<GUID, GUID>> inputTypes;  // any of them; empty: any type
    bool render = false;                            // the matching input pin renders
    bool outputNeeded = false;
    std::vector<std::pair<GUID, GUID>> outputTypes;
};

// Every known filter that matches, highest merit first (equal merits in registration order).
std::vector<RegisteredFilter> matchingFilters(const FilterQuery& query);

// File types: the source filter whose check bytes match the file's first bytes, and the subtype
// it was registered for. False when none matches.
bool sourceForFileStart(const BYTE* start, size_t size, CLSID* source, GUID* subtype);

extern "C" {
// For the stock filters, at load: adds the filter to the table. setup->clsID and strName must
// stay valid (static data); pins are copied.
void HostDshowAddFilter(const AMOVIESETUP_FILTER* setup);
// For the stock source filters, at load: files whose first bytes match checkBytes (one or more
// groups "offset,length,mask,value", hexadecimal mask and value, mask empty for all ones; every
// group must match) are opened with source under MEDIATYPE_Stream and subtype.
void HostDshowAddFileType(REFGUID subtype, const char* checkBytes, REFCLSID source);
}

// Adds a stock filter when libkrhost is loaded: HOST_DSHOW_FILTER(kAviSplitterSetup);
#define HOST_DSHOW_FILTER(setup)                                    \
    namespace {                                                     \
    [[maybe_unused]] const bool hostDshowFilterAdded_##setup = [] { \
        HostDshowAddFilter(&setup);                                 \
        return true;                                                \
    }();                                                            \
    }
