// The filter table of the stock filters, the registry entries of the others, and matching.
//
// FilterData, the registry value of a filter, is this library's own little-endian record:
// "KRF1", merit, pin count, then per pin its flags (REG_PINFLAG_B_*), its type count and per type
// the major type and subtype (16 bytes each). A value that does not read that way is skipped.
#include "mapper/FilterRegistry.h"

#include <host/objbase.h>
#include <host/registry.h>
#include <host/uuids.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "mapper/GuidText.h"

namespace {

// Each subkey is named by a filter's class id text when written here. Reading takes the id from
// the CLSID value instead, not from the key name.
const char kInstanceKey[] = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance";

// A rule for recognising a file by its first bytes: if checkBytes matches, the stream has this
// subtype and source is the filter to read it with. The pattern is kept as text and parsed at each
// lookup, so a malformed one simply never matches.
struct FileType {
    GUID subtype;
    std::string checkBytes;
    CLSID source;
};

// Process-wide state shared by the functions below; its vectors are used only with the lock held.
// The mutex is not recursive, so code holding it must not call allFilters, or anything that uses
// it, such as matchingFilters and findRegisteredFilter.
struct Table {
    std::mutex lock;
    std::vector<RegisteredFilter> filters;
    // These ids live in memory only. The filter itself stays in the table, so that a later
    // registration can bring it back by removing the id.
    std::vector<CLSID> hidden;  // table entries unregistered through the mapper
    std::vector<FileType> fileTypes;
};

// Built on first use, so that stock filters may add themselves from any static initialiser.
Table& table() {
    // The table is never deleted, so it stays usable while other static objects are being
    // destroyed at exit. The language makes this first initialisation happen once even when
    // threads race.
    static Table* t = new Table;
    return *t;
}

// The lowest byte goes first whatever the host's byte order: 0x00200000 is stored as 00 00 20 00.
// getU32 reverses this.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads four bytes and moves the position past them. If fewer remain, it returns false and changes
// neither the position nor the value, so at never passes the end of the input.
bool getU32(const std::string& in, size_t& at, uint32_t* v) {
    if (in.size() < at + 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i)
        *v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    return true;
}

// Writes the record that decode reads, so any change to the layout must be made in both. A filter
// with one pin and one type takes 12 bytes of header, 8 for the pin and 32 for the type pair, 52
// in all. The id and name are not included; they are separate registry values.
std::string encode(const RegisteredFilter& f) {
    std::string out = "KRF1";
    putU32(out, f.merit);
    putU32(out, static_cast<uint32_t>(f.pins.size()));
    for (const RegisteredPin& p : f.pins) {
        uint32_t flags = (p.output ? REG_PINFLAG_B_OUTPUT : 0) |
                         (p.rendered ? REG_PINFLAG_B_RENDERER : 0) |
                         (p.zero ? REG_PINFLAG_B_ZERO : 0) | (p.many ? REG_PINFLAG_B_MANY : 0);
        putU32(out, flags);
        putU32(out, static_cast<uint32_t>(p.types.size()));
        for (const auto& t : p.types) {
            out.append(reinterpret_cast<const char*>(&t.first), sizeof(GUID));
            out.append(reinterpret_cast<const char*>(&t.second), sizeof(GUID));
        }
    }
    return out;
}

// Returns false as soon as the record is too short or its tag is wrong. Pins read before that
// point stay in f, so the caller must drop f on failure. Bytes after the last pin are ignored.
bool decode(const std::string& in, RegisteredFilter* f) {
    if (in.size() < 12 || in.compare(0, 4, "KRF1") != 0) return false;
    size_t at = 4;
    uint32_t pins = 0;
    if (!getU32(in, at, &f->merit) || !getU32(in, at, &pins)) return false;
    // Each pin takes 8 bytes at least, so a count the value cannot hold is refused before use.
    if (pins > (in.size() - at) / 8) return false;
    for (uint32_t i = 0; i < pins; ++i) {
        uint32_t flags = 0, types = 0;
        if (!getU32(in, at, &flags) || !getU32(in, at, &types)) return false;
        // This check covers all the copies in the loop below, which does no bounds checks of its
        // own. With 70 bytes left, 70 / 32 allows at most two types. Dividing the remainder also
        // avoids the overflow that multiplying an untested count could cause.
        if (types > (in.size() - at) / (2 * sizeof(GUID))) return false;
        RegisteredPin p;
        p.output = flags & REG_PINFLAG_B_OUTPUT;
        p.rendered = flags & REG_PINFLAG_B_RENDERER;
        p.zero = flags & REG_PINFLAG_B_ZERO;
        p.many = flags & REG_PINFLAG_B_MANY;
        for (uint32_t t = 0; t < types; ++t) {
            GUID major, sub;
            // The position in the string need not be aligned for a GUID, so the bytes are copied
            // out rather than read through a cast pointer.
            std::memcpy(&major, in.data() + at, sizeof(GUID));
            std::memcpy(&sub, in.data() + at + sizeof(GUID), sizeof(GUID));
            at += 2 * sizeof(GUID);
            p.types.emplace_back(major, sub);
        }
        f->pins.push_back(std::move(p));
    }
    return true;
}

// Asks for the size first, then for the data. If the value grows between the two calls, the second
// fails and so does this function; if it shrinks, the resize cuts the buffer to what was really
// read. An empty value counts as success.
bool readValue(HKEY key, const char* name, std::string* out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    out->assign(size, '\0');
    if (size == 0) return true;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out->data()), &size) !=
        ERROR_SUCCESS)
        return false;
    out->resize(size);
    // Strings come with their terminating zero.
    if (type == REG_SZ && !out->empty() && out->back() == '\0') out->pop_back();
    return true;
}

// All names are gathered before the caller opens any of them, so the caller's work can't shift the
// enumeration index. Any error ends the list, including the usual one for no more items.
std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[260];
        // The length is both input and output: it goes in as the buffer size and comes back as the
        // name's length without the zero. It must therefore be set again on every pass.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

std::vector<RegisteredFilter> registryFilters() {
    std::vector<RegisteredFilter> out;
    HKEY instances = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, kInstanceKey, &instances) != ERROR_SUCCESS) return out;
    for (const std::string& name : subkeys(instances)) {
        HKEY key = nullptr;
        if (RegOpenKeyA(instances, name.c_str(), &key) != ERROR_SUCCESS) continue;
        RegisteredFilter f;
        std::string clsid, friendly, data;
        // An entry needs a readable id and valid filter data to count. A missing friendly name is
        // tolerated and leaves the name empty. Since f is local to the pass, a half-decoded record
        // is dropped with it.
        if (readValue(key, "CLSID", &clsid) && guidFromText(clsid, &f.clsid) &&
            readValue(key, "FilterData", &data) && decode(data, &f)) {
            if (readValue(key, "FriendlyName", &friendly))
                for (char c : friendly) f.name.push_back(static_cast<unsigned char>(c));
            out.push_back(std::move(f));
        }
        RegCloseKey(key);
    }
    RegCloseKey(instances);
    return out;
}

// All filters: registry entries first in their key order, then the table's not overridden or
// hidden, each id once.
std::vector<RegisteredFilter> allFilters() {
    // The registry is read before the lock is taken, so slow registry calls don't hold up other
    // users of the table.
    std::vector<RegisteredFilter> all = registryFilters();
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (const RegisteredFilter& f : t.filters) {
        auto same = [&](const auto& g) { return IsEqualGUID(g, f.clsid); };
        if (std::any_of(t.hidden.begin(), t.hidden.end(), same)) continue;
        // A registry entry with the same id wins over the table's, so registering a stock filter
        // again can change its merit or pins without touching the table.
        if (std::any_of(all.begin(), all.end(),
                        [&](const RegisteredFilter& r) { return same(r.clsid); }))
            continue;
        all.push_back(f);
    }
    return all;
}

// GUID_NULL works as a wildcard on both sides, but not equally. A wanted null matches anything
// even in exact mode, while a registered null matches a specific request only when exact is off.
bool guidMatches(const GUID& registered, const GUID& wanted, bool exact) {
    if (IsEqualGUID(wanted, GUID_NULL)) return true;
    if (!exact && IsEqualGUID(registered, GUID_NULL)) return true;
    return IsEqualGUID(registered, wanted);
}

// No wanted types means that any pin will do, even one registered without types. Otherwise one
// registered pair must match one wanted pair in both halves; a major type from one pair and a
// subtype from another don't add up. A pin registered as (major A, null) satisfies a request for
// (A, B) when exact is off, but not when it is on.
bool pinMatches(const RegisteredPin& pin, const std::vector<std::pair<GUID, GUID>>& wanted,
                bool exact) {
    if (wanted.empty()) return true;
    for (const auto& t : pin.types)
        for (const auto& w : wanted)
            if (guidMatches(t.first, w.first, exact) && guidMatches(t.second, w.second, exact))
                return true;
    return false;
}

// Merit is the cheapest test and comes first; a merit equal to the minimum passes. The input types
// and the render flag count only when an input is needed, and the output types only when an output
// is needed. One single input pin must meet both the render and the type condition.
bool filterMatches(const RegisteredFilter& f, const FilterQuery& q) {
    if (f.merit < q.minimumMerit) return false;
    if (q.inputNeeded) {
        bool found = std::any_of(f.pins.begin(), f.pins.end(), [&](const RegisteredPin& p) {
            return !p.output && (!q.render || p.rendered) && pinMatches(p, q.inputTypes, q.exact);
        });
        if (!found) return false;
    }
    if (q.outputNeeded) {
        bool found = std::any_of(f.pins.begin(), f.pins.end(), [&](const RegisteredPin& p) {
            return p.output && pinMatches(p, q.outputTypes, q.exact);
        });
        if (!found) return false;
    }
    return true;
}

// "offset,length,mask,value" groups, every one matching.
bool checkBytesMatch(const std::string& text, const BYTE* start, size_t size) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text) {
        if (c == ',') {
            items.push_back(item);
            item.clear();
        } else if (c != ' ') {
            item.push_back(c);
        }
    }
    // The last item has no comma after it, so it is added here. An empty text thus yields one
    // item, which the check for groups of four then refuses.
    items.push_back(item);
    if (items.size() % 4 != 0 || items.empty()) return false;
    // Reads the byte at index i from two hex digits: index 1 of "1234" gives 0x34. Requiring the
    // parse to end after both characters rejects a pair such as "1G".
    auto hexByte = [](const std::string& s, size_t i, int* v) {
        if (i * 2 + 1 >= s.size()) return false;
        char buf[3] = {s[i * 2], s[i * 2 + 1], 0};
        char* end = nullptr;
        *v = static_cast<int>(strtol(buf, &end, 16));
        return end == buf + 2;
    };
    for (size_t g = 0; g < items.size(); g += 4) {
        char* end = nullptr;
        long offset = strtol(items[g].c_str(), &end, 10);
        if (*end || offset < 0) return false;
        long length = strtol(items[g + 1].c_str(), &end, 10);
        if (*end || length <= 0 || length > 4096) return false;
        const std::string& mask = items[g + 2];
        const std::string& value = items[g + 3];
        if (value.size() != static_cast<size_t>(length) * 2) return false;
        if (!mask.empty() && mask.size() != value.size()) return false;
        // This must come before the comparison loop, which indexes start without further checks.
        // With 16 bytes given, offset 12 and length 4 are accepted, while offset 13 is not.
        if (static_cast<size_t>(offset) + static_cast<size_t>(length) > size) return false;
        for (long i = 0; i < length; ++i) {
            int m = 0xFF, v = 0;
            if (!mask.empty() && !hexByte(mask, static_cast<size_t>(i), &m)) return false;
            if (!hexByte(value, static_cast<size_t>(i), &v)) return false;
            // The mask is applied to both sides, so value bits outside it don't matter. With mask
            // F0 and value 12, a file byte of 17 matches because both reduce to 10 (all in hex).
            if ((start[offset + i] & m) != (v & m)) return false;
        }
    }
    return true;
}

}  // namespace

// Deep-copies a caller's registration into a RegisteredFilter, so none of the caller's pointers
// are kept. The result is built in a local and moved out only at the end, which leaves *out
// untouched on any failure. Both supported versions end in the same pin form; other versions are
// refused.
HRESULT registeredFilterFrom(REFCLSID clsid, LPCWSTR name, const REGFILTER2* data,
                             RegisteredFilter* out) {
    if (!data || !out) return E_POINTER;
    RegisteredFilter f;
    f.clsid = clsid;
    if (name)
        for (const WCHAR* c = name; *c; ++c) f.name.push_back(*c);
    f.merit = data->dwMerit;
    try {
        if (data->dwVersion == 1) {
            if (data->cPins && !data->rgPins) return E_INVALIDARG;
            for (ULONG i = 0; i < data->cPins; ++i) {
                const REGFILTERPINS& rp = data->rgPins[i];
                RegisteredPin p;
                p.output = rp.bOutput;
                p.rendered = rp.bRendered;
                p.zero = rp.bZero;
                p.many = rp.bMany;
                if (rp.nMediaTypes && !rp.lpMediaType) return E_INVALIDARG;
                for (UINT t = 0; t < rp.nMediaTypes; ++t) {
                    const REGPINTYPES& type = rp.lpMediaType[t];
                    // A missing type pointer becomes GUID_NULL, which guidMatches treats as a
                    // wildcard for requests that are not exact.
                    p.types.emplace_back(type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL);
                }
                f.pins.push_back(std::move(p));
            }
        } else if (data->dwVersion == 2) {
            if (data->cPins2 && !data->rgPins2) return E_INVALIDARG;
            for (ULONG i = 0; i < data->cPins2; ++i) {
                const REGFILTERPINS2& rp = data->rgPins2[i];
                RegisteredPin p;
                // Version 2 packs the four pin properties into one flag word, where version 1 has
                // a separate BOOL for each. The flags are the same ones encode writes.
                p.output = rp.dwFlags & REG_PINFLAG_B_OUTPUT;
                p.rendered = rp.dwFlags & REG_PINFLAG_B_RENDERER;
                p.zero = rp.dwFlags & REG_PINFLAG_B_ZERO;
                p.many = rp.dwFlags & REG_PINFLAG_B_MANY;
                if (rp.nMediaTypes && !rp.lpMediaType) return E_INVALIDARG;
                for (UINT t = 0; t < rp.nMediaTypes; ++t) {
                    const REGPINTYPES& type = rp.lpMediaType[t];
                    p.types.emplace_back(type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL);
                }
                f.pins.push_back(std::move(p));
            }
        } else {
            return E_INVALIDARG;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *out = std::move(f);
    return S_OK;
}

// Stores the filter under its class id, so registering the same id again overwrites the earlier
// values. The table is touched only after every write has succeeded; a failed registration doesn't
// unhide a stock filter.
HRESULT registryAddFilter(const RegisteredFilter& filter) {
    std::string path = std::string(kInstanceKey) + "\\" + guidText(filter.clsid);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    std::string clsid = guidText(filter.clsid);
    std::string name = narrowText(filter.name);
    std::string data = encode(filter);
    rc = RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                        static_cast<DWORD>(clsid.size() + 1));
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExA(key, "FriendlyName", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(name.c_str()),
                            static_cast<DWORD>(name.size() + 1));
    // The filter data is written last. If an earlier write to a new key fails, the entry has no
    // FilterData and registryFilters skips it.
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExA(key, "FilterData", 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    // A registration brings back a stock filter that was unregistered before.
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.hidden.erase(std::remove_if(t.hidden.begin(), t.hidden.end(),
                                  [&](const CLSID& c) { return IsEqualGUID(c, filter.clsid); }),
                   t.hidden.end());
    return S_OK;
}

// A filter may be in the registry, in the table or in both, so both places are handled. The
// registry key is deleted, while a table entry is only marked hidden. S_FALSE means that neither
// place had anything left to remove.
HRESULT registryRemoveFilter(REFCLSID clsid) {
    bool known = false;
    HKEY instances = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, kInstanceKey, &instances) == ERROR_SUCCESS) {
        known = RegDeleteKeyA(instances, guidText(clsid).c_str()) == ERROR_SUCCESS;
        RegCloseKey(instances);
    }
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    bool inTable = std::any_of(t.filters.begin(), t.filters.end(), [&](const RegisteredFilter& f) {
        return IsEqualGUID(f.clsid, clsid);
    });
    bool hidden = std::any_of(t.hidden.begin(), t.hidden.end(),
                              [&](const CLSID& c) { return IsEqualGUID(c, clsid); });
    // Checking hidden keeps each id in the list once and makes a second removal of a stock filter
    // report S_FALSE.
    if (inTable && !hidden) {
        t.hidden.push_back(clsid);
        known = true;
    }
    return known ? S_OK : S_FALSE;
}

// Searches the merged list, so a hidden stock filter is not found and a registry entry takes
// precedence over the table's. *out is written only on success.
bool findRegisteredFilter(REFCLSID clsid, RegisteredFilter* out) {
    for (RegisteredFilter& f : allFilters()) {
        if (IsEqualGUID(f.clsid, clsid)) {
            *out = std::move(f);
            return true;
        }
    }
    return false;
}

std::vector<RegisteredFilter> matchingFilters(const FilterQuery& query) {
    std::vector<RegisteredFilter> out;
    // The temporary list lives until the loop ends and nobody else sees it, so matching entries
    // can be moved out instead of copied.
    for (RegisteredFilter& f : allFilters())
        if (filterMatches(f, query)) out.push_back(std::move(f));
    // The highest merit comes first. The sort is stable, so filters of equal merit keep the order
    // of allFilters, with registry entries ahead of the table's.
    std::stable_sort(
        out.begin(), out.end(),
        [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
    return out;
}

// Finds the source filter and stream subtype for a file from its first bytes. The first matching
// rule wins, and the registry can thereby override the built-in rules. Both outputs are written
// only when the result is true.
bool sourceForFileStart(const BYTE* start, size_t size, CLSID* source, GUID* subtype) {
    // Registry entries first: HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}.
    std::string path = "Media Type\\" + guidText(MEDIATYPE_Stream);
    HKEY major = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &major) == ERROR_SUCCESS) {
        bool found = false;
        for (const std::string& name : subkeys(major)) {
            GUID sub;
            HKEY key = nullptr;
            // The key is opened only if the name parses as a GUID, so skipping here leaves no open
            // key behind.
            if (!guidFromText(name, &sub) ||
                RegOpenKeyA(major, name.c_str(), &key) != ERROR_SUCCESS)
                continue;
            std::string sourceText;
            CLSID clsid;
            if (readValue(key, "Source Filter", &sourceText) && guidFromText(sourceText, &clsid)) {
                // Patterns are values named "0", "1" and so on up to "99", and one match is
                // enough. Reading stops at the first gap: with values 0, 1 and 3, the last is
                // never tried.
                for (int i = 0; i < 100 && !found; ++i) {
                    std::string check;
                    if (!readValue(key, std::to_string(i).c_str(), &check)) break;
                    if (checkBytesMatch(check, start, size)) {
                        *source = clsid;
                        *subtype = sub;
                        found = true;
                    }
                }
            }
            RegCloseKey(key);
            if (found) break;
        }
        RegCloseKey(major);
        if (found) return true;
    }
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Rules are tried in the order they were added, so where two patterns match the same file the
    // earlier one decides.
    for (const FileType& ft : t.fileTypes) {
        if (checkBytesMatch(ft.checkBytes, start, size)) {
            *source = ft.source;
            *subtype = ft.subtype;
            return true;
        }
    }
    return false;
}

// Puts a stock filter in the table, not in the registry. There is no result to return, so a
// description that is incomplete or can't be converted is silently ignored. Conversion happens
// before the lock is taken.
extern "C" void HostDshowAddFilter(const AMOVIESETUP_FILTER* setup) {
    if (!setup || !setup->clsID) return;
    REGFILTER2 data = {};
    // Version 1 is the form whose pin array the setup structure's pins can be assigned to
    // directly.
    data.dwVersion = 1;
    data.dwMerit = setup->dwMerit;
    data.cPins = setup->nPins;
    data.rgPins = setup->lpPin;
    RegisteredFilter f;
    if (FAILED(registeredFilterFrom(*setup->clsID, setup->strName, &data, &f))) return;
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (RegisteredFilter& existing : t.filters) {
        if (IsEqualGUID(existing.clsid, f.clsid)) {
            // Adding the same id again replaces the entry in place, so the table holds each id
            // once and the filter keeps its position among those of equal merit. An id hidden by
            // unregistration stays hidden.
            existing = std::move(f);
            return;
        }
    }
    t.filters.push_back(std::move(f));
}

// Appends a built-in rule without checking the pattern or looking for duplicates. The text is
// copied into a string, so the caller's buffer need not outlive the call.
extern "C" void HostDshowAddFileType(REFGUID subtype, const char* checkBytes, REFCLSID source) {
    if (!checkBytes) return;
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.fileTypes.push_back({subtype, checkBytes, source});
}
