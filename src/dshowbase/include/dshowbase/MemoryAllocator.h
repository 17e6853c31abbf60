// The allocator of plain memory: count equal buffers carved out of one block of committed
// read-write pages, each preceded by the agreed prefix. The block stays across decommits, so a
// Commit with unchanged properties reuses the same samples; it is replaced when the properties
// change and goes with the allocator to the block cache, for the next allocator of its size.
#pragma once

#include <dshowbase/AllocatorBase.h>

class MemoryAllocator : public AllocatorBase {
  public:
    MemoryAllocator(IUnknown* outer, HRESULT* hr);
    ~MemoryAllocator() override;

    // A new allocator's interface iid with the one reference, for creators that need no subclass.
    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

  protected:
    void freeBuffers() override;
    HRESULT allocateBuffers() override;

  private:
    void releaseSamplesAndBlock();

    BYTE* block_ = nullptr;
    SIZE_T blockBytes_ = 0;
};
