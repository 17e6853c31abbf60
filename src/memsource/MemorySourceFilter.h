// The source filter that plays a movie held in memory: one output pin that serves IAsyncReader
// over a byte stream through the request engine. It does no work of its own on state changes;
// all reading is driven by the parser connected to its pin.
//
// The filter shares the ownership of its byte stream, so a stream stays alive as long as any
// filter made over it. It is never registered with the system (its setup interface writes
// nothing). Every IBaseFilter method may be called from any thread, under the filter's lock.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/MediaTypes.h>
#include <dshowbase/ScopedLock.h>

#include <memory>

#include "memsource/ByteStream.h"
#include "memsource/MemoryOutputPin.h"
#include "memsource/ReadRequestEngine.h"

namespace kmm {

// The filter's lock exists before the filter base and the pin are given it.
struct MemorySourceLock {
    CriticalSection filterLock;
};

class MemorySourceFilter : private MemorySourceLock, public FilterBase {
  public:
    // A filter over the stream with a reference count of 0 (the creator adds the first), the
    // offered type an initialised record. E_POINTER for a null out or stream, E_OUTOFMEMORY.
    static HRESULT create(std::shared_ptr<ByteStream> stream, MemorySourceFilter** out);
    ~MemorySourceFilter() override;

    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override;

    // The type the pin offers and accepts; set by the creator before the pin is connected.
    HRESULT setOfferedType(const AM_MEDIA_TYPE* type);
    // A copy of the offered type into the record.
    HRESULT copyOfferedType(MediaTypeRecord* type);
    // Whether the type is of the offered major type and, unless none is offered, subtype.
    bool acceptsOfferedType(const AM_MEDIA_TYPE* type);

    MemoryOutputPin* outputPin() { return &pin_; }
    IBaseFilter* filterInterface() { return this; }

  private:
    explicit MemorySourceFilter(std::shared_ptr<ByteStream> stream);

    // Destroyed in reverse: the type, the pin, the engine (which stops its worker), the stream.
    std::shared_ptr<ByteStream> stream_;
    ReadRequestEngine engine_;
    MemoryOutputPin pin_;
    MediaTypeRecord offeredType_;
};

}  // namespace kmm
