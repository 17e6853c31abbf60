// Saving and loading a whole graph through IPersistStream.
//
// The record is this library's own, little-endian: "KRGF", version 1, the filter count, per
// filter its class id, its name (length and UTF-16 units) and the bytes of its own IPersistStream
// state (length, then the bytes; 0 for a filter without one); then the connection count, per
// connection the output filter's index and pin id, the input filter's index and pin id, and the
// media type (major type, subtype, fixed size, temporal compression, sample size, format type,
// format length and bytes); then "KEND". Loading checks every count and length against what the
// stream still holds, so a damaged record fails with VFW_E_INVALID_FILE_FORMAT and leaves the
// graph empty.
#include <host/objbase.h>

#include <cstring>
#include <memory>

#include "graph/FilterGraph.h"
#include "graph/GraphPins.h"

namespace {

// Load accepts this version alone; any other number returns VFW_E_INVALID_FILE_VERSION.
constexpr uint32_t kVersion = 1;
// Checked before any filter is made. It also keeps the later limit of count * 64u links well
// inside 32 bits: 4096 * 64 is 262144.
constexpr uint32_t kMaxFilters = 4096;
constexpr uint32_t kMaxName = MAX_FILTER_NAME;
// Used on both sides: filterState refuses to save a larger state, so Save does not write one that
// Load would reject.
constexpr uint32_t kMaxState = 64u << 20;
constexpr uint32_t kMaxFormat = 16u << 20;

// The first failure stays in hr and turns all later writes into no-ops. Save can therefore write
// the whole record without a check per field and look at hr once at the end.
class Writer {
  public:
    explicit Writer(IStream* s) : s_(s) {}
    void bytes(const void* p, size_t n) {
        if (FAILED(hr)) return;
        ULONG done = 0;
        hr = s_->Write(p, static_cast<ULONG>(n), &done);
        // A stream may report success after taking only part of the bytes; without this the record
        // would be cut short unnoticed.
        if (SUCCEEDED(hr) && done != n) hr = STG_E_MEDIUMFULL;
    }
    void u32(uint32_t v) {
        // Split by shifts, so the byte order does not depend on the machine: 0x12345678 goes out
        // as 78 56 34 12.
        BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
        bytes(b, 4);
    }
    void guid(const GUID& g) { bytes(&g, sizeof g); }
    // The length counts UTF-16 units, not bytes, and no terminator is written: a name of three
    // units gives the number 3 and then 6 bytes.
    void text(const std::u16string& t) {
        u32(static_cast<uint32_t>(t.size()));
        bytes(t.data(), t.size() * sizeof(char16_t));
    }
    HRESULT hr = S_OK;

  private:
    IStream* s_;
};

// Mirror of Writer: the first failed or short read clears ok, and from then on every read returns
// false without touching the stream. Conditions can thus chain reads with || and fail as one.
class Reader {
  public:
    explicit Reader(IStream* s) : s_(s) {}
    bool bytes(void* p, size_t n) {
        if (!ok) return false;
        ULONG done = 0;
        if (FAILED(s_->Read(p, static_cast<ULONG>(n), &done)) || done != n) ok = false;
        return ok;
    }
    // The bytes 78 56 34 12 give 0x12345678. The top byte is cast to unsigned before its shift,
    // because as a promoted int a value of 128 or more would reach the sign bit. On failure *v is
    // left as it was.
    bool u32(uint32_t* v) {
        BYTE b[4];
        if (!bytes(b, 4)) return false;
        *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    bool guid(GUID* g) { return bytes(g, sizeof *g); }
    bool text(std::u16string* t, uint32_t limit) {
        uint32_t n = 0;
        // The limit is tested before the resize, so a damaged length cannot cause a huge
        // allocation.
        if (!u32(&n) || n > limit) return ok = false;
        t->resize(n);
        return bytes(t->data(), n * sizeof(char16_t));
    }
    bool ok = true;

  private:
    IStream* s_;
};

// Returns an empty string when the pin gives no id. QueryId allocates the string for its caller,
// so it is copied and then freed here.
std::u16string pinId(IPin* pin) {
    LPWSTR id = nullptr;
    std::u16string out;
    if (SUCCEEDED(pin->QueryId(&id)) && id) {
        out = id;
        CoTaskMemFree(id);
    }
    return out;
}

// The filter's own state as bytes; empty for a filter that does not persist itself.
HRESULT filterState(IBaseFilter* f, std::string* out) {
    // Without the interface *out stays as it came. Save passes a new, empty string, so the record
    // gets length 0 and loading skips the state step for that filter.
    IPersistStream* persist = nullptr;
    if (FAILED(f->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))) ||
        !persist)
        return S_OK;
    IStream* mem = nullptr;
    // TRUE makes the stream own its memory, so the Release at the end frees the block too.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &mem);
    // FALSE asks the filter to leave its own dirty flag alone.
    if (SUCCEEDED(hr)) hr = persist->Save(mem, FALSE);
    persist->Release();
    if (SUCCEEDED(hr)) {
        STATSTG stat{};
        // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
        hr = mem->Stat(&stat, STATFLAG_NONAME);
        if (SUCCEEDED(hr) && stat.cbSize.QuadPart > kMaxState) hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) {
            out->resize(static_cast<size_t>(stat.cbSize.QuadPart));
            LARGE_INTEGER zero{};
            // After Save the position is behind the last byte written; without going back, the
            // read would return nothing.
            mem->Seek(zero, STREAM_SEEK_SET, nullptr);
            ULONG got = 0;
            hr = mem->Read(out->data(), static_cast<ULONG>(out->size()), &got);
            if (SUCCEEDED(hr) && got != out->size()) hr = E_FAIL;
        }
    }
    if (mem) mem->Release();
    return hr;
}

}  // namespace

// Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED is true for an
// unchanged graph as well.
STDMETHODIMP FilterGraph::IsDirty() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return dirty_ ? S_OK : S_FALSE;
}

// Writes the filters in the order of filters_, then the connections, which refer to filters by
// their index in that order. An early return leaves a record without its end mark in the stream,
// and dirty_ is cleared only after everything has been written.
STDMETHODIMP FilterGraph::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    try {
        Writer w(stream);
        w.bytes("KRGF", 4);
        w.u32(kVersion);
        w.u32(static_cast<uint32_t>(filters_.size()));
        for (Entry& e : filters_) {
            // Stays GUID_NULL if GetClassID fails, so the check below catches a failed call as
            // well as a filter that has no id.
            CLSID clsid = GUID_NULL;
            IPersist* persist = nullptr;
            if (SUCCEEDED(
                    e.filter->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist))) &&
                persist) {
                persist->GetClassID(&clsid);
                persist->Release();
            } else {
                e.filter->GetClassID(&clsid);
            }
            // A filter without a class id cannot be made again from the record.
            if (IsEqualGUID(clsid, GUID_NULL)) return VFW_E_NOT_ALLOWED_TO_SAVE;
            std::string state;
            HRESULT hr = filterState(e.filter, &state);
            if (FAILED(hr)) return hr;
            w.guid(clsid);
            w.text(e.name);
            w.u32(static_cast<uint32_t>(state.size()));
            w.bytes(state.data(), state.size());
        }
        // type holds a format block allocated by the pin. Copying a Link copies just the pointer,
        // so the block is freed once, after the copy in links has been written.
        struct Link {
            uint32_t from, to;
            std::u16string fromPin, toPin;
            AM_MEDIA_TYPE type;
        };
        std::vector<Link> links;
        for (size_t i = 0; i < filters_.size(); ++i) {
            for (IPin* pin : pinsOf(filters_[i].filter)) {
                IPin* peer = nullptr;
                // Only output pins are followed, so each connection is recorded once, from its
                // output end.
                if (pinIs(pin, PINDIR_OUTPUT, nullptr) && SUCCEEDED(pin->ConnectedTo(&peer)) &&
                    peer) {
                    IBaseFilter* other = filterOfPin(peer);
                    // A connection to a filter that is not in filters_ has no index to write and
                    // is left out.
                    for (size_t j = 0; other && j < filters_.size(); ++j) {
                        if (filters_[j].filter != other) continue;
                        Link link{static_cast<uint32_t>(i),
                                  static_cast<uint32_t>(j),
                                  pinId(pin),
                                  pinId(peer),
                                  {}};
                        if (SUCCEEDED(pin->ConnectionMediaType(&link.type))) links.push_back(link);
                    }
                    if (other) other->Release();
                    peer->Release();
                }
                pin->Release();
            }
        }
        // The count precedes the entries, which is why the links are collected first and written
        // in a second loop.
        w.u32(static_cast<uint32_t>(links.size()));
        for (Link& l : links) {
            w.u32(l.from);
            w.text(l.fromPin);
            w.u32(l.to);
            w.text(l.toPin);
            w.guid(l.type.majortype);
            w.guid(l.type.subtype);
            w.u32(l.type.bFixedSizeSamples ? 1 : 0);
            w.u32(l.type.bTemporalCompression ? 1 : 0);
            w.u32(l.type.lSampleSize);
            w.guid(l.type.formattype);
            // A missing block is written as length 0 whatever cbFormat says, so that the length
            // always matches the bytes that follow.
            w.u32(l.type.pbFormat ? l.type.cbFormat : 0);
            if (l.type.pbFormat) w.bytes(l.type.pbFormat, l.type.cbFormat);
            freeMediaTypeFields(&l.type);
        }
        w.bytes("KEND", 4);
        if (FAILED(w.hr)) return w.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (clearDirty) dirty_ = false;
    return S_OK;
}

// Called by Load with the lock held and the graph emptied. It works in three stages: make and add
// each filter, read all connections into pending, and connect them once the end mark has been
// seen. The index of a filter in made is its index in the record.
HRESULT FilterGraph::loadLocked(IStream* stream) {
    Reader r(stream);
    char magic[4];
    uint32_t version = 0, count = 0;
    if (!r.bytes(magic, 4) || std::memcmp(magic, "KRGF", 4) != 0 || !r.u32(&version))
        return VFW_E_INVALID_FILE_FORMAT;
    if (version != kVersion) return VFW_E_INVALID_FILE_VERSION;
    if (!r.u32(&count) || count > kMaxFilters) return VFW_E_INVALID_FILE_FORMAT;
    std::vector<IBaseFilter*> made;
    // Takes the filters made so far out of the graph and drops the references in made. Error
    // returns below this point go through it; a plain return would leave half a graph behind.
    auto fail = [&](HRESULT hr) {
        for (IBaseFilter* f : made) {
            RemoveFilter(f);
            f->Release();
        }
        return hr;
    };
    for (uint32_t i = 0; i < count; ++i) {
        CLSID clsid;
        std::u16string name;
        uint32_t size = 0;
        if (!r.guid(&clsid) || !r.text(&name, kMaxName) || !r.u32(&size) || size > kMaxState)
            return fail(VFW_E_INVALID_FILE_FORMAT);
        std::string state(size, '\0');
        if (!r.bytes(state.data(), size)) return fail(VFW_E_INVALID_FILE_FORMAT);
        IBaseFilter* filter = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&filter));
        if (FAILED(hr) || !filter) return fail(FAILED(hr) ? hr : E_NOINTERFACE);
        // Stored before the state is loaded, so that fail also releases this filter if one of the
        // next steps goes wrong.
        made.push_back(filter);
        if (size) {
            IPersistStream* persist = nullptr;
            // The record holds state for this class, but the object made now cannot take any, so
            // the two do not match.
            if (FAILED(filter->QueryInterface(IID_IPersistStream,
                                              reinterpret_cast<void**>(&persist))) ||
                !persist)
                return fail(VFW_E_INVALID_FILE_FORMAT);
            // The filter reads from a memory stream with only its own bytes. Reading too little or
            // too much there cannot shift the position in the outer stream.
            IStream* mem = nullptr;
            hr = CreateStreamOnHGlobal(nullptr, TRUE, &mem);
            if (SUCCEEDED(hr)) hr = mem->Write(state.data(), size, nullptr);
            if (SUCCEEDED(hr)) {
                LARGE_INTEGER zero{};
                mem->Seek(zero, STREAM_SEEK_SET, nullptr);
                hr = persist->Load(mem);
            }
            if (mem) mem->Release();
            persist->Release();
            if (FAILED(hr)) return fail(hr);
        }
        // The filter joins the graph after its state is in, under the name from the record.
        hr = AddFilter(filter, name.c_str());
        if (FAILED(hr)) return fail(hr);
    }
    uint32_t links = 0;
    // At most 64 connections per filter: a record with 3 filters may have 192, one without filters
    // none.
    if (!r.u32(&links) || links > count * 64u) return fail(VFW_E_INVALID_FILE_FORMAT);
    // The format bytes live in format, while type keeps their length and a null pbFormat. Growing
    // the vector or erasing from it can move the string's bytes, so the pointer is set anew for
    // each attempt.
    struct PendingLink {
        uint32_t from = 0, to = 0;
        std::u16string fromPin, toPin;
        AM_MEDIA_TYPE type{};
        std::string format;
    };
    std::vector<PendingLink> pending;
    for (uint32_t i = 0; i < links; ++i) {
        uint32_t from = 0, to = 0, fixed = 0, temporal = 0, sampleSize = 0, formatSize = 0;
        std::u16string fromPin, toPin;
        AM_MEDIA_TYPE type{};
        // The fields are read in the order Save writes them. The indexes are compared with count
        // here because made is later indexed without another check.
        if (!r.u32(&from) || !r.text(&fromPin, MAX_PIN_NAME) || !r.u32(&to) ||
            !r.text(&toPin, MAX_PIN_NAME) || !r.guid(&type.majortype) || !r.guid(&type.subtype) ||
            !r.u32(&fixed) || !r.u32(&temporal) || !r.u32(&sampleSize) ||
            !r.guid(&type.formattype) || !r.u32(&formatSize) || formatSize > kMaxFormat ||
            from >= count || to >= count)
            return fail(VFW_E_INVALID_FILE_FORMAT);
        PendingLink link;
        link.from = from;
        link.to = to;
        link.fromPin = std::move(fromPin);
        link.toPin = std::move(toPin);
        link.format.assign(formatSize, '\0');
        if (!r.bytes(link.format.data(), formatSize)) return fail(VFW_E_INVALID_FILE_FORMAT);
        type.bFixedSizeSamples = fixed != 0;
        type.bTemporalCompression = temporal != 0;
        type.lSampleSize = sampleSize;
        type.cbFormat = formatSize;
        link.type = type;
        pending.push_back(std::move(link));
    }
    // The end mark is tested before the first connection, so a record cut short fails without
    // connecting any pins.
    if (!r.bytes(magic, 4) || std::memcmp(magic, "KEND", 4) != 0)
        return fail(VFW_E_INVALID_FILE_FORMAT);
    // A connection can only be made once its output filter's input is connected (a filter's
    // output type follows its input) and a pin a filter makes on connection exists (a
    // multiplexer's next input): the links are made in passes until none is left or a pass makes
    // none.
    HRESULT last = S_OK;
    // If the record lists B to C before A to B and B needs its input first, pass one makes only A
    // to B and pass two makes B to C. Every pass but a failing last one removes a link, so the
    // loop ends.
    while (!pending.empty()) {
        bool progress = false;
        for (auto it = pending.begin(); it != pending.end();) {
            // A local copy whose pbFormat points into it->format; the string keeps ownership, so
            // the copy must not go to freeMediaTypeFields.
            AM_MEDIA_TYPE type = it->type;
            type.pbFormat = type.cbFormat ? reinterpret_cast<BYTE*>(it->format.data()) : nullptr;
            IPin* out = nullptr;
            IPin* in = nullptr;
            HRESULT hr = made[it->from]->FindPin(it->fromPin.c_str(), &out);
            if (SUCCEEDED(hr)) hr = made[it->to]->FindPin(it->toPin.c_str(), &in);
            if (SUCCEEDED(hr) && (!out || !in)) hr = VFW_E_NOT_FOUND;
            if (SUCCEEDED(hr)) hr = ConnectDirect(out, in, &type);
            if (out) out->Release();
            if (in) in->Release();
            if (SUCCEEDED(hr)) {
                // erase returns the element after the removed one, so only the failing branch
                // advances the iterator.
                it = pending.erase(it);
                progress = true;
            } else {
                last = hr;
                ++it;
            }
        }
        // A pin that still cannot be found after a pass without progress means the record does not
        // fit its filters. Other errors go back unchanged.
        if (!progress) return fail(last == VFW_E_NOT_FOUND ? VFW_E_INVALID_FILE_FORMAT : last);
    }
    for (IBaseFilter* f : made) f->Release();
    // Set last, after all filters and connections are in: the graph now matches the record it came
    // from.
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP FilterGraph::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Checked before anything is removed, so a running or paused graph keeps its filters.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    // A loaded graph replaces what the graph held.
    removeAllLocked();
    try {
        return loadLocked(stream);
    } catch (const std::bad_alloc&) {
        // An exception bypasses the fail step in loadLocked, so the filters already added are
        // taken out here.
        removeAllLocked();
        return E_OUTOFMEMORY;
    }
}

// Measures by saving to a memory stream, so the size is exact for the present graph and fails for
// the same reasons Save does. FALSE keeps dirty_ as it is.
STDMETHODIMP FilterGraph::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    IStream* mem = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &mem);
    if (FAILED(hr)) return hr;
    hr = Save(mem, FALSE);
    if (SUCCEEDED(hr)) {
        STATSTG stat{};
        hr = mem->Stat(&stat, STATFLAG_NONAME);
        size->QuadPart = stat.cbSize.QuadPart;
    }
    mem->Release();
    return hr;
}
