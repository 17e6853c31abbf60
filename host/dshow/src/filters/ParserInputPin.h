// The input pin of a parser that reads its upstream IAsyncReader where it likes (SyncRead)
// instead of having the file pulled in order: a byte stream of the subtypes the parser takes, the
// file opened by the parser when the connection is made and let go when it is broken. Also the
// parsers' way of retiring the output pins of a file they let go of.
//
// Every method may be called from any thread, as PullPin's.
#pragma once

#include "base/PullPin.h"

#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <memory>
#include <vector>

// What the pin asks of the parser behind it, under the filter's lock.
class ParserInput {
  public:
    virtual ~ParserInput() = default;
    // Reads the file's structure and makes the output pins; a failure refuses the connection.
    virtual HRESULT openStreams(IAsyncReader* reader, REFGUID subtype) = 0;
    virtual void closeStreams() = 0;
};

class ParserInputPin final : public PullPin {
  public:
    // takesSubtype says which MEDIATYPE_Stream subtypes the pin accepts.
    ParserInputPin(FilterBase* filter, ParserInput* parser, CRITICAL_SECTION* lock, LPCWSTR name,
                   bool (*takesSubtype)(REFGUID subtype))
        : PullPin(filter, lock, name), parser_(parser), takesSubtype_(takesSubtype) {}

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Stream) && takesSubtype_(type->subtype)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT finishConnection(IPin* peer) override {
        HRESULT hr = PullPin::finishConnection(peer);
        return FAILED(hr) ? hr : parser_->openStreams(reader(), connectionType().subtype);
    }
    HRESULT releasePeer() override {
        parser_->closeStreams();
        return PullPin::releasePeer();
    }
    bool pullsWhileActive() override { return false; }
    // Only SyncRead is used, into the output pins' buffers: the reader's allocator stays small.
    ALLOCATOR_PROPERTIES requestedProperties() override { return {1, 1, 1, 0}; }
    HRESULT receivePulled(IMediaSample*) override { return S_FALSE; }

  private:
    ParserInput* parser_;
    bool (*takesSubtype_)(REFGUID);
};

// Disconnects the outputs of a file no longer read and moves them to retired: a caller may still
// hold them, so they live as long as the filter, out of its pin list.
template <typename Output>
void retireOutputs(std::vector<std::unique_ptr<Output>>& outputs,
                   std::vector<std::unique_ptr<Output>>& retired) {
    for (auto& output : outputs) {
        if (IPin* peer = output->peer()) {
            peer->Disconnect();
            output->Disconnect();
        }
        output->retire();
        retired.push_back(std::move(output));
    }
    outputs.clear();
}
