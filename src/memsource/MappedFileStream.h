// A byte stream over a file mapped read-only into memory: the memory source path for any file,
// without copying it first. Unpaced, alignment 1; thread safety as MemoryStream's.
//
// The mapping is private and read-only; a file that another program truncates while it is
// mapped makes the pages past its new end unreadable, so the file should stay as it is while
// the stream lives.
#pragma once

#include <memory>

#include "memsource/MemoryStream.h"

namespace kmm {

class MappedFileStream : public MemoryStream {
  public:
    // E_POINTER for a null path or out; the file's error as an HRESULT of its system error
    // (0x80070002 no such file, 0x80070005 access denied); E_INVALIDARG for what is not a
    // regular file; E_OUTOFMEMORY when it cannot be mapped. An empty file gives an empty stream.
    static HRESULT open(const char* path, std::shared_ptr<MappedFileStream>* out);
    ~MappedFileStream() override;

  private:
    MappedFileStream(void* view, size_t length);

    void* view_;
    size_t length_;
};

}  // namespace kmm
