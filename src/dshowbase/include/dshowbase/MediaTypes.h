// Media type records: the routines every pin uses on AM_MEDIA_TYPE, and MediaTypeRecord, a
// record that owns its format block and IUnknown reference.
//
// A record handed across an interface lives in task memory, and so does its format block; the
// receiver frees both with destroyMediaType.
#pragma once

#include <host/strmif.h>

// All zero, fixed-size samples, sample size 1.
void initMediaTypeRecord(AM_MEDIA_TYPE* type);
// Copies the whole record, with a task-memory copy of the format block and a reference on the
// IUnknown. E_OUTOFMEMORY when the block cannot be copied; the target then has no format.
HRESULT copyMediaTypeInto(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and releases the IUnknown; the rest of the record stays.
void clearMediaType(AM_MEDIA_TYPE* type);
// clearMediaType, then frees the task-memory record itself. Null is accepted.
void destroyMediaType(AM_MEDIA_TYPE* type);
// A task-memory copy of source; null when out of memory.
AM_MEDIA_TYPE* duplicateMediaType(const AM_MEDIA_TYPE* source);
// True when the major type or the format type is GUID_NULL.
bool isPartialType(const AM_MEDIA_TYPE* type);
// True when type agrees with every part that partial names (GUID_NULL names nothing).
bool matchesPartialType(const AM_MEDIA_TYPE* type, const AM_MEDIA_TYPE* partial);

class MediaTypeRecord : public AM_MEDIA_TYPE {
  public:
    MediaTypeRecord() { initMediaTypeRecord(this); }
    ~MediaTypeRecord() { clearMediaType(this); }
    MediaTypeRecord(const MediaTypeRecord& other) : MediaTypeRecord() { assign(&other); }
    MediaTypeRecord& operator=(const MediaTypeRecord& other) {
        assign(&other);
        return *this;
    }
    // Replaces this record by a copy of source; E_OUTOFMEMORY leaves it without format.
    HRESULT assign(const AM_MEDIA_TYPE* source);
    // Back to an initialised record.
    void reset();
    // Moves the record into target (its format block and reference included) and leaves this
    // one initialised.
    void handOver(AM_MEDIA_TYPE* target);
};
